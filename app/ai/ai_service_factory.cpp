/*
 * Chooses an AI service for an API configuration and builds it. The chat, summary and image
 * builders each settle protocol, key, base URL and model, write one log line and hand the results
 * to createServiceInstance(), the single place where a protocol becomes a class. Text settings go
 * through getConfigValue(), which treats an empty text and "default" as not set, while the summary
 * and image keys come from ApiConfig::purposeKey(), which looks at the address before lending out
 * the main key. Extra chat parameters arrive as a query string that parseNestedQueryString() turns
 * into nested JSON. No state is kept between calls.
 */
#include "ai/ai_service_factory.h"

#include "ai/agent/agent_service.h"
#include "ai/ai_error.h"
#include "ai/api_config.h"
#include "ai/claude_service.h"
#include "ai/coze_service.h"
#include "ai/gemini_service.h"
#include "ai/openai_client.h"
#include "ai/openai_service.h"
#include "core/l10n.h"
#include "prompt/thinking_log.h"

namespace vorel {

namespace {
// Used when neither the purpose's own model key nor "chatModel" gives a value. The text after the
// switch is the Coze case.
QString defaultModel(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai:
        return QStringLiteral("gpt-4o-mini");
    case AIApiSpec::gemini:
        return QStringLiteral("gemini-1.5-pro");
    case AIApiSpec::claude:
        return QStringLiteral("claude-3-haiku");
    case AIApiSpec::coze:
        break;
    }
    return QStringLiteral("default-bot-id");
}

// Gemini and Coze carry their model in the service; the other two take it from each request.
std::optional<QString> chatModelFor(AIApiSpec spec, const Json& config) {
    if (spec == AIApiSpec::gemini || spec == AIApiSpec::coze)
        return AIServiceFactory::getConfigValue(config, {QStringLiteral("chatModel")}, defaultModel(spec));
    // No model here shows as "null" in the log line and reaches OpenAIService as an empty
    // optional.
    return std::nullopt;
}

enum class Purpose { chat, summary, image };

// Builds one line in the language of the locale. In English a chat service with a key but no fixed
// model ends in "using API Key: ****... , using model: null, extra parameters: {a: 1}". With no
// key set, the place of the asterisks stays empty.
void writeLine(Purpose purpose, AIApiSpec spec, const QString& baseUrl, const QString& key,
               const std::optional<QString>& model, const std::optional<Json>& extra) {
    const bool zh = isChineseLocale();
    QString line;
    switch (purpose) {
    case Purpose::chat:
        line = zh ? QStringLiteral("初始化聊天模型实例，使用的API协议: ")
                  : QStringLiteral("Init chat model instance, using API protocol: ");
        break;
    case Purpose::summary:
        line = zh ? QStringLiteral("初始化总结模型实例，使用的API协议: ")
                  : QStringLiteral("Init summary model instance, using API protocol: ");
        break;
    case Purpose::image:
        line = zh ? QStringLiteral("初始化图像生成模型实例，使用的API协议: ")
                  : QStringLiteral("Init image model instance, using API protocol: ");
        break;
    }
    line += aiApiSpecDebugText(spec);
    line += (zh ? QStringLiteral("，使用的Base URL: ") : QStringLiteral(", using Base URL: ")) + baseUrl;
    // The key itself never reaches the log: four asterisks say that one is set.
    line += (zh ? QStringLiteral("，使用的API Key: ") : QStringLiteral(", using API Key: ")) +
            (key.isEmpty() ? QString() : QStringLiteral("****"));
    line += (zh ? QStringLiteral("...，使用的模型: ") : QStringLiteral("... , using model: ")) +
            model.value_or(QStringLiteral("null"));
    // Only the chat builder reads extra parameters; the summary and image builders pass nullopt,
    // so their lines leave this part out.
    if (purpose == Purpose::chat)
        line += (zh ? QStringLiteral("，额外参数: ") : QStringLiteral(", extra parameters: ")) +
                (extra ? AIServiceFactory::describeParams(*extra) : QStringLiteral("null"));
    ThinkingLog::log(line);
}
}  // namespace

