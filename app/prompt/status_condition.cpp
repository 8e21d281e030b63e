/*
 * Supplies the condition editor with the operator texts, their labels in Chinese or English, and
 * the blank condition a new row starts from.
 */
#include "prompt/status_condition.h"

#include "core/l10n.h"

namespace vorel {

const QStringList& StatusCondition::opValues() {
    // The label table in opLabel repeats these texts; an operator added here without a row there
    // would be labelled "Equal to".
    static const QStringList ops = {"eq",  "neq",      "gt",          "lt",    "gte",
                                    "lte", "contains", "notcontains", "empty", "notempty"};
    return ops;
}

QString StatusCondition::opLabel(const QString& op) {
    struct Label {
        const char* op;
        const char* zh;
        const char* en;
    };
    static const Label labels[] = {
        {"eq", "等于", "Equal to"},
        {"neq", "不等于", "Not equal to"},
        {"gt", "大于", "Greater than"},
        {"lt", "小于", "Less than"},
        {"gte", "大于等于", "Greater than or equal to"},
        {"lte", "小于等于", "Less than or equal to"},
        {"contains", "包含", "Contains"},
        {"notcontains", "不包含", "Does not contain"},
        {"empty", "为空", "Empty"},
        {"notempty", "不为空", "Not empty"},
    };
    // The comparison is exact and case-sensitive, so "GT" finds no row and gets the fallback
    // label.
    for (const Label& l : labels)
        if (op == QLatin1String(l.op)) return pickText(l.zh, l.en);
    return pickText("等于", "Equal to");
}

Json StatusCondition::newCondition() {
    Json c = Json::object();
    c["key"] = "";
    c["op"] = "eq";
    c["value"] = "";
    return c;
}

}  // namespace vorel
