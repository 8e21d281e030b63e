#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// Where a regex rule applies: the messages sent to the model, or the finished reply before it is
// stored. The placement text is what stored rule lists hold; the name is what rule files hold.
enum class RegexPlacement { beforeToApi = 0, beforeToDatabase = 1 };

// "BEFORE_TO_API" / "BEFORE_TO_DATABASE".
[[nodiscard]] VOREL_EXPORT QString regexPlacementText(RegexPlacement placement);
// "beforeToApi" / "beforeToDatabase".
[[nodiscard]] VOREL_EXPORT QString regexPlacementName(RegexPlacement placement);
// The placement whose text equals `text` exactly; anything else is beforeToApi.
[[nodiscard]] VOREL_EXPORT RegexPlacement regexPlacementFromString(const QString& text);

// One regex rule: an immutable value. New rules get a random UUID as id.
struct VOREL_EXPORT RegexScript {
    QString id;
    QString scriptName;
    QString findRegex;
    QString replaceString;
    bool useReplaceStringAsNotebookKey = false;
    QString notebookCategory = QStringLiteral("character");
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;
    std::optional<qint64> minDepth;
    std::optional<qint64> maxDepth;
    std::optional<QString> group;

    // Reads one stored rule. The texts "id", "scriptName", "findRegex", "replaceString" and
    // "placement" are required; a member of the wrong type fails the read. On failure the reason
    // goes to `error` and nothing is substituted.
    [[nodiscard]] static std::optional<RegexScript> fromJson(const Json& map, QString* error = nullptr);
    // The eleven keys in their fixed order; absent depths and group are written as null.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] RegexScript copyWith(bool newEnabled) const;
    // "RegexScript(id: …, scriptName: …, placement: …, enabled: …)".
    [[nodiscard]] QString toString() const;

    // Applies the rule to one text, skipping it with a log line when its pattern does not compile or
    // its matching hits a limit. With useReplaceStringAsNotebookKey each per-match replacement is
    // passed through `resolveNotebookKey` (when given) before it is inserted.
    [[nodiscard]] QString applyTo(const QString& text,
                                  const std::function<QString(const QString&)>& resolveNotebookKey = {}) const;

    friend bool operator==(const RegexScript&, const RegexScript&) = default;
};

[[nodiscard]] VOREL_EXPORT size_t qHash(const RegexScript& rule, size_t seed = 0);

}  // namespace vorel

template <>
struct std::hash<vorel::RegexScript> {
    size_t operator()(const vorel::RegexScript& rule) const { return vorel::qHash(rule); }
};