// Earlier keys win. With keys summaryModel and chatModel, a summaryModel of "default" is passed
// over and chatModel is tried next. The comparison is exact: "Default" or a text of blanks counts
// as a value.
QString AIServiceFactory::getConfigValue(const Json& config, const QStringList& keys, const QString& fallback) {
    for (const QString& key : keys) {
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid for the whole call.
        const QString v = jsonString(config, key.toUtf8().constData());
        if (!v.isEmpty() && v != QLatin1String("default")) return v;
    }
    return fallback;
}

// Letter case is ignored, and any text not listed here, the empty one included, means the OpenAI
// protocol.
AIApiSpec AIServiceFactory::parseApiSpec(const QString& t) {
    const QString lower = t.toLower();
    if (lower == QLatin1String("gemini")) return AIApiSpec::gemini;
    if (lower == QLatin1String("claude")) return AIApiSpec::claude;
    if (lower == QLatin1String("coze")) return AIApiSpec::coze;
    return AIApiSpec::openai;
}

QString AIServiceFactory::defaultBaseUrl(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai:
        return QStringLiteral("https://api.openai.com/v1");
    case AIApiSpec::gemini:
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
    case AIApiSpec::claude:
        return QStringLiteral("https://api.anthropic.com");
    case AIApiSpec::coze:
        break;
    }
    // The Coze service adds "/chat" and its sub-paths to this root.
    return QStringLiteral("https://api.coze.cn/v3");
}

QString AIServiceFactory::normalizeBaseUrl(const QString& url) {
    QString s = url;
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

bool AIServiceFactory::isAgentMode(const Json& config) {
    if (!config.is_object()) return false;
    auto it = config.find("agentMode");
    if (it == config.end()) return false;
    // Configurations hold flags as texts, but a real boolean is accepted too. A number, even 1,
    // falls through to false.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return s == "true" || s == "1";
    }
    return false;
}

// What a protocol has no use for is dropped here: only OpenAIService receives the extra
// parameters, and ClaudeService gets no model because it takes that from each request. The Gemini
// fallback matters only when a caller passes no model; the callers in this class pass one for
// Gemini.
std::unique_ptr<AIService> AIServiceFactory::createServiceInstance(AIApiSpec spec, const QString& key,
                                                                   const QString& baseUrl,
                                                                   std::optional<Json> extraParams,
                                                                   std::optional<QString> model) {
    switch (spec) {
    case AIApiSpec::coze:
        return std::make_unique<CozeService>(key, baseUrl, model.value_or(QString()));
    case AIApiSpec::claude:
        return std::make_unique<ClaudeService>(key, baseUrl);
    case AIApiSpec::gemini:
        return std::make_unique<GeminiService>(key, baseUrl, model.value_or(QStringLiteral("gemini-1.5-pro")));
    case AIApiSpec::openai:
        break;
    }
    return std::make_unique<OpenAIService>(std::make_shared<OpenAIClient>(key, baseUrl), std::move(extraParams),
                                           std::move(model));
}

