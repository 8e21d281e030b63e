/*
 * Builds the message list for one model request: system messages first, then as much recent
 * history as fits, then at most one system message of knowledge matches. getContextMessages reads
 * the public settings fields, so loadChatConfigs and initializeKnowledgeSettings must run before
 * it; until then the header's defaults apply. One running character count covers system text and
 * history together, so longer prompts leave less room for history. knowledgeText turns its own
 * failures into "nothing found", while exceptions from the other steps reach the caller.
 */
#include "voice/voice_call_context.h"

#include "ai/api_config.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/cot_details_filter.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "storage/safe_path.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/memory_service.h"
#include "worldinfo/vectorization_service.h"

#include <QDateTime>
#include <algorithm>

namespace vorel {
namespace {

// A missing key and a value that is not an object both give a null Json, so callers need a single
// is_null() test.
Json objectAt(const Json& record, const char* key) {
    const Json* value = jsonMember(record, key);
    return value && value->is_object() ? *value : Json();
}

// `absent` applies only when the key is missing. A value that is present but not a boolean counts
// as true only if its text is exactly "true".
bool flag(const Json& record, const char* key, bool absent) {
    const Json* value = jsonMember(record, key);
    if (!value) return absent;
    if (value->is_boolean()) return value->get<bool>();
    return jsonAsText(*value) == QLatin1String("true");
}

Json message(const char* role, const QString& content) { return Json{{"role", role}, {"content", toStd(content)}}; }

}  // namespace

VoiceCallContext::VoiceCallContext(Json chatRecord, Json apiConfig, std::shared_ptr<AppStores> stores)
    : m_chatRecord(std::move(chatRecord)), m_apiConfig(std::move(apiConfig)), m_stores(std::move(stores)),
      m_memory(std::make_unique<MemoryService>()) {}

VoiceCallContext::~VoiceCallContext() = default;

// Takes a snapshot: a preference changed later has no effect on this context until this runs
// again.
void VoiceCallContext::loadChatConfigs() {
    historyCount = int(m_stores->preferences().getHistoryCount());
    maxTokens = int(m_stores->preferences().getMaxTokens());
    enableTemperature = m_stores->preferences().getEnableTemperature();
    temperatureValue = m_stores->preferences().getTemperature();
}

// A setting whose key the role lacks keeps its current value. Without a role it returns before the
// embedding client is made, which leaves the knowledge search off.
void VoiceCallContext::initializeKnowledgeSettings() {
    const Json role = objectAt(m_chatRecord, "role");
    if (role.is_null()) return;
    // The list is replaced, not extended, so a present but empty value switches the books off.
    // Empty pieces are dropped ("a,,b" gives a and b), and spaces stay part of a name.
    if (jsonMember(role, "enabled_knowledge_books")) {
        enabledKnowledgeBooks.clear();
        for (const QString& piece : jsonText(role, "enabled_knowledge_books").split(QLatin1Char(',')))
            if (!piece.isEmpty()) enabledKnowledgeBooks << piece;
    }
    // Going through text accepts a number stored as a string: "0.7" gives 0.7, while text that
    // does not parse resets the threshold to 0.5.
    if (jsonMember(role, "similarity_threshold")) {
        bool ok = false;
        const double value = jsonText(role, "similarity_threshold").trimmed().toDouble(&ok);
        similarityThreshold = ok ? value : 0.5;
    }
    // Must parse as a whole number: "8" gives 8, but "3.5" fails and gives 5.
    if (jsonMember(role, "max_recall_count")) {
        bool ok = false;
        const int value = jsonText(role, "max_recall_count").trimmed().toInt(&ok);
        maxRecallCount = ok ? value : 5;
    }
    // With no embedding model m_vectorization is not set here, and getContextMessages skips the
    // search when it is null.
    const QString model = jsonText(m_apiConfig, "embeddingModel");
    if (model.isEmpty()) return;
    const QString key = ApiConfig::purposeKey(m_apiConfig, "embeddingApiUrl", "embeddingApiKey");
    QString url = jsonText(m_apiConfig, "embeddingApiUrl");
    if (url.isEmpty()) url = jsonText(m_apiConfig, "apiBaseUrl");
    m_vectorization = std::make_unique<VectorizationService>(key, url.isEmpty() ? std::nullopt : std::optional(url),
                                                             model);
}

// Only a string counts as an override, and an empty one still does. A stored value of another type
// gives the fallback.
QString VoiceCallContext::processPromptTemplate(const Json& customPrompts, const char* key, const QString& fallback) {
    const Json* value = jsonMember(customPrompts, key);
    return value && value->is_string() ? toQ(value->get<std::string>()) : fallback;
}

// The messages are taken by value because the coroutine suspends for memories before it reads
// them; a reference could dangle by then.
QCoro::Task<Json> VoiceCallContext::getContextMessages(Json callMessages) {
    const bool rolePlay = flag(m_chatRecord, "role_play_enabled", false);
    const Json role = objectAt(m_chatRecord, "role");
    const Json mask = objectAt(m_chatRecord, "mask");
    const bool hasRole = !role.is_null();
    const bool hasMask = !mask.is_null();
    QString charName = jsonText(role, "name");
    if (charName.isEmpty()) charName = pickText("助手", "Assistant");
    QString userName = jsonText(mask, "name");
    if (userName.isEmpty()) userName = pickText("用户", "User");
    // The extra values are set after the two names, so each template gets char and user plus
    // whatever its own placeholders need.
    const auto eval = [&](const QString& tpl, TextMap extra = {}) {
        TextMap values{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
        for (const auto& [k, v] : extra) values.set(k, v);
        return PromptTemplates::evalWithTime(tpl, values);
    };
    // Formatted once, so the time line and the memory prompt in the same request cannot disagree.
    const QString now = QDateTime::currentDateTime().toString(
        isChineseLocale() ? QStringLiteral("yyyy年MM月dd日HH点") : QStringLiteral("yyyy/MM/dd HH:mm"));
    const Json custom = m_stores->prompts().getCustomPrompts();
    const std::optional<QString> globalPrompt = m_stores->preferences().getSystemPrompt();

    QStringList system;
    system << PromptTemplates::voicePrompt();
    // A missing key means on here, whereas role play above is off unless the record enables it.
    if (flag(m_chatRecord, "enable_time_prompt", true)) {
        if (rolePlay && hasRole)
            system << pickText("如果角色设定中没有设定当前时间，请使用系统时间: ", "If role card no time set use system time: ") +
                          now;
        else
            system << pickText("当前时间: ", "Current time: ") + now;
    }
    // Outside role play the prompt goes in verbatim, with no placeholders replaced; the chat
    // prompt below follows the same rule.
    if (globalPrompt && !globalPrompt->isEmpty()) system << (rolePlay ? eval(*globalPrompt) : *globalPrompt);
    if (rolePlay && hasRole)
        system << eval(processPromptTemplate(custom, "rolePlaySystem", PromptTemplates::rolePlaySystem()));
    if (const QString chatPrompt = jsonText(m_chatRecord, "system_prompt"); !chatPrompt.isEmpty())
        system << (rolePlay ? eval(chatPrompt) : chatPrompt);
    if (rolePlay && hasRole && jsonMember(role, "system_prompt")) system << eval(jsonText(role, "system_prompt"));
    // Personality and example messages depend on the "desp" key too: a role without it contributes
    // neither.
    if (rolePlay && hasRole && jsonMember(role, "desp")) {
        // The description is evaluated by itself first, so names inside it are already filled in
        // when it becomes the {settings} value of the outer template.
        const QString settings = eval(jsonText(role, "desp"));
        system << eval(processPromptTemplate(custom, "roleSettings", PromptTemplates::roleSettings()),
                       {{QStringLiteral("settings"), settings}});
        if (const QString p = jsonText(role, "personality"); !p.isEmpty())
            system << eval(processPromptTemplate(custom, "personalityPrompt", PromptTemplates::personalityPrompt()),
                           {{QStringLiteral("personality"), p}});
        if (const QString e = jsonText(role, "mes_example"); !e.isEmpty())
            system << eval(processPromptTemplate(custom, "messageExamplePrompt", PromptTemplates::messageExamplePrompt()),
                           {{QStringLiteral("message_example"), e}});
    }
    // Stricter than flag(): only a real boolean true turns memories on, not the text "true".
    if (const Json* memoryOn = jsonMember(m_chatRecord, "long_term_memory_enabled");
        memoryOn && memoryOn->is_boolean() && memoryOn->get<bool>()) {
        auto reading = m_memory->getMemories(jsonText(m_chatRecord, "id"));
        const QStringList memories = co_await std::move(reading);
        if (!memories.isEmpty())
            system << eval(processPromptTemplate(custom, "memoryPrompt", PromptTemplates::memoryPrompt()),
                           {{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                            {QStringLiteral("current_time"), now}});
    }
    if (rolePlay && hasMask && jsonMember(mask, "desp"))
        system << eval(processPromptTemplate(custom, "maskSettings", PromptTemplates::maskSettings()),
                       {{QStringLiteral("settings"), eval(jsonText(mask, "desp"))}});
    if (rolePlay && hasRole)
        if (const QString p = jsonText(role, "post_history_instructions"); !p.isEmpty())
            system << eval(PromptTemplates::postHistoryInstructionsPrompt(),
                           {{QStringLiteral("post_history_instructions"), p}});

    Json out = Json::array();
    qint64 total = 0;
    // Filtering runs before the blank check, so a prompt that consisted only of removed text adds
    // no message and costs nothing. System messages are not cut to the budget; they only use it
    // up.
    for (const QString& text : system) {
        const QString content = ThinkTagFilter::filter(text);
        if (content.trimmed().isEmpty()) continue;
        total += content.size();
        out.push_back(message("system", content));
    }

    // History: the newest 2 × count messages, cleaned, blank ones dropped, then as many of the
    // newest as fit the budget.
    QList<std::pair<QString, QString>> history;
    if (callMessages.is_array())
        for (const Json& m : callMessages) history.append({jsonText(m, "role"), jsonText(m, "content")});
    // A count of 10 keeps 20 messages, so from 25 the oldest 5 are dropped. The lower bound of 0
    // turns a negative setting into "no history".
    const qsizetype keep = std::max<qsizetype>(0, 2 * qsizetype(historyCount));
    if (history.size() > keep) history = history.mid(history.size() - keep);
    // Cleaning comes after the cut by count, so a message that turns out blank has used up its
    // place and no older one moves in.
    QList<std::pair<QString, QString>> cleaned;
    for (auto& [who, content] : history) {
        const QString text = filterCotDetails(ThinkTagFilter::filter(content));
        if (!text.trimmed().isEmpty()) cleaned.append({who, text});
    }
    QList<std::pair<QString, QString>> kept;
    // Walks from newest to oldest and stops at the first message that does not fit, so the kept
    // run has no gaps. With a budget of 10000, system text of 9000 and messages of 400, 500 and
    // 300 from the newest back, the totals are 9400, 9900 and 10200: two are kept. Prepending
    // restores the spoken order.
    for (qsizetype i = cleaned.size() - 1; i >= 0; --i) {
        total += cleaned[i].second.size();
        if (total > maxTokens) break;
        kept.prepend(cleaned[i]);
    }
    for (const auto& [who, content] : kept) out.push_back(Json{{"role", toStd(who)}, {"content", toStd(content)}});

    // The query comes from the kept history, so words that were cut or filtered away are not
    // searched for.
    if (!enabledKnowledgeBooks.isEmpty() && m_vectorization && !kept.isEmpty()) {
        QString query;
        for (qsizetype i = kept.size() - 1; i >= 0; --i)
            if (kept[i].first == QLatin1String("user")) {
                query = kept[i].second;
                break;
            }
        // Stays empty when no kept message has the role "user"; no embedding request is made then.
        // A match found below goes after the history and is not counted against the budget.
        if (!query.isEmpty()) {
            auto searching = knowledgeText(query);
            const std::optional<QString> found = co_await std::move(searching);
            if (found)
                out.push_back(message(
                    "system", pickText("根据用户的询问，我从知识库中找到了以下相关信息，请在回答时参考这些信息：\n\n",
                                       "Based on the user's question, I found the following related information in "
                                       "the knowledge base, please refer to these information when answering:\n\n") +
                                  *found));
        }
    }
    co_return out;
}

// Any failure gives nullopt, so the call can still be answered without the knowledge message. The
// caller ensures that the client exists and the book list is not empty; the division below relies
// on that.
QCoro::Task<std::optional<QString>> VoiceCallContext::knowledgeText(QString query) {
    try {
        auto embedding = m_vectorization->getEmbeddings({query});
        const std::vector<EmbeddingVector> vectors = co_await std::move(embedding);
        if (vectors.empty()) co_return std::nullopt;
        const EmbeddingVector& vector = vectors.front();
        // Integer share plus one, so each book may offer at least one match even when books
        // outnumber the limit. A limit of 5 over 2 books gives 3 each; the up to 6 matches are cut
        // back to 5 after sorting.
        const int perBook = maxRecallCount / int(enabledKnowledgeBooks.size()) + 1;
        QList<Json> matches;
        for (const QString& book : enabledKnowledgeBooks) {
            // A book name is a file name: one that would reach outside its folder is skipped.
            if (!SafePath::isSafeComponent(book)) {
                logLine(QStringLiteral("VoiceCall - skipping the knowledge book with an unusable name"));
                continue;
            }
            // A try of its own for each book: one that cannot be read loses only its own matches,
            // and the loop goes on.
            try {
                auto reading = m_stores->knowledgeBooks().readVectorizedContent(book);
                const Json chunks = co_await std::move(reading);
                QList<Json> items;
                if (chunks.is_array())
                    for (const Json& c : chunks) items << c;
                matches << VectorizationService::searchSimilarContent(items, vector, perBook, similarityThreshold);
            } catch (const std::exception& e) {
                logLine(QStringLiteral("VoiceCall - knowledge book skipped: ") + errorText(e));
            }
        }
        if (matches.isEmpty()) co_return std::nullopt;
        // Best match first across all books. The stable sort keeps book order among equal scores,
        // and an entry without a score counts as 0.0.
        std::stable_sort(matches.begin(), matches.end(), [](const Json& a, const Json& b) {
            return a.value("similarity", 0.0) > b.value("similarity", 0.0);
        });
        QStringList lines;
        // Each entry ends in a newline and the join adds another, which leaves a blank line
        // between entries.
        for (qsizetype i = 0; i < matches.size() && i < maxRecallCount; ++i)
            lines << QStringLiteral("- ") + jsonText(matches[i], "content") + QLatin1Char('\n');
        co_return lines.join(QLatin1Char('\n'));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VoiceCall - knowledge search failed: ") + errorText(e));
        co_return std::nullopt;
    }
}

}  // namespace vorel
