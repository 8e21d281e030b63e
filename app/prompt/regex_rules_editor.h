#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/regex_script.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace vorel {

// What the rule dialog holds when the user presses Save.
struct VOREL_EXPORT RegexRuleDraft {
    std::optional<QString> id;  // kept when editing
    QString scriptName;
    QString findRegex;
    QString replaceString;
    bool useReplaceStringAsNotebookKey = false;
    QString notebookCategory;
    QString group;
    QString minDepth;
    QString maxDepth;
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;
};

// The list operations of the regex rules editor: checking a rule dialog, switching a group on or
// off, and the rule export file with its import (duplicates found by id or by pattern and
// replacement). Every operation returns a new list for the host to store.
class VOREL_EXPORT RegexRulesEditor {
public:
    RegexRulesEditor() = delete;

    // The rule, or the first failing check's message.
    [[nodiscard]] static std::variant<RegexScript, QString> buildRule(const RegexRuleDraft& draft);
    // Every rule of `group` (every rule for nothing) switched to `enabled`.
    [[nodiscard]] static QList<RegexScript> setGroupEnabled(const QList<RegexScript>& rules,
                                                            const std::optional<QString>& group, bool enabled);
    [[nodiscard]] static QList<RegexScript> rulesOf(const QList<RegexScript>& rules,
                                                    const std::optional<QString>& group);

    // The export document: "group", "rules" (placement by name, group before the depths), "exportTime".
    [[nodiscard]] static Json exportDocument(const QList<RegexScript>& rules, const std::optional<QString>& group,
                                             const QDateTime& now);
    [[nodiscard]] static QString exportFileName(const std::optional<QString>& group, qint64 epochMs);

    struct ImportPlan {
        QList<RegexScript> fresh;
        QList<RegexScript> duplicates;
    };
    // The rules of an export text split into new ones and duplicates of `current`, or the error toast.
    [[nodiscard]] static std::variant<ImportPlan, QString> planImport(const QString& text,
                                                                      const QList<RegexScript>& current);
    // The merged list: overwritten duplicates removed and appended after the new rules.
    [[nodiscard]] static QList<RegexScript> merge(const QList<RegexScript>& current, const ImportPlan& plan,
                                                  bool overwrite);
};

}  // namespace vorel
