/*
 * Converts a regex rule to and from its stored JSON form and runs it over a text. The reading
 * helpers throw ReadError at the first bad field, and fromJson catches it and turns it into an
 * empty result with a message, so that exception does not leave this code. applyTo compiles the
 * pattern on each call and hands back the input unchanged when the rule cannot run. The enabled
 * flag, placement and depths are only carried here: applyTo does not look at them, so its caller
 * has to choose which rules apply.
 */
#include "prompt/regex_script.h"

#include "platform/log.h"
#include "prompt/js_regex.h"

#include <QHash>

namespace vorel {

// The spelling used in stored rules. It must stay in step with regexPlacementFromString, which
// compares against the same text.
QString regexPlacementText(RegexPlacement placement) {
    return placement == RegexPlacement::beforeToDatabase ? QStringLiteral("BEFORE_TO_DATABASE")
                                                         : QStringLiteral("BEFORE_TO_API");
}

// The spelling used in export documents. regexPlacementFromString does not know it and would read
// "beforeToDatabase" as beforeToApi, so the two forms must not be mixed.
QString regexPlacementName(RegexPlacement placement) {
    return placement == RegexPlacement::beforeToDatabase ? QStringLiteral("beforeToDatabase")
                                                         : QStringLiteral("beforeToApi");
}

RegexPlacement regexPlacementFromString(const QString& text) {
    return text == QLatin1String("BEFORE_TO_DATABASE") ? RegexPlacement::beforeToDatabase : RegexPlacement::beforeToApi;
}

namespace {

// A failed read names the key and what was wrong with it.
struct ReadError {
    QString message;
};

// A null value fails just like a missing key, but an empty text is accepted.
QString requiredText(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        throw ReadError{QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key))};
    return toQ(it->get<std::string>());
}

// Treats a missing key and an explicit null alike. The pointer refers into the map, so it must not
// outlive it.
const Json* optionalMember(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

bool optionalBool(const Json& map, const char* key, bool fallback) {
    const Json* v = optionalMember(map, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw ReadError{QStringLiteral("\"%1\" must be a boolean").arg(QLatin1String(key))};
    return v->get<bool>();
}

std::optional<qint64> optionalInt(const Json& map, const char* key) {
    const Json* v = optionalMember(map, key);
    if (!v) return std::nullopt;
    // The JSON type decides, not the value: 3 is accepted, while 3.0 is stored as a floating-point
    // number and refused.
    if (!v->is_number_integer()) throw ReadError{QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key))};
    return v->get<qint64>();
}

std::optional<QString> optionalText(const Json& map, const char* key) {
    const Json* v = optionalMember(map, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw ReadError{QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key))};
    return toQ(v->get<std::string>());
}

Json optionalToJson(const std::optional<qint64>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// One bad field fails the whole rule, and the message names the first one met in the order below.
// The error text is written only on failure, and the caller may pass null for it.
std::optional<RegexScript> RegexScript::fromJson(const Json& map, QString* error) {
    try {
        if (!map.is_object()) throw ReadError{QStringLiteral("a rule must be an object")};
        RegexScript rule;
        rule.id = requiredText(map, "id");
        rule.scriptName = requiredText(map, "scriptName");
        rule.findRegex = requiredText(map, "findRegex");
        rule.replaceString = requiredText(map, "replaceString");
        rule.useReplaceStringAsNotebookKey = optionalBool(map, "useReplaceStringAsNotebookKey", false);
        rule.notebookCategory = optionalText(map, "notebookCategory").value_or(QStringLiteral("character"));
        // The key must be present and a text, yet an unknown text is no error: it becomes
        // beforeToApi.
        rule.placement = regexPlacementFromString(requiredText(map, "placement"));
        rule.enabled = optionalBool(map, "enabled", true);
        rule.minDepth = optionalInt(map, "minDepth");
        rule.maxDepth = optionalInt(map, "maxDepth");
        rule.group = optionalText(map, "group");
        return rule;
    } catch (const ReadError& e) {
        if (error) *error = e.message;
        return std::nullopt;
    }
}

Json RegexScript::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["scriptName"] = toStd(scriptName);
    j["findRegex"] = toStd(findRegex);
    j["replaceString"] = toStd(replaceString);
    j["useReplaceStringAsNotebookKey"] = useReplaceStringAsNotebookKey;
    j["notebookCategory"] = toStd(notebookCategory);
    j["placement"] = toStd(regexPlacementText(placement));
    j["enabled"] = enabled;
    // Unset depths and an unset group are written as null rather than left out. optionalMember
    // reads null as absent, so they come back unset.
    j["minDepth"] = optionalToJson(minDepth);
    j["maxDepth"] = optionalToJson(maxDepth);
    j["group"] = group ? Json(toStd(*group)) : Json();
    return j;
}

