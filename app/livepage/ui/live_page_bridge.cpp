/*
 * Answers the calls a LivePage's script makes into the host. A call comes in as a name and JSON
 * text; dispatch parses the text, handle picks the branch for the name, and the answer leaves as
 * JSON text under the same call id. Every branch is a coroutine that may outlive the bridge, so
 * handle works on a shared state object that it keeps alive itself, while the model and fetch
 * functions are static and own copies of what they need. Closing the bridge marks that state and
 * empties its hooks, and code that resumes later checks both before it touches the overlay.
 */
#include "livepage/ui/live_page_bridge.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/api_config.h"
#include "ai/chat_service.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/secret_redactor.h"
#include "livepage/live_page_manager.h"
#include "platform/log.h"
#include "prompt/think_tag_filter.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/notebook_store.h"
#include "voice/tts_service.h"

#include <QFile>

namespace vorel {

namespace {

// 10,485,760 bytes, handed to the fetcher as the size limit of each page fetch.
constexpr qint64 kFetchCap = 10LL * 1024 * 1024;

// The text is redacted here because exception messages from model calls end up in it, and the
// answer goes to the page's own script.
Json errorAnswer(const QString& text) { return Json{{"error", toStd(SecretRedactor::redact(text))}}; }

// Has the same five keys as a successful answer, so a page can read either without checking first.
// Status 0 is no HTTP status: it tells a request that got no response from one the server answered
// with, say, 404.
Json fetchFailure() {
    return Json{{"ok", false}, {"status", 0}, {"url", ""}, {"headers", Json::object()}, {"body", ""}};
}

// The text of a member, trimmed; empty when missing.
QString memberText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    return LivePageBridge::argumentText(*it).trimmed();
}

// A JSON integer is taken directly and anything else through its text, so " 42 " gives 42, while
// 12.5 and null give no value because their text does not parse as a whole number.
std::optional<int> memberInteger(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return int(it->get<qint64>());
    bool ok = false;
    const int value = LivePageBridge::argumentText(*it).trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString configText(const Json& config, const char* key) { return jsonText(config, key); }

// The endpoints the page's API configuration names: the only local addresses its fetch may reach.
QList<QUrl> configuredOrigins(const std::optional<Json>& api) {
    QList<QUrl> out;
    if (!api || !api->is_object()) return out;
    for (const char* key : {"apiBaseUrl", "summaryApiUrl", "visionApiUrl", "imageApiUrl", "speechApiUrl"}) {
        const QUrl url(configText(*api, key).trimmed());
        if (url.isValid() && !url.host().isEmpty()) out << url;
    }
    return out;
}

}  // namespace

// ---- the channel object ----

LivePageChannelObject::LivePageChannelObject(Receiver receiver, QObject* parent)
    : QObject(parent), m_receiver(std::move(receiver)) {}

// With an empty receiver the call is dropped and no answer is emitted for its id.
void LivePageChannelObject::invoke(const QString& callId, const QString& name, const QString& arguments) {
    if (m_receiver) m_receiver(callId, name, arguments);
}

// ---- the bridge ----

struct LivePageBridge::State {
    // Running calls read this through their own share of the state, so the stores stay alive until
    // the last of them ends, even if the bridge is gone by then.
    Setup setup;
    Hooks hooks;
    // Set once by the destructor. Code that uses a hook must test it after its last suspension,
    // since the overlay can close during any wait.
    bool closed = false;
};

LivePageBridge::LivePageBridge(Setup setup, Hooks hooks)
    : m_state(std::make_shared<State>(State{std::move(setup), std::move(hooks)})) {}

// The state itself may live on in running calls; emptying the hooks releases whatever they
// captured right away. Neither field is locked, so the bridge has to be destroyed on the thread
// where its calls resume.
LivePageBridge::~LivePageBridge() {
    m_state->closed = true;
    m_state->hooks = {};
}

// Each name here needs a matching branch in handle, or its calls would be logged as unknown and
// answered with null. The list is a static local, so the returned reference stays valid.
const QStringList& LivePageBridge::handlerNames() {
    static const QStringList names = {
        QStringLiteral("kvdata_get"),  QStringLiteral("kvdata_set"),  QStringLiteral("kvdata_delete"),
        QStringLiteral("kvdata_list"), QStringLiteral("js_error"),    QStringLiteral("aichat"),
        QStringLiteral("aiimage"),     QStringLiteral("aiaudio"),     QStringLiteral("vorel_fetch"),
        QStringLiteral("livepage_go")};
    return names;
}

// Strings lose their quotes, so the number 5 and the string "5" give the same text and, used as
// keys, address the same notebook row.
QString LivePageBridge::argumentText(const Json& value) {
    if (value.is_string()) return toQ(value.get<std::string>());
    return dumpCompact(value);
}

// The early size test measures the whole argument text, key and category included, and refuses it
// above 1,048,576 + 4,096 = 1,052,672 characters. Shorter text is parsed, and handle then measures
// the value alone against the exact bound.
void LivePageBridge::dispatch(QPointer<LivePageChannelObject> channel, QString callId, QString name,
                              QString arguments) {
    // A notebook value past the bound is refused before its call is even parsed: writing it would
    // hold the UI for seconds each time.
    if (name == QLatin1String("kvdata_set") && arguments.size() > kMaxNotebookValueChars + 4096) {
        logLine(QStringLiteral("LivePage - refused a notebook value of %1 characters").arg(arguments.size()));
        // The same answer handle gives for a refused write, so the page need not know which of the
        // two checks stopped it.
        if (channel) Q_EMIT channel->resolved(callId, QStringLiteral("false"));
        return;
    }
    // Text that is not a JSON array counts as an empty argument list; the handler then gives its
    // answer for missing arguments, such as null for kvdata_get or false for kvdata_set.
    const std::optional<Json> parsed = parseJson(arguments);
    Json args = parsed && parsed->is_array() ? *parsed : Json::array();
    // The lambda captures nothing on purpose: the closure is gone at the end of this statement
    // while its coroutine may still be suspended, so captures would dangle. Parameters are moved
    // into the coroutine's frame and live as long as it does.
    auto task = [](QCoro::Task<Json> answering, QPointer<LivePageChannelObject> to, QString id) -> QCoro::Task<void> {
        Json answer;
        try {
            // An exception inside handle is stored in its task and rethrown here. Turning it into
            // null still resolves the call id, so the page's call does not stay open.
            answer = co_await std::move(answering);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - a page call failed: ") + SecretRedactor::redact(errorText(e)));
            answer = Json();
        }
        // The channel may have been deleted during the wait; the QPointer is null in that case and
        // the answer is dropped.
        if (to) Q_EMIT to->resolved(id, dumpCompact(answer));
    }(handle(std::move(name), std::move(args)), std::move(channel), std::move(callId));
    fireAndForget(std::move(task));
}

QCoro::Task<Json> LivePageBridge::handle(QString name, Json args) {
    // Taken before the first suspension, because the bridge may be destroyed while a call waits.
    // Code below must go through this copy and not through m_state or another member.
    const std::shared_ptr<State> state = m_state;
    if (!args.is_array()) args = Json::array();
    // This reference holds across every co_await because the shared state above belongs to the
    // same frame.
    const Setup& setup = state->setup;
    // A setup without a chat id reads and writes the same rows as the preview chat "0".
    const QString chatId = setup.chatId.isEmpty() ? QStringLiteral("0") : setup.chatId;
    const auto arg = [&args](size_t i) -> const Json* { return i < args.size() ? &args[i] : nullptr; };
    // The position differs by handler: 0 for list, 1 for get and delete, 2 for set. A missing
    // argument means "livepage", but an explicit null is an argument and becomes the category
    // "null".
    const auto category = [&](size_t i) {
        const Json* c = arg(i);
        return c ? argumentText(*c) : QStringLiteral("livepage");
    };

    if (name == QLatin1String("kvdata_get")) {
        if (args.empty()) co_return Json();
        try {
            auto reading = setup.stores->notebook().getKvDataByKey(chatId, category(1), argumentText(args[0]));
            const Json row = co_await std::move(reading);
            // The value goes back as a string whatever the page first passed, so a stored 5 is
            // read as "5". A missing row and a failed read both end in null.
            if (row.is_object() && row.contains("value")) co_return Json(toStd(jsonText(row, "value")));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - reading a notebook row failed: ") + errorText(e));
        }
        co_return Json();
    }
    if (name == QLatin1String("kvdata_set")) {
        if (args.size() < 2) co_return Json(false);
        const QString value = argumentText(args[1]);
        // Measures the decoded value itself, which also covers callers that reach handle without
        // going through dispatch.
        if (value.size() > kMaxNotebookValueChars) {
            logLine(QStringLiteral("LivePage - refused a notebook value of %1 characters").arg(value.size()));
            co_return Json(false);
        }
        try {
            auto writing = setup.stores->notebook().setKvData(chatId, category(2), argumentText(args[0]), value);
            co_await std::move(writing);
            co_return Json(true);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - writing a notebook row failed: ") + errorText(e));
        }
        co_return Json(false);
    }
    if (name == QLatin1String("kvdata_delete")) {
        if (args.empty()) co_return Json(false);
        try {
            auto deleting =
                setup.stores->notebook().deleteKvDataByKey(chatId, category(1), argumentText(args[0]));
            // Passes on what the store reports; false also stands for a missing key argument or a
            // failed delete.
            co_return Json(co_await std::move(deleting));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - deleting a notebook row failed: ") + errorText(e));
        }
        co_return Json(false);
    }
    if (name == QLatin1String("kvdata_list")) {
        Json out = Json::array();
        try {
            auto reading = setup.stores->notebook().getKvDataByCategory(chatId, category(0));
            const Json rows = co_await std::move(reading);
            // Each entry has all four keys, with null where the row lacks one. Unlike kvdata_get,
            // the value keeps the JSON type the store returned.
            if (rows.is_array())
                for (const Json& row : rows)
                    out.push_back(Json{{"key", row.value("key", Json())},
                                       {"value", row.value("value", Json())},
                                       {"created_at", row.value("created_at", Json())},
                                       {"updated_at", row.value("updated_at", Json())}});
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - listing notebook rows failed: ") + errorText(e));
            // An exception halfway through would leave some rows in the list; clearing it means
            // the page gets the complete list or an empty one.
            out = Json::array();
        }
        co_return out;
    }
    if (name == QLatin1String("js_error")) {
        if (args.empty()) co_return Json(true);
        LivePageJsError error;
        const Json& info = args[0];
        if (info.is_object()) {
            error.type = memberText(info, "type");
            error.message = memberText(info, "message");
            if (info.contains("source")) error.source = argumentText(info["source"]);
            error.line = memberInteger(info, "line");
            error.column = memberInteger(info, "column");
        } else {
            error.message = argumentText(info);
        }
        if (error.type.isEmpty()) error.type = QStringLiteral("js");
        // A report without message text, or one arriving after the overlay closed, is dropped. The
        // page is told true in either case, so reporting an error cannot itself look like a
        // failure to its script.
        if (!error.message.isEmpty() && !state->closed && state->hooks.addError) state->hooks.addError(error);
        co_return Json(true);
    }
    if (name == QLatin1String("aichat")) {
        auto chatting = aiChat(setup.api, std::move(args));
        co_return co_await std::move(chatting);
    }
    if (name == QLatin1String("aiimage")) {
        auto drawing = aiImage(setup.api, std::move(args));
        co_return co_await std::move(drawing);
    }
    if (name == QLatin1String("aiaudio")) {
        // The preferences go along as a raw pointer. The state held by this frame keeps the stores
        // alive until the audio call has finished.
        auto speaking = aiAudio(setup.api, std::move(args), setup.stores ? &setup.stores->preferences() : nullptr);
        co_return co_await std::move(speaking);
    }
    if (name == QLatin1String("vorel_fetch")) {
        if (args.empty()) co_return fetchFailure();
        // The list of trusted origins is built from the host's configuration and not from the
        // request, so a page cannot add addresses to it.
        auto fetching = fetch(args[0], configuredOrigins(setup.api), setup.resolver);
        co_return co_await std::move(fetching);
    }
    if (name == QLatin1String("livepage_go")) {
        if (args.empty()) co_return Json{{"ok", false}, {"error", "slug required"}};
        try {
            QString slug;
            Json given = Json::object();
            // Two call forms are accepted: one object with "slug" and "data", or the slug followed
            // by the data object. Data that is not an object is ignored in both.
            if (args[0].is_object()) {
                slug = memberText(args[0], "slug");
                if (const auto it = args[0].find("data"); it != args[0].end() && it->is_object()) given = *it;
            } else {
                slug = argumentText(args[0]).trimmed();
                if (args.size() > 1 && args[1].is_object()) given = args[1];
            }
            if (slug.isEmpty()) co_return Json{{"ok", false}, {"error", "slug required"}};
            LivePageManager pages(setup.stores->livePages());
            auto finding = pages.getLivePageBySlug(slug);
            const std::optional<LivePageConfig> page = co_await std::move(finding);
            if (!page) co_return Json{{"ok", false}, {"error", "LivePage not found"}};
            Json data = Json::object();
            // The target page's demo data is the base. Text that does not parse to an object
            // leaves the base empty instead of failing the switch.
            if (page->dataDemo && !page->dataDemo->trimmed().isEmpty())
                if (std::optional<Json> demo = parseJson(*page->dataDemo); demo && demo->is_object()) data = *demo;
            // The merge replaces whole top-level keys: demo {"a":1,"b":{"x":1}} with given
            // {"b":{"y":2}} yields {"a":1,"b":{"y":2}}.
            for (auto it = given.begin(); it != given.end(); ++it) data[it.key()] = it.value();
            // Checked after the page lookup, since the overlay may have closed during it. No
            // suspension may be put between this test and the hook call.
            if (state->closed || !state->hooks.switchPage) co_return Json{{"ok", false}, {"error", "LivePage closed"}};
            state->hooks.switchPage(*page, data);
            co_return Json{{"ok", true}, {"slug", toStd(page->slug)}, {"name", toStd(page->name)}};
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - switching pages failed: ") + errorText(e));
            co_return Json{{"ok", false}, {"error", toStd(errorText(e))}};
        }
    }
    // The name comes from the page, so the cut at 64 characters keeps the log line short.
    logLine(QStringLiteral("LivePage - refused a call of an unknown handler: ") + name.left(64));
    co_return Json();
}

// ---- model calls ----

std::optional<Json> LivePageBridge::chatConfigFor(const Json& api, const QString& modelType) {
    // Works on a copy, so the settings swapped in for one purpose do not leak into the caller's
    // configuration.
    Json config = api.is_object() ? api : Json::object();
    // The type is matched in any letter case, and a type other than summary or vision takes the
    // chat branch.
    const QString type = modelType.toLower();
    QString model;
    // The purpose's address and protocol where they are set, with the key that address may receive.
    const auto swapIn = [&config](const char* prefix) {
        const std::string p(prefix);
        config = ApiConfig::withPurposeEndpoint(std::move(config), (p + "ApiUrl").c_str(), (p + "ApiKey").c_str());
        // For "summary" this reads summaryApiSpec. An empty one leaves the general apiSpec in
        // place.
        if (const QString spec = jsonText(config, (p + "ApiSpec").c_str()); !spec.isEmpty())
            config["apiSpec"] = toStd(spec);
    };
    if (type == QLatin1String("summary")) {
        model = jsonText(config, "summaryModel");
        swapIn("summary");
    } else if (type == QLatin1String("vision")) {
        model = jsonText(config, "visionModel");
        swapIn("vision");
    } else {
        model = jsonText(config, "chatModel");
    }
    // A summary or vision call without its own model falls back to the chat model. For a chat call
    // this reads the same empty setting again and ends in the nullopt below.
    if (model.isEmpty()) {
        logLine(QStringLiteral("LivePage - no %1 model configured, using the chat model").arg(type));
        model = jsonText(config, "chatModel");
    }
    if (model.isEmpty()) return std::nullopt;
    // The chosen model is written over chatModel, so the sender reads one field for every purpose:
    // with summaryModel "s1" and chatModel "c1", a summary call leaves here with chatModel "s1".
    config["chatModel"] = toStd(model);
    return config;
}

// Keys other than role and content are dropped, and a missing role means "user". A bare item such
// as "hi" becomes a user message, and content that is a list or an object is sent as its compact
// JSON text.
Json LivePageBridge::chatMessages(const Json& list) {
    Json out = Json::array();
    for (const Json& item : list) {
        if (item.is_object()) {
            const auto role = item.find("role");
            const auto content = item.find("content");
            out.push_back(Json{{"role", toStd(role == item.end() ? QStringLiteral("user") : argumentText(*role))},
                               {"content", toStd(content == item.end() ? QString() : argumentText(*content))}});
        } else {
            out.push_back(Json{{"role", "user"}, {"content", toStd(argumentText(item))}});
        }
    }
    return out;
}

QCoro::Task<Json> LivePageBridge::aiChat(std::optional<Json> api, Json args) {
    if (!args.is_array() || args.empty()) co_return errorAnswer(QStringLiteral("messages parameter is required"));
    if (!args[0].is_array()) co_return errorAnswer(QStringLiteral("messages must be a list"));
    if (!api) co_return errorAnswer(QStringLiteral("API configuration not available"));
    // Null counts as not given here, so a page may pass it to get the chat model.
    const QString modelType = args.size() > 1 && !args[1].is_null() ? argumentText(args[1]) : QStringLiteral("chat");
    const std::optional<Json> config = chatConfigFor(*api, modelType);
    if (!config) co_return errorAnswer(QStringLiteral("No model available in API configuration"));
    try {
        // Lives in the coroutine's frame and so outlasts the request awaited below.
        ChatService chat;
        auto sending = chat.sendMessage(*config, chatMessages(args[0]));
        const QString reply = co_await std::move(sending);
        co_return Json{{"response", toStd(ThinkTagFilter::filter(reply))}};
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        logLine(QStringLiteral("LivePage - a model call failed: ") + SecretRedactor::redact(text));
        co_return errorAnswer(text);
    }
}

QCoro::Task<Json> LivePageBridge::aiImage(std::optional<Json> api, Json args) {
    if (!api) co_return errorAnswer(QStringLiteral("API configuration not available"));
    if (!args.is_array() || args.empty() || !args[0].is_object())
        co_return errorAnswer(QStringLiteral("payload required"));
    const QString prompt = memberText(args[0], "prompt");
    const auto options = args[0].find("options");
    // Options that are missing or not an object become an empty object, so the image service is
    // called with an object in every case.
    const Json givenOptions = options != args[0].end() && options->is_object() ? *options : Json::object();
    if (prompt.isEmpty()) co_return errorAnswer(QStringLiteral("prompt is empty"));
    try {
        std::unique_ptr<AIService> service = AIServiceFactory::createImageService(*api);
        auto creating = service->createImage(prompt, givenOptions);
        // The result is moved into this frame before the service is disposed, so the answer does
        // not depend on the service any more.
        Json result = co_await std::move(creating);
        service->dispose();
        co_return result;
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        logLine(QStringLiteral("LivePage - an image call failed: ") + SecretRedactor::redact(text));
        co_return errorAnswer(text);
    }
}

QCoro::Task<Json> LivePageBridge::aiAudio(std::optional<Json> api, Json args, PreferenceValueStore* preferences) {
    if (!api) co_return errorAnswer(QStringLiteral("API configuration not available"));
    if (!args.is_array() || args.empty() || !args[0].is_object())
        co_return errorAnswer(QStringLiteral("payload required"));
    const Json& payload = args[0];
    const QString text = memberText(payload, "text");
    if (text.isEmpty()) co_return errorAnswer(QStringLiteral("text is empty"));
    const auto roleIt = payload.find("roleConfig");
    const Json role = roleIt != payload.end() && roleIt->is_object() ? *roleIt : Json::object();
    const auto optionsIt = payload.find("options");
    const Json options = optionsIt != payload.end() && optionsIt->is_object() ? *optionsIt : Json::object();

    Json config =
        ApiConfig::withPurposeEndpoint(api->is_object() ? *api : Json::object(), "speechApiUrl", "speechApiKey");
    // The speech model is preferred and the chat model is the fallback. The choice is written back
    // to speechModel, so generateAudio finds it in that one field.
    QString model = jsonText(config, "speechModel");
    if (model.isEmpty()) model = jsonText(config, "chatModel");
    if (model.isEmpty()) co_return errorAnswer(QStringLiteral("No model available in API configuration"));
    config["speechModel"] = toStd(model);
    // The filter is on unless the option says otherwise: a missing option counts as "true" and
    // case is ignored, but any other text, even "1" or "yes", turns it off.
    const QString filterOption = jsonText(options, "enableSpeechFilter", QStringLiteral("true")).toLower();
    const bool filter = filterOption == QLatin1String("true");

    try {
        // A service of its own per call: a switch to the fallback never carries over.
        const std::shared_ptr<TtsService> tts = TtsService::create(preferences);
        auto generating = tts->generateAudio(text, config, role, filter);
        const QString path = co_await std::move(generating);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) co_return errorAnswer(QStringLiteral("cannot read the audio file"));
        // The whole file is read into memory, and base64 adds a third: 3,000,000 bytes of audio
        // become 4,000,000 characters in the answer.
        co_return Json{{"base64", file.readAll().toBase64().toStdString()}, {"mime", "audio/mpeg"}};
    } catch (const std::exception& e) {
        const QString message = errorText(e);
        logLine(QStringLiteral("LivePage - an audio call failed: ") + SecretRedactor::redact(message));
        co_return errorAnswer(message);
    }
}

