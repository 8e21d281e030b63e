/*
 * Asks a language model for posts in a role's voice and turns its answer into moment records.
 * generateMoments drives the work: it builds the chat history and prompt, sends the request,
 * checks the JSON answer, draws a display time for each item and, if wanted, looks up a picture.
 * It only returns the records and does not store them. Failures in the time lookup or picture
 * search are logged and worked around, while any other standard exception discards the whole
 * batch.
 */
#include "moments/moments_generation_service.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "moments/image_search_client.h"
#include "moments/moments_clock.h"
#include "platform/log.h"
#include "prompt/cot_details_filter.h"
#include "prompt/markdown_utils.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "storage/record_clock.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/prompt_store.h"

#include <algorithm>

namespace vorel {

namespace {

// The entry among the custom prompts whose text replaces the built-in template.
constexpr const char* kTemplateKey = "momentsGeneratorPrompt";

QString roleName(const Json& role) { return jsonText(role, "name", pickText("角色", "Role")); }

// One item of the answer as {content, search_keywords}; nullopt when it is not that shape.
std::optional<std::pair<QString, QString>> answerItem(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto content = item.find("content");
    const auto keywords = item.find("search_keywords");
    // Only a missing key or a value that is not a string is refused; empty texts pass.
    if (content == item.end() || keywords == item.end() || !content->is_string() || !keywords->is_string())
        return std::nullopt;
    return std::make_pair(toQ(content->get<std::string>()), toQ(keywords->get<std::string>()));
}

}  // namespace

MomentsGenerationService::MomentsGenerationService(PromptStore& prompts, MomentStore& moments,
                                                   std::shared_ptr<ImageSearchClient> images,
                                                   std::shared_ptr<MomentsClock> clock)
    : m_prompts(&prompts), m_moments(&moments), m_images(std::move(images)), m_clock(std::move(clock)) {
    // Null arguments are replaced here, so the methods below use both pointers without a check.
    if (!m_clock) m_clock = MomentsClock::system();
    if (!m_images) m_images = std::make_shared<ImageSearchClient>();
}

MomentsGenerationService::~MomentsGenerationService() = default;

// The first non-empty value of id and name wins: an empty id with the name "Ann" gives "Ann".
// MomentsChatSources matches chats by this key and generateMomentTimes looks up earlier moments by
// it, so changing the rule affects both.
QString MomentsGenerationService::roleKey(const Json& roleConfig) {
    for (const char* key : {"id", "name"}) {
        const QString value = jsonText(roleConfig, key);
        if (!value.isEmpty()) return value;
    }
    return QStringLiteral("unknown");
}

// The spec is compared in lower case, so "Gemini" and "gemini" are equal. A missing spec counts as
// openai, and an unknown one gets the same model as openai.
QString MomentsGenerationService::defaultModel(const Json& apiConfig) {
    QString spec = jsonText(apiConfig, "apiSpec").toLower();
    if (spec.isEmpty()) spec = QStringLiteral("openai");
    if (spec == QLatin1String("gemini")) return QStringLiteral("gemini-2.0-flash");
    if (spec == QLatin1String("claude")) return QStringLiteral("claude-3-sonnet");
    return QStringLiteral("gpt-4o-mini");
}

// Tries the summary model, then the chat model, then the default for the API spec. createService
// and generateMoments both ask here, which keeps the service and its request on the same model.
QString MomentsGenerationService::modelName(const Json& apiConfig) {
    // "default" stands for "no model of my own" everywhere a configuration names a model: the
    // service for the configuration was built on the next key, and so is the request.
    return AIServiceFactory::getConfigValue(apiConfig, {QStringLiteral("summaryModel"), QStringLiteral("chatModel")},
                                            defaultModel(apiConfig));
}

std::shared_ptr<AIService> MomentsGenerationService::createService(const Json& apiConfig) {
    // Works on a copy, so the caller's configuration keeps its own summary model; anything but an
    // object starts out empty.
    Json config = apiConfig.is_object() ? apiConfig : Json::object();
    config["summaryModel"] = toStd(modelName(apiConfig));
    // release() hands the new service over to the shared pointer. If there is none, the result is
    // null, which generateMoments answers with an empty list.
    return std::shared_ptr<AIService>(AIServiceFactory::createSummaryService(config).release());
}

// Writes one "speaker: text" entry per message in the order given, for example "User: hi" and then
// "Ann: hello". Every message whose role is not "user" is put under the role's name. Input that is
// not an array gives an empty history.
QString MomentsGenerationService::buildChatHistory(const Json& chatRecords, const Json& roleConfig) {
    QStringList lines;
    if (!chatRecords.is_array()) return {};
    const QString userSpeaker = pickText("用户", "User");
    const QString roleSpeaker = jsonText(roleConfig, "name");
    for (const Json& message : chatRecords) {
        const QString speaker = jsonText(message, "role") == QLatin1String("user") ? userSpeaker : roleSpeaker;
        // Removes the model's thinking and detail blocks from old messages, so that they do not
        // come back to it as things that were said.
        const QString text = filterCotDetails(ThinkTagFilter::filter(jsonText(message, "content")));
        lines << speaker + QStringLiteral(": ") + text;
    }
    return lines.join(QLatin1Char('\n'));
}

// Gives nullopt for a missing key, an empty result or a failed search, so a post goes out without
// a picture instead of being lost.
QCoro::Task<std::optional<QString>> MomentsGenerationService::unsplashImage(QString keywords, QString accessKey) {
    if (accessKey.isEmpty()) co_return std::nullopt;
    // Local copies keep the client and the clock alive while the search is suspended.
    const auto images = m_images;
    const auto clock = m_clock;
    std::optional<QString> picture;
    try {
        // Named, not braced inside the co_await: GCC 12 destroys such temporaries twice.
        ImageSearchClient::Query query;
        query.text = keywords;
        const ImageSearchClient::Page page = co_await images->search(std::move(query), accessKey);
        // The draw is below the number of hits and the list is not empty, so the index is always
        // valid. A plain 200 answer without hits is no error and logs nothing.
        if (page.ok() && !page.hits.isEmpty())
            picture = page.hits[int(clock->nextBelow(page.hits.size()))].regular;
        else if (!page.failure.isEmpty())
            logLine(QStringLiteral("MomentsGenerationService - 图片搜索失败: ") + page.failure);
        else if (page.status != 200)
            logLine(QStringLiteral("MomentsGenerationService - 图片搜索失败: HTTP ") + QString::number(page.status));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsGenerationService - 图片搜索失败: ") + errorText(e));
    }
    co_return picture;
}

// Draws `count` display times between the role's newest moment and now, but reaches back no
// further than 24 hours. At 12:00 with the newest moment at 09:00, they fall within those three
// hours; with one from three days ago, they fall between 12:00 yesterday and now. If the newest
// moment cannot be read, the full 24 hours are used.
QCoro::Task<QList<QDateTime>> MomentsGenerationService::generateMomentTimes(QString roleKey, int count) {
    const auto clock = m_clock;
    const QPointer<MomentStore> moments = m_moments;
    const QDateTime now = clock->now();
    QDateTime start = now.addSecs(-86400);
    try {
        if (moments) {
            const Json newest = co_await moments->getRoleMoments(roleKey, 1, 0);
            if (newest.is_array() && !newest.empty()) {
                const QString stamp = jsonText(newest[0], "timestamp");
                const QDateTime t = stamp.isEmpty() ? QDateTime() : RecordClock::parseIso(stamp);
                if (t.isValid() && t > start) start = t;
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsGenerationService - 读取最新动态失败: ") + errorText(e));
    }
    qint64 range = start.msecsTo(now);
    // A newest moment stamped now or later leaves no room. A range of 1 makes each draw 0, so all
    // the times equal that stamp.
    if (range <= 0) range = 1;
    QList<QDateTime> times;
    for (int i = 0; i < count; ++i) times << start.addMSecs(clock->nextBelow(range));
    // Newest first, so the first item of the answer gets the latest time.
    std::sort(times.begin(), times.end(), std::greater<>());
    co_return times;
}

// Returns an empty array on failure, and also when the model answers with an empty array; only the
// log tells the two apart.
QCoro::Task<Json> MomentsGenerationService::generateMoments(Json apiConfig, Json chatRecords,
                                                            bool enableImageGeneration, Json roleConfig,
                                                            std::shared_ptr<AIService> aiService,
                                                            QString unsplashAccessKey) {
    const QPointer<PromptStore> prompts = m_prompts;
    const auto clock = m_clock;
    Json records = Json::array();
    try {
        if (!aiService) throw std::runtime_error("no AI service");
        const QString history = buildChatHistory(chatRecords, roleConfig);

        QString templateText;
        const Json custom = prompts ? prompts->getCustomPrompts() : Json::object();
        const Json* stored = jsonMember(custom, kTemplateKey);
        // A stored string is used even when it is empty; a missing entry, another type or a
        // destroyed store leads to the built-in template.
        if (stored && stored->is_string())
            templateText = toQ(stored->get<std::string>());
        else
            templateText = PromptTemplates::momentsGeneratorPrompt();

        const QString name = roleName(roleConfig);
        TextMap variables;
        variables.set(QStringLiteral("role_name"), name);
        variables.set(QStringLiteral("role_personality"),
                      jsonText(roleConfig, "personality", pickText("性格开朗", "Open")));
        variables.set(QStringLiteral("role_settings"), jsonText(roleConfig, "desp", pickText("普通角色", "Normal")));
        variables.set(QStringLiteral("recent_chat_history"), history);
        const QString prompt = PromptTemplates::evalWithTime(templateText, variables);

        AIChatRequest request;
        request.model = modelName(apiConfig);
        const QString system = jsonText(apiConfig, "apiSystemPrompt");
        // The configuration's own system prompt goes ahead of the user message, with the role's
        // name filled in for `char`. Without one, the request holds the user message alone.
        if (!system.isEmpty()) {
            TextMap names;
            names.set(QStringLiteral("char"), name);
            names.set(QStringLiteral("user"), pickText("用户", "User"));
            request.messages << AIMessage{AIMessageRole::system, PromptTemplates::evalWithTime(system, names), {}};
        }
        request.messages << AIMessage{AIMessageRole::user, prompt, {}};

        const AIChatResponse response = co_await aiService->createChatCompletion(std::move(request));
        // Thinking text and code fences are removed before parsing, since anything around the
        // array would keep it from being valid JSON.
        const auto answer = parseJson(MarkdownUtils::cleanCodeBlocks(ThinkTagFilter::filter(response.content)));
        if (!answer || !answer->is_array()) throw std::runtime_error("the answer is not a JSON array");
        std::vector<std::pair<QString, QString>> items;
        // All items are checked before the first picture is searched for, so a bad answer costs no
        // image requests.
        for (const Json& item : *answer) {
            auto read = answerItem(item);
            // One malformed item makes the whole answer unusable.
            if (!read) throw std::runtime_error("an answer item lacks its texts");
            items.push_back(std::move(*read));
        }

        const QString key = roleKey(roleConfig);
        const QList<QDateTime> times = co_await generateMomentTimes(key, int(items.size()));
        // The ids of the source messages are kept as one JSON text, not as a nested array: ids
        // "12" and "13" give the string ["12","13"]. Messages without an id are left out.
        Json related = Json::array();
        if (chatRecords.is_array())
            for (const Json& message : chatRecords)
                if (jsonMember(message, "id")) related.push_back(toStd(jsonText(message, "id")));
        const std::string relatedText = related.dump();

        const std::string avatar = toStd(jsonText(roleConfig, "avatar"));
        for (size_t i = 0; i < items.size(); ++i) {
            std::optional<QString> picture;
            // Pictures are fetched one after the other, each by its own item's keywords.
            if (enableImageGeneration && !unsplashAccessKey.isEmpty())
                picture = co_await unsplashImage(items[i].second, unsplashAccessKey);
            Json record = Json::object();
            record["role_name"] = toStd(name);
            record["char"] = toStd(name);
            record["role_avatar"] = avatar;
            record["content"] = toStd(items[i].first);
            record["images"] = picture ? Json::array({toStd(*picture)}) : Json::array();
            record["likes"] = Json::array();
            record["comments"] = Json::array();
            // The display time is the drawn one, while the two fields below hold the real time of
            // creation. Times and items pair up by index.
            record["timestamp"] = toStd(RecordClock::toIso(times.value(int(i), clock->now())));
            const std::string now = toStd(RecordClock::toIso(clock->now()));
            record["created_at"] = now;
            record["updated_at"] = now;
            record["related_chat_records"] = relatedText;
            records.push_back(std::move(record));
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsGenerationService - 生成动态失败: ") + errorText(e));
        // Drops records already built when a later one throws, so the caller gets either the whole
        // batch or nothing.
        records = Json::array();
    }
    co_return records;
}

}  // namespace vorel