// Reads the main settings only. "apiSpec" is read directly instead of through getConfigValue(),
// but a value of "default" still ends as OpenAI, since parseApiSpec() maps unknown texts there.
std::unique_ptr<AIService> AIServiceFactory::createChatService(const Json& config) {
    const QString specText = jsonString(config, "apiSpec");
    const AIApiSpec spec = parseApiSpec(specText.isEmpty() ? QStringLiteral("openai") : specText);
    const QString key = getConfigValue(config, {QStringLiteral("apiKey")}, QString());
    const QString baseUrl =
        normalizeBaseUrl(getConfigValue(config, {QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    const std::optional<QString> model = chatModelFor(spec, config);
    std::optional<Json> extra;
    const QString params = getConfigValue(config, {QStringLiteral("chatModelParams")}, QString());
    // Parameters that cannot be parsed leave `extra` empty: the service is still built, without
    // them, and the log line shows "null".
    if (!params.isEmpty()) extra = parseNestedQueryString(params);
    writeLine(Purpose::chat, spec, baseUrl, key, model, extra);
    return createServiceInstance(spec, key, baseUrl, std::move(extra), model);
}

// Each setting falls back on its own from the summary key to the main one. A configuration that
// sets only "summaryModel" therefore keeps the main protocol, address and key and changes just the
// model.
std::unique_ptr<AIService> AIServiceFactory::createSummaryService(const Json& config) {
    const AIApiSpec spec = parseApiSpec(getConfigValue(
        config, {QStringLiteral("summaryApiSpec"), QStringLiteral("apiSpec")}, QStringLiteral("openai")));
    // Not a plain fallback to "apiKey": when the summary address lies on another host and has no
    // key of its own, this gives an empty key instead of the main one.
    const QString key = ApiConfig::purposeKey(config, "summaryApiUrl", "summaryApiKey");
    const QString baseUrl = normalizeBaseUrl(
        getConfigValue(config, {QStringLiteral("summaryApiUrl"), QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    const QString model =
        getConfigValue(config, {QStringLiteral("summaryModel"), QStringLiteral("chatModel")}, defaultModel(spec));
    writeLine(Purpose::summary, spec, baseUrl, key, model, std::nullopt);
    return createServiceInstance(spec, key, baseUrl, std::nullopt, model);
}

// The configuration is taken by value because a coroutine may suspend and outlive its caller's
// argument; the copy lives in the coroutine frame.
QCoro::Task<std::unique_ptr<AIService>> AIServiceFactory::createSummaryServiceAsync(Json config) {
    // In agent mode summaries come from a tool-less agent over the main chat settings.
    if (isAgentMode(config)) {
        // Moving `config` away is fine only because this branch returns; the call below still
        // needs it whole.
        auto agent = AgentService::fromConfig(std::move(config));
        co_return co_await std::move(agent);
    }
    co_return createSummaryService(config);
}

// Works like createSummaryService(), except that the protocol has no image setting of its own and
// comes from "apiSpec" alone.
std::unique_ptr<AIService> AIServiceFactory::createImageService(const Json& config) {
    const QString specText = jsonString(config, "apiSpec");
    const AIApiSpec spec = parseApiSpec(specText.isEmpty() ? QStringLiteral("openai") : specText);
    const QString key = ApiConfig::purposeKey(config, "imageApiUrl", "imageApiKey");
    const QString baseUrl = normalizeBaseUrl(
        getConfigValue(config, {QStringLiteral("imageApiUrl"), QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    const QString model =
        getConfigValue(config, {QStringLiteral("imageModel"), QStringLiteral("chatModel")}, defaultModel(spec));
    writeLine(Purpose::image, spec, baseUrl, key, model, std::nullopt);
    return createServiceInstance(spec, key, baseUrl, std::nullopt, model);
}

// Uses the main address and key, as the chat service does, but calls createServiceInstance()
// directly, so no line goes to the thinking log.
QCoro::Task<QStringList> AIServiceFactory::getModelList(Json config) {
    const QString specText = jsonString(config, "apiSpec");
    const AIApiSpec spec = parseApiSpec(specText.isEmpty() ? QStringLiteral("openai") : specText);
    const QString key = getConfigValue(config, {QStringLiteral("apiKey")}, QString());
    const QString baseUrl =
        normalizeBaseUrl(getConfigValue(config, {QStringLiteral("apiBaseUrl")}, defaultBaseUrl(spec)));
    std::unique_ptr<AIService> service =
        createServiceInstance(spec, key, baseUrl, std::nullopt, chatModelFor(spec, config));
    // The service must stay alive across the suspension, so the coroutine frame owns it. dispose()
    // is called on both ways out, and a failure is rethrown unchanged to whoever awaits the list.
    try {
        QStringList list = co_await service->getModelList();
        service->dispose();
        co_return list;
    } catch (...) {
        service->dispose();
        throw;
    }
}

namespace {
// Form-URL decoding: "+" is a space, "%XX" a byte; the bytes are UTF-8. False on a malformed escape.
bool formDecode(const QString& in, QString& out) {
    const QByteArray bytes = in.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            decoded.append(' ');
        } else if (c == '%') {
            // Both hex digits must be present: for "%4" the size is 2 and 0 + 2 >= 2 fails it,
            // while "%41" has size 3 and passes.
            if (i + 2 >= bytes.size()) return false;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            const int a = hex(bytes[i + 1]);
            const int b = hex(bytes[i + 2]);
            if (a < 0 || b < 0) return false;
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment steps over the
            // third character.
            decoded.append(char(a * 16 + b));
            i += 2;
        } else {
            decoded.append(c);
        }
    }
    // Escapes must spell valid UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The assignment to a QString is what runs the decoder, so hasError() has to be asked
    // afterwards. Being stateless, the decoder also reports a sequence cut off at the end instead
    // of waiting for more bytes.
    out = decoder.decode(decoded);
    return !decoder.hasError();
}
}  // namespace

std::optional<Json> AIServiceFactory::parseNestedQueryString(const QString& input) {
    // Pairs in order; a repeated key keeps the place of its first appearance and the last value.
    QList<QPair<QString, QString>> pairs;
    for (const QString& piece : input.split(QLatin1Char('&'))) {
        // Empty pieces, as in "a=1&&b=2", and pieces without a key, as in "=x", are skipped and do
        // not fail the text.
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('='))) continue;
        // The split happens before decoding and at the first "=", so "a=b=c" gives the value
        // "b=c", and "%26" or "%3D" inside a value cannot break a pair apart. A piece without "="
        // is a key with an empty value.
        const int eq = piece.indexOf(QLatin1Char('='));
        QString key, value;
        if (!formDecode(eq < 0 ? piece : piece.left(eq), key)) return std::nullopt;
        if (eq >= 0 && !formDecode(piece.mid(eq + 1), value)) return std::nullopt;
        bool replaced = false;
        for (auto& p : pairs) {
            if (p.first == key) {
                p.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) pairs << qMakePair(key, value);
    }
    Json result = Json::object();
    for (const auto& [key, value] : pairs) {
        // Dots are split after decoding, so a key written with "%2E" nests as well. For "b.c=2"
        // the loop below makes or enters the object "b", and the last part "c" takes the text "2".
        const QStringList parts = key.split(QLatin1Char('.'));
        Json* node = &result;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            const std::string part = toStd(parts[i]);
            auto it = node->find(part);
            if (it == node->end()) {
                (*node)[part] = Json::object();
                node = &(*node)[part];
            } else if (it->is_object()) {
                node = &*it;
            } else {
                // "a=1&a.b=2" ends here, because "a" already holds the text "1".
                return std::nullopt;  // a text on the way down
            }
        }
        // The last part overwrites whatever is there: in "a.b=2&a=1" the object under "a" is
        // replaced by the text "1". Values stay texts even when they look like numbers.
        const std::string last = toStd(parts.last());
        (*node)[last] = toStd(value);
    }
    return result;
}

// Calls itself for each value. Texts appear without quotes and objects in braces, so {"a": "1",
// "b": {"c": "2"}} reads {a: 1, b: {c: 2}}; numbers and arrays appear as plain JSON.
QString AIServiceFactory::describeParams(const Json& params) {
    if (!params.is_object()) return params.is_string() ? toQ(params.get<std::string>()) : toQ(params.dump());
    QStringList entries;
    for (auto it = params.begin(); it != params.end(); ++it)
        entries << toQ(it.key()) + QStringLiteral(": ") + describeParams(*it);
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace vorel
