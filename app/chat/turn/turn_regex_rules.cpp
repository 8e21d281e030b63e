/*
 * Reads the chat's regex rules into the session state and runs them over the message list bound
 * for the model or over a single text. Loading has to come first: until it has switched the rules
 * on, both apply methods return their input untouched. Each apply step first awaits the notebook
 * categories its rules need, because the replacement callbacks run synchronously inside the regex
 * engine and can only look into the cache. The rules then run in list order, each on the text the
 * previous one left.
 */
#include "chat/turn/turn_regex_rules.h"

#include "chat/turn/chat_session_state.h"
#include "platform/log.h"
#include "prompt/js_regex.h"
#include "prompt/json_text.h"
#include "prompt/regex_script.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

#include <stdexcept>

namespace vorel {

namespace {

// Stands in for a blank category both when the cache is filled and when it is searched; the two
// must agree, or the look-up misses.
const QString kDefaultCategory = QStringLiteral("character");

// A rule set that cannot be read: every rule of the chat is switched off.
struct BadRuleSet : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The API configuration or role map of the chat record; absent or null gives none.
const Json* sourceMap(const Json& record, const char* key) {
    if (!record.is_object()) throw BadRuleSet("the chat record is not a map");
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    // Any other type counts as damage, not as absence: the exception ends in loadRegexConfig,
    // which then drops all rules.
    if (!it->is_object()) throw BadRuleSet(std::string("the chat record's \"") + key + "\" is not a map");
    return &*it;
}

// `primary`, or `fallback` when the map has no value under `primary`.
const Json* memberOrFallback(const Json& map, const char* primary, const char* fallback) {
    // Null counts as no value, but false does not: with a null "regexEnabled" and a true
    // "regex_enabled" the result is true, with a false "regexEnabled" it is false.
    for (const char* key : {primary, fallback}) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

// A missing switch means off. Text is compared without regard to case, so "TRUE" is on while "1"
// is off; a number throws.
bool switchOf(const Json* source) {
    if (!source) return false;
    const Json* value = memberOrFallback(*source, "regexEnabled", "regex_enabled");
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) return toQ(value->get<std::string>()).toLower() == QLatin1String("true");
    throw BadRuleSet("a regex switch that is neither text nor boolean");
}

// The stored rule maps of one source, in order. A text that is not JSON contributes nothing.
Json ruleMapsOf(const Json* source, const char* sourceName) {
    // Accepts the rules as an array or as JSON text holding one. Any other shape gives an empty
    // list and, unlike a malformed single rule, leaves the other source's rules in use.
    if (!source) return Json::array();
    const Json* settings = memberOrFallback(*source, "regexSettings", "regex_settings_json");
    if (!settings) return Json::array();
    if (settings->is_array()) return *settings;
    if (!settings->is_string()) return Json::array();
    const auto decoded = parseJson(toQ(settings->get<std::string>()));
    if (!decoded) {
        logLine(QStringLiteral("[正则] %1 的规则不是有效的 JSON，已忽略").arg(QString::fromUtf8(sourceName)));
        return Json::array();
    }
    return decoded->is_array() ? *decoded : Json::array();
}

}  // namespace

QCoro::Task<void> TurnRegexRules::loadRegexConfig() {
    // Everything is reset before the first test, so the early return for two switched-off sources
    // leaves no rules or notes of an earlier load behind.
    m_state.regexNotebookCache.clear();
    m_state.regexNotebookLoading.clear();
    m_state.regexEnabled = false;
    m_state.regexScripts.clear();
    try {
        const Json* api = sourceMap(m_state.chatRecord, "api");
        const Json* role = sourceMap(m_state.chatRecord, "role");
        const bool apiOn = switchOf(api);
        const bool roleOn = switchOf(role);
        if (!apiOn && !roleOn) co_return;
        // Rules gather in a local list and reach the state only after the last one has parsed, so
        // a bad rule cannot leave half a set active. With API rules A and B and role rule C, the
        // order is A, B, C.
        QList<RegexScript> scripts;
        for (const auto& [source, name] : {std::pair{api, "API"}, std::pair{role, "role"}}) {
            for (const Json& element : ruleMapsOf(source, name)) {
                if (!element.is_object()) throw BadRuleSet("a stored rule is not a map");
                QString why;
                auto rule = RegexScript::fromJson(element, &why);
                if (!rule) throw BadRuleSet(("a stored rule cannot be read: " + why).toStdString());
                scripts << *rule;
            }
        }
        m_state.regexScripts = scripts;
        m_state.regexEnabled = true;
        logLine(QStringLiteral("[正则] 已加载 %1 条规则").arg(scripts.size()));
    } catch (const std::exception& e) {
        m_state.regexEnabled = false;
        m_state.regexScripts.clear();
        logLine(QStringLiteral("[正则] 规则加载失败，本聊天不使用正则规则: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> TurnRegexRules::applyToMessages(Json messages, QString type, bool enableDepthFilter) {
    if (!m_state.regexEnabled || m_state.regexScripts.isEmpty() || !messages.is_array()) co_return messages;
    // applyMessagesRegex looks up "content" in each element without checking its type, so one
    // element that is not a map sends the whole list back unchanged.
    for (const Json& m : messages)
        if (!m.is_object()) co_return messages;
    (void)type;
    (void)enableDepthFilter;
    auto work = applyMessagesRegex(std::move(messages));
    co_return co_await std::move(work);
}

QCoro::Task<QString> TurnRegexRules::applyToText(QString text, QString type) {
    (void)type;
    if (!m_state.regexEnabled || m_state.regexScripts.isEmpty()) co_return text;
    auto work = applySingleTextRegex(std::move(text));
    co_return co_await std::move(work);
}

QCoro::Task<Json> TurnRegexRules::applyMessagesRegex(Json messages) {
    auto fill = ensureRegexNotebookCacheForType(QStringLiteral("to_api"));
    co_await std::move(fill);
    const qsizetype n = qsizetype(messages.size());
    const QList<RegexScript> rules = m_state.regexScripts;
    for (const RegexScript& rule : rules) {
        if (!rule.enabled || rule.placement != RegexPlacement::beforeToApi) continue;
        const JsRegex re(rule.findRegex);
        // An invalid expression costs only this rule; the following ones still run.
        if (!re.isValid()) {
            logLine(
                QStringLiteral("[正则] 规则 \"%1\" 的表达式无效，已跳过: %2").arg(rule.scriptName, re.errorString()));
            continue;
        }
        const bool expand = usesTemplateExpansion(rule.replaceString);
        const bool perMatch = expand || rule.useReplaceStringAsNotebookKey;
        // Expansion comes before the notebook look-up, so matched text can form the key: a
        // template that expands to "castle" is looked up as "castle". A rule that needs neither
        // gets its fixed text for every match.
        const auto replacer = [&](const RegexMatch& m) {
            if (!perMatch) return rule.replaceString;
            const QString replacement = expand ? expandTemplateWithGroups(rule.replaceString, m) : rule.replaceString;
            return rule.useReplaceStringAsNotebookKey ? resolveReplacementWithNotebook(rule, replacement) : replacement;
        };
        for (qsizetype i = 0; i < n; ++i) {
            // Counted from the end, with both bounds inclusive. Of 5 messages, index 4 has depth 0
            // and index 0 depth 4; minDepth 1 with maxDepth 2 selects indexes 3 and 2.
            const qint64 depth = n - 1 - i;
            if (rule.minDepth && depth < *rule.minDepth) continue;
            if (rule.maxDepth && depth > *rule.maxDepth) continue;
            Json& message = messages[size_t(i)];
            const auto content = message.find("content");
            // Content that is not plain text, such as a list of parts, is left alone.
            if (content == message.end() || !content->is_string()) continue;
            const QString old = toQ(content->get<std::string>());
            const RegexResult result = re.replaceAll(old, replacer);
            if (!result.ok()) {
                logLine(QStringLiteral("[正则] 规则 \"%1\" 执行失败，已跳过: %2").arg(rule.scriptName, result.error));
                // Gives up this rule for the remaining messages and moves on to the next rule.
                // Messages it has already rewritten keep their new text.
                break;
            }
            if (result.text != old) *content = toStd(result.text);
        }
    }
    co_return messages;
}

QCoro::Task<QString> TurnRegexRules::applySingleTextRegex(QString text) {
    auto fill = ensureRegexNotebookCacheForType(QStringLiteral("to_db"));
    co_await std::move(fill);
    const QList<RegexScript> rules = m_state.regexScripts;
    for (const RegexScript& rule : rules) {
        if (!rule.enabled || rule.placement != RegexPlacement::beforeToDatabase) continue;
        // The result feeds the next rule: if one turns "a" into "b" and the next "b" into "c", an
        // "a" ends up as "c".
        text = rule.applyTo(text, [this, &rule](const QString& r) { return resolveReplacementWithNotebook(rule, r); });
    }
    co_return text;
}

QCoro::Task<void> TurnRegexRules::ensureRegexNotebookCacheForType(QString type) {
    if (!m_state.regexEnabled || m_state.regexScripts.isEmpty()) co_return;
    const RegexPlacement placement =
        type == QLatin1String("to_api") ? RegexPlacement::beforeToApi : RegexPlacement::beforeToDatabase;
    // Names are compared untrimmed here, so "x" and " x" are both listed; getRegexNotebookCategory
    // trims them to one key and serves the second from the cache.
    QStringList categories;
    for (const RegexScript& rule : m_state.regexScripts)
        if (rule.enabled && rule.placement == placement && rule.useReplaceStringAsNotebookKey &&
            !categories.contains(rule.notebookCategory))
            categories << rule.notebookCategory;
    for (const QString& category : categories) {
        try {
            auto load = getRegexNotebookCategory(category);
            co_await std::move(load);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("[正则] 读取笔记分类失败: ") + QString::fromUtf8(e.what()));
        }
    }
}

QCoro::Task<QMap<QString, QString>> TurnRegexRules::getRegexNotebookCategory(QString category) {
    QString key = category.trimmed();
    if (key.isEmpty()) key = kDefaultCategory;
    if (const auto it = m_state.regexNotebookCache.constFind(key); it != m_state.regexNotebookCache.constEnd()) {
        QMap<QString, QString> cached = *it;  // never hand the cached map itself to co_return
        co_return cached;
    }
    // A missing key yields a null pointer, so this branch is taken only while another caller is
    // reading the same category.
    if (const auto pending = m_state.regexNotebookLoading.value(key)) {
        auto shared = pending->future();
        co_return co_await shared;
    }

    auto completer = std::make_shared<Completer<QMap<QString, QString>>>();
    // Registered before the first suspension; otherwise a caller arriving during the read would
    // start a second one.
    m_state.regexNotebookLoading.insert(key, completer);
    QMap<QString, QString> map;
    try {
        auto load = loadRegexNotebookCategory(key);
        map = co_await std::move(load);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[正则] 读取笔记分类 \"%1\" 失败: %2").arg(key, QString::fromUtf8(e.what())));
        // A failed read is cached as an empty map, so it is not repeated until loadRegexConfig
        // clears the cache.
        map.clear();
    }
    m_state.regexNotebookCache.insert(key, map);
    // loadRegexConfig may have emptied the table during the read and a newer read may have
    // registered under this key; only the own entry is removed.
    if (m_state.regexNotebookLoading.value(key) == completer) m_state.regexNotebookLoading.remove(key);
    // Reached after a failed read too, so the callers waiting on the future always get a map.
    completer->complete(map);
    co_return map;
}

QCoro::Task<QMap<QString, QString>> TurnRegexRules::loadRegexNotebookCategory(QString category) {
    QMap<QString, QString> map;
    const QString chatId = jsonText(m_state.chatRecord, "id");
    if (chatId.isEmpty()) co_return map;
    auto read = m_state.stores->notebook().getKvDataByCategory(chatId, category);
    const Json rows = co_await std::move(read);
    for (const Json& row : rows) {
        const QString key = jsonText(row, "key");
        if (key.trimmed().isEmpty()) continue;
        const QString stored = jsonText(row, "value");
        if (stored.trimmed().isEmpty()) continue;
        // Unwraps the stored forms: {"info":"red"} and the JSON string "red" both give red, and
        // text that is not JSON stays as it is. Numbers, arrays and objects without a usable
        // "info" keep their stored text.
        QString value = stored;
        if (const auto decoded = parseJson(stored)) {
            if (decoded->is_object()) {
                const auto info = decoded->find("info");
                if (info != decoded->end() && !info->is_null()) value = jsonValueText(*info);
            } else if (decoded->is_string()) {
                value = toQ(decoded->get<std::string>());
            }
        }
        // The key goes in untrimmed, so a replacement must match it exactly, spaces included. If a
        // key occurs twice, the later row wins.
        if (!value.trimmed().isEmpty()) map.insert(key, value);
    }
    co_return map;
}

// Works from the cache alone and starts no read: a category that was not loaded beforehand yields
// the replacement itself, as does an unknown key or a blank value.
QString TurnRegexRules::resolveReplacementWithNotebook(const RegexScript& rule, const QString& replacement) const {
    if (!rule.useReplaceStringAsNotebookKey) return replacement;
    QString category = rule.notebookCategory.trimmed();
    if (category.isEmpty()) category = kDefaultCategory;
    const auto it = m_state.regexNotebookCache.constFind(category);
    if (it == m_state.regexNotebookCache.constEnd() || it->isEmpty()) return replacement;
    const auto value = it->constFind(replacement);
    if (value == it->constEnd() || value->trimmed().isEmpty()) return replacement;
    return *value;
}

}  // namespace vorel
