/*
 * Turns rule dialog input and import text into RegexScript values, and rule lists back into an
 * export document. Nothing is kept between calls, so a change lasts only if the host stores the
 * returned list. Import takes two steps: planImport parses the text and sorts its rules into fresh
 * ones and duplicates, then merge applies that plan, and only there does the overwrite choice
 * matter. Functions that can refuse input return a variant holding either the result or a message
 * for the user.
 */
#include "prompt/regex_rules_editor.h"

#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "prompt/js_regex.h"

#include <QRegularExpression>
#include <QUuid>

namespace vorel {

namespace {

// "" → no depth; otherwise a whole number ≥ 0, or failure.
std::optional<std::optional<qint64>> readDepth(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::optional<qint64>{};
    // Signs are refused here because toLongLong alone would take them: "+3" and "-1" both fail,
    // while " 007 " is trimmed above and read as 7.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (!digits.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    // Digits alone can still overflow: 9223372036854775808 is one past the largest qint64 and
    // counts as a failure.
    if (!ok) return std::nullopt;
    return std::optional<qint64>{v};
}

// Either test is enough: an equal id matches even if the pattern was edited, and an equal pattern
// with an equal replacement matches under different ids. An equal pattern with another replacement
// is a different rule unless the ids agree.
bool sameRule(const RegexScript& a, const RegexScript& b) {
    return a.id == b.id || (a.findRegex == b.findRegex && a.replaceString == b.replaceString);
}

// Reads leniently compared with RegexScript::fromJson: no key is required, but a value of the
// wrong type in one of the checked fields rejects the whole rule.
std::optional<RegexScript> ruleFromExport(const Json& e) {
    // The three readers share one contract: a missing or null key succeeds and leaves the target
    // as it was, so the defaults of RegexScript survive. False means the key holds another type.
    auto textOr = [&e](const char* key, std::optional<QString>* out) {
        if (!e.contains(key) || e[key].is_null()) return true;
        if (!e[key].is_string()) return false;
        *out = toQ(e[key].get<std::string>());
        return true;
    };
    auto boolOr = [&e](const char* key, bool* out) {
        if (!e.contains(key) || e[key].is_null()) return true;
        if (!e[key].is_boolean()) return false;
        *out = e[key].get<bool>();
        return true;
    };
    auto intOr = [&e](const char* key, std::optional<qint64>* out) {
        if (!e.contains(key) || e[key].is_null()) return true;
        if (!e[key].is_number_integer()) return false;
        *out = e[key].get<qint64>();
        return true;
    };
    RegexScript rule;
    std::optional<QString> id, name, find, replace, group;
    if (!textOr("id", &id) || !textOr("scriptName", &name) || !textOr("findRegex", &find) ||
        !textOr("replaceString", &replace) || !textOr("group", &group) ||
        !boolOr("useReplaceStringAsNotebookKey", &rule.useReplaceStringAsNotebookKey) ||
        !boolOr("enabled", &rule.enabled) || !intOr("minDepth", &rule.minDepth) || !intOr("maxDepth", &rule.maxDepth))
        return std::nullopt;
    // A rule without an id gets a new one, so it can then be found as a duplicate only by its
    // pattern and replacement.
    rule.id = id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    rule.scriptName = name.value_or(QString());
    rule.findRegex = find.value_or(QString());
    rule.replaceString = replace.value_or(QString());
    rule.group = group;
    const QString category = jsonText(e, "notebookCategory").trimmed();
    rule.notebookCategory = category.isEmpty() ? QStringLiteral("character") : category;
    const QString placement = jsonText(e, "placement");
    // Export files carry the regexPlacementName spelling, not the upper-case one that toJson
    // stores. Any other text falls back to beforeToApi.
    rule.placement =
        placement == QLatin1String("beforeToDatabase") ? RegexPlacement::beforeToDatabase : RegexPlacement::beforeToApi;
    return rule;
}

}  // namespace

// The checks run in a fixed order and the first failure decides the message, so the rule below is
// assembled only from input that passed them all.
std::variant<RegexScript, QString> RegexRulesEditor::buildRule(const RegexRuleDraft& d) {
    if (d.scriptName.trimmed().isEmpty() || d.findRegex.trimmed().isEmpty())
        return pickText("规则名称和查找模式不能为空", "Rule name and find pattern cannot be empty");
    if (d.useReplaceStringAsNotebookKey && d.notebookCategory.trimmed().isEmpty())
        return pickText("数据类别", "Data Category");
    // Compiled only to test it. The same trimmed pattern is stored below, so what was checked is
    // what gets saved.
    const JsRegex compiled(d.findRegex.trimmed());
    if (!compiled.isValid()) return pickText("正则表达式格式错误: ", "Regex format error: ") + compiled.errorString();
    // The outer optional tells whether the text could be read, the inner one whether a depth was
    // given. An empty field therefore passes this check and leaves the depth unset.
    const auto minDepth = readDepth(d.minDepth);
    if (!minDepth) return pickText("最小深度必须是非负整数", "Minimum depth must be a non-negative integer");
    const auto maxDepth = readDepth(d.maxDepth);
    if (!maxDepth) return pickText("最大深度必须是非负整数", "Maximum depth must be a non-negative integer");
    // Compared only when both depths are given. Equal depths pass: 2 and 2 is accepted, 5 and 2 is
    // refused.
    if (*minDepth && *maxDepth && **maxDepth < **minDepth)
        return pickText("最小深度不能大于最大深度", "Minimum depth cannot be greater than maximum depth");
    RegexScript rule;
    rule.id = d.id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    rule.scriptName = d.scriptName.trimmed();
    rule.findRegex = d.findRegex.trimmed();
    // Kept untrimmed, unlike the pattern, because spaces and line breaks at the ends are part of
    // the replacement.
    rule.replaceString = d.replaceString;
    rule.useReplaceStringAsNotebookKey = d.useReplaceStringAsNotebookKey;
    const QString category = d.notebookCategory.trimmed();
    rule.notebookCategory = category.isEmpty() ? QStringLiteral("character") : category;
    rule.placement = d.placement;
    rule.enabled = d.enabled;
    rule.minDepth = *minDepth;
    rule.maxDepth = *maxDepth;
    // A blank group leaves the optional unset instead of holding an empty text, so the rule counts
    // as ungrouped.
    if (!d.group.trimmed().isEmpty()) rule.group = d.group.trimmed();
    return rule;
}

QList<RegexScript> RegexRulesEditor::rulesOf(const QList<RegexScript>& rules, const std::optional<QString>& group) {
    // No group means no filter, so this cannot be used to pick out just the ungrouped rules.
    if (!group) return rules;
    QList<RegexScript> out;
    for (const RegexScript& r : rules)
        if (r.group == group) out << r;
    return out;
}

QList<RegexScript> RegexRulesEditor::setGroupEnabled(const QList<RegexScript>& rules,
                                                     const std::optional<QString>& group, bool enabled) {
    QList<RegexScript> out;
    // Rules outside the group are passed through in place, so the order and length of the list
    // stay the same.
    for (const RegexScript& r : rules) out << ((!group || r.group == group) ? r.copyWith(enabled) : r);
    return out;
}

// The group only labels the document and does not filter: the caller passes a list already
// narrowed, for instance by rulesOf. Unset options are written as explicit nulls, which
// ruleFromExport reads as absent.
Json RegexRulesEditor::exportDocument(const QList<RegexScript>& rules, const std::optional<QString>& group,
                                      const QDateTime& now) {
    Json list = Json::array();
    for (const RegexScript& r : rules) {
        Json o = Json::object();
        o["id"] = toStd(r.id);
        o["scriptName"] = toStd(r.scriptName);
        o["findRegex"] = toStd(r.findRegex);
        o["replaceString"] = toStd(r.replaceString);
        o["useReplaceStringAsNotebookKey"] = r.useReplaceStringAsNotebookKey;
        o["notebookCategory"] = toStd(r.notebookCategory);
        o["placement"] = toStd(regexPlacementName(r.placement));
        o["enabled"] = r.enabled;
        o["group"] = r.group ? Json(toStd(*r.group)) : Json(nullptr);
        o["minDepth"] = r.minDepth ? Json(*r.minDepth) : Json(nullptr);
        o["maxDepth"] = r.maxDepth ? Json(*r.maxDepth) : Json(nullptr);
        list.push_back(std::move(o));
    }
    Json doc = Json::object();
    doc["group"] = group ? Json(toStd(*group)) : Json(nullptr);
    doc["rules"] = std::move(list);
    // Written in local time and without an offset, so the text alone does not tell which time zone
    // it was made in.
    doc["exportTime"] = toStd(now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    return doc;
}

QString RegexRulesEditor::exportFileName(const std::optional<QString>& group, qint64 epochMs) {
    const QString part = group ? FileNameUtils::sanitizeFileName(*group) : QStringLiteral("all_groups");
    return FileNameUtils::boundedFileName(QStringLiteral("regex_rules_%1_%2.json").arg(part).arg(epochMs));
}

std::variant<RegexRulesEditor::ImportPlan, QString> RegexRulesEditor::planImport(const QString& text,
                                                                                 const QList<RegexScript>& current) {
    const auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object())
        return pickText("导入失败: ", "Import failed: ") +
               (parsed ? QStringLiteral("not a JSON object") : QStringLiteral("invalid JSON"));
    if (!parsed->contains("rules") || !(*parsed)["rules"].is_array())
        return pickText("导入失败: JSON格式错误", "Import failed: the JSON is not valid");
    ImportPlan plan;
    // Entries that are not objects or cannot be read are skipped, so one bad rule does not stop
    // the import. It fails only when no entry at all is usable.
    for (const Json& e : (*parsed)["rules"]) {
        if (!e.is_object()) continue;
        const auto rule = ruleFromExport(e);
        if (!rule) continue;
        bool duplicate = false;
        // Entries are compared with the current list, not with each other, so two equal new
        // entries both land in fresh.
        for (const RegexScript& c : current) duplicate = duplicate || sameRule(*rule, c);
        (duplicate ? plan.duplicates : plan.fresh) << *rule;
    }
    if (plan.fresh.isEmpty() && plan.duplicates.isEmpty())
        return pickText("没有有效的正则规则可导入", "No valid regex rules to import");
    return plan;
}

QList<RegexScript> RegexRulesEditor::merge(const QList<RegexScript>& current, const ImportPlan& plan, bool overwrite) {
    QList<RegexScript> out = current;
    QList<RegexScript> incoming = plan.fresh;
    if (overwrite) {
        // One duplicate can remove several current rules, for example one that shares its id and
        // another that shares its pattern and replacement.
        for (const RegexScript& d : plan.duplicates)
            out.removeIf([&d](const RegexScript& r) { return sameRule(r, d); });
        incoming += plan.duplicates;
    }
    // With current A, B, C, a fresh N and a duplicate B2 of B, overwriting gives A, C, N, B2.
    // Without it the result is A, B, C, N and B2 is dropped.
    return out + incoming;
}

}  // namespace vorel