// ---- fetch ----

int LivePageBridge::fetchTimeout(const Json& request) {
    const auto t = request.is_object() ? request.find("timeout") : request.end();
    if (!request.is_object() || t == request.end()) return 30;
    bool ok = false;
    // Both 15 and "15" give 15. "abc" and 2.5 do not parse as integers, and 0 or -5 is not
    // positive, so these give 30.
    const int seconds = argumentText(*t).trimmed().toInt(&ok);
    return ok && seconds > 0 ? seconds : 30;
}

QCoro::Task<Json> LivePageBridge::fetch(Json request, QList<QUrl> trustedOrigins, OutsideFetcher::Resolver resolver) {
    if (!request.is_object()) co_return fetchFailure();
    const QString address = jsonText(request, "url");
    try {
        OutsideFetcher::Request r;
        r.url = QUrl(address);
        // Upper-cased so that "post" matches the comparisons below; a missing or empty method
        // means GET.
        const QString method = request.contains("method") ? argumentText(request["method"]).toUpper() : QString();
        r.method = (method.isEmpty() ? QStringLiteral("GET") : method).toLatin1();
        bool hasContentType = false;
        if (const auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
            for (auto it = headers->begin(); it != headers->end(); ++it) {
                // Without this skip, a header set to null would be sent with the text "null".
                if (it.value().is_null()) continue;
                const QString headerName = toQ(it.key());
                if (headerName == QLatin1String("Content-Type")) hasContentType = true;
                r.headers.append(qMakePair(headerName.toUtf8(), argumentText(it.value()).toUtf8()));
            }
        }
        const int timeout = fetchTimeout(request);
        const Json body = request.value("body", Json());
        // A body given with GET is ignored.
        if (r.method != "GET") {
            const bool jsonBody = body.is_object() || body.is_array();
            // Objects and lists count as JSON for these three methods. With another one, such as
            // DELETE, {"a":1} is still sent as its JSON text, but no Content-Type is added for it.
            const bool sendsJson = jsonBody && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH");
            if (sendsJson) {
                r.body = QByteArray::fromStdString(body.dump());
                if (!hasContentType)
                    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            } else if (!body.is_null()) {
                r.body = argumentText(body).toUtf8();
            }
        }
        r.maxBytes = kFetchCap;
        r.headTimeoutMs = timeout * 1000;
        r.idleTimeoutMs = timeout * 1000;
        // The overall limit must leave room for a slow head followed by a slow body, so it is at
        // least twice the page's value: a timeout of 30 gives 30,000 ms for each phase and no less
        // than 60,000 ms in total.
        r.timeoutMs = std::max(OutsideFetcher::kTimeoutMs, 2 * timeout * 1000);
        r.trustedOrigins = std::move(trustedOrigins);
        OutsideFetcher fetcher(std::move(resolver));
        auto fetching = fetcher.fetch(std::move(r));
        const OutsideFetcher::Response response = co_await std::move(fetching);
        // One entry per header name in lower case; repeated headers are joined as HTTP allows.
        Json headers = Json::object();
        // "Vary: a" followed by "vary: b" becomes one entry, "vary": "a,b"; without the
        // lower-casing they would end up under two keys.
        for (const auto& [headerName, value] : response.headers) {
            const std::string key = QString::fromLatin1(headerName).toLower().toStdString();
            const std::string text = QString::fromUtf8(value).toStdString();
            if (headers.contains(key))
                headers[key] = headers[key].get<std::string>() + "," + text;
            else
                headers[key] = text;
        }
        // An HTTP error status is an answer like any other and comes through here with its body.
        // The url is the address the page asked for, as it was given.
        co_return Json{{"ok", response.ok()},
                       {"status", response.status},
                       {"url", toStd(address)},
                       {"headers", std::move(headers)},
                       {"body", toStd(response.text())}};
    } catch (const std::exception& e) {
        // The reason is kept in the log, redacted; the page gets the plain failure answer with
        // status 0 and no error text.
        logLine(QStringLiteral("LivePage - a page's fetch failed: ") + SecretRedactor::redact(errorText(e)));
    }
    co_return fetchFailure();
}

}  // namespace vorel