RegexScript RegexScript::copyWith(bool newEnabled) const {
    RegexScript copy = *this;
    copy.enabled = newEnabled;
    return copy;
}

QString RegexScript::toString() const {
    return QStringLiteral("RegexScript(id: ") + id + QStringLiteral(", scriptName: ") + scriptName +
           QStringLiteral(", placement: ") + regexPlacementText(placement) + QStringLiteral(", enabled: ") +
           (enabled ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

QString RegexScript::applyTo(const QString& text,
                             const std::function<QString(const QString&)>& resolveNotebookKey) const {
    const JsRegex re(findRegex);
    if (!re.isValid()) {
        // Both arguments go into a single arg call, so a "%2" inside the rule name is not taken
        // for a placeholder.
        logLine(QStringLiteral("[正则] 规则 \"%1\" 的表达式无效，已跳过: %2").arg(scriptName, re.errorString()));
        return text;
    }
    const bool expand = usesTemplateExpansion(replaceString);
    RegexResult result;
    // With neither template nor notebook key the replacement is the same for each match, so the
    // match itself is ignored.
    if (!expand && !useReplaceStringAsNotebookKey) {
        result = re.replaceAll(text, [&](const RegexMatch&) { return replaceString; });
    } else {
        result = re.replaceAll(text, [&](const RegexMatch& m) {
            // Expansion comes before the lookup, so the resolver receives the finished key with
            // the match's groups filled in, not the raw template. Without a resolver the key text
            // itself becomes the replacement; the test is needed because calling an empty
            // std::function throws.
            QString replacement = expand ? expandTemplateWithGroups(replaceString, m) : replaceString;
            if (useReplaceStringAsNotebookKey && resolveNotebookKey) replacement = resolveNotebookKey(replacement);
            return replacement;
        });
    }
    // A pattern that compiled can still fail while running. The original text is returned then, so
    // no partly replaced result gets out.
    if (!result.ok()) {
        logLine(QStringLiteral("[正则] 规则 \"%1\" 执行失败，已跳过: %2").arg(scriptName, result.error));
        return text;
    }
    return result.text;
}

// Rules that compare equal must hash equally, so a field that equality ignores must not be mixed
// in here.
size_t qHash(const RegexScript& r, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, r.id);
    seed = combine(seed, r.scriptName);
    seed = combine(seed, r.findRegex);
    seed = combine(seed, r.replaceString);
    seed = combine(seed, r.useReplaceStringAsNotebookKey);
    seed = combine(seed, r.notebookCategory);
    seed = combine(seed, int(r.placement));
    seed = combine(seed, r.enabled);
    // The presence flag is mixed in next to the value, so an unset depth and a depth of -1 feed
    // different input to the hash. The same holds below for an unset group and an empty one.
    seed = combine(seed, r.minDepth ? *r.minDepth : qint64(-1));
    seed = combine(seed, bool(r.minDepth));
    seed = combine(seed, r.maxDepth ? *r.maxDepth : qint64(-1));
    seed = combine(seed, bool(r.maxDepth));
    seed = combine(seed, r.group ? *r.group : QString());
    seed = combine(seed, bool(r.group));
    return seed;
}

}  // namespace vorel
