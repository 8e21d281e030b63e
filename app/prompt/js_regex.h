#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorel {

// One match of a user regex: the whole matched text and each capture group, absent when the group
// did not take part. groups[0] is the whole match; groups.size() is the pattern's group count + 1.
struct RegexMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    std::vector<std::optional<QString>> groups;

    [[nodiscard]] QString text() const { return groups.empty() || !groups[0] ? QString() : *groups[0]; }
    [[nodiscard]] int groupCount() const { return int(groups.size()) - 1; }
};

// The result of running a user rule: the new text, or why the rule could not run (a pattern that
// does not compile, or a match that hit the engine's limits). On failure `text` is the input.
struct RegexResult {
    QString text;
    QString error;
    bool limitHit = false;

    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

// A user-written regular expression with JavaScript semantics (case-sensitive, multi-line, dot-all,
// UTF-16 code units, no Unicode mode), run by PCRE2 on the 16-bit library.
//
// Users paste patterns from anywhere, and a pattern with nested quantifiers can backtrack for
// hours. Every match therefore runs under match, depth and heap limits, and a whole replacement
// under a time budget; a rule that reaches one fails with limitHit instead of freezing the UI.
class VOREL_EXPORT JsRegex final {
public:
    explicit JsRegex(const QString& pattern);
    ~JsRegex();
    JsRegex(JsRegex&&) noexcept;
    JsRegex& operator=(JsRegex&&) noexcept;
    JsRegex(const JsRegex&) = delete;
    JsRegex& operator=(const JsRegex&) = delete;

    [[nodiscard]] bool isValid() const;
    // The compiler's message for an invalid pattern.
    [[nodiscard]] QString errorString() const;
    [[nodiscard]] int captureCount() const;

    // Replaces every match, left to right without overlap, by what `replacer` returns. After an
    // empty match the search goes on one code unit further, as JavaScript's global replace does.
    [[nodiscard]] RegexResult replaceAll(const QString& subject,
                                         const std::function<QString(const RegexMatch&)>& replacer) const;

    // The pattern as PCRE2 compiles it: JavaScript escapes PCRE2 reads differently are rewritten
    // ("\s" is JavaScript's white space, "\v" a vertical tab, unknown letter escapes the letter).
    [[nodiscard]] static QString translatePattern(const QString& pattern);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Applies one rule's pattern and replacement to a text. A replacement that holds "$" or "{{match}}"
// is expanded per match with expandTemplateWithGroups; any other replacement is inserted literally.
[[nodiscard]] VOREL_EXPORT RegexResult applySingleRegex(const QString& text, const QString& pattern,
                                                        const QString& replacement);

// The replacement for one match: "{{match}}" becomes the matched text, then "$n" (the whole digit
// run) group n or nothing, while an escaped "\$n" stays as it is, backslash included.
[[nodiscard]] VOREL_EXPORT QString expandTemplateWithGroups(const QString& tpl, const RegexMatch& match);

// Whether a replacement needs expandTemplateWithGroups.
[[nodiscard]] VOREL_EXPORT bool usesTemplateExpansion(const QString& replacement);

}  // namespace vorel
