#include "prompt/js_regex.h"

#include <QElapsedTimer>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace vorel {

namespace {

// Backtracking steps one match may take before it is given up (about a tenth of a second).
constexpr uint32_t kMatchLimit = 5'000'000;
// Nesting of backtracking points, and the memory they may use (KiB), for the interpreter.
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr PCRE2_SIZE kHeapLimitKiB = 256 * 1024;
// Machine stack for JIT-compiled matching.
constexpr PCRE2_SIZE kJitStackMin = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;
// A whole replacement over one text gives up after this long.
constexpr qint64 kReplaceBudgetMs = 1500;

// JavaScript's \s: the ASCII white space plus the Unicode spaces, line terminators and BOM.
// Written with \u escapes, the only hexadecimal form the JavaScript-compatible syntax takes.
const QString kJsSpaces =
    QStringLiteral(R"(\t\n\u000b\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff)");

QString pcreErrorText(int code) {
    PCRE2_UCHAR16 buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
    if (n < 0) return QStringLiteral("PCRE2 error %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buf), n);
}

// Runs at the start of every match attempt (the pattern is compiled behind a callout): the match
// limit bounds one attempt, this bounds the attempts of one replacement together.
struct Deadline {
    QElapsedTimer clock;
    uint32_t attempts = 0;
    bool expired = false;
};

int checkDeadline(pcre2_callout_block*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if ((++deadline->attempts & 15u) == 0 && deadline->clock.elapsed() > kReplaceBudgetMs) {
        deadline->expired = true;
        return PCRE2_ERROR_CALLOUT;
    }
    return 0;
}

bool isLimitError(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

}  // namespace

struct JsRegex::Impl {
    pcre2_code* code = nullptr;
    bool jit = false;
    QString error;
    int captures = 0;

    ~Impl() { pcre2_code_free(code); }
};

QString JsRegex::translatePattern(const QString& pattern) {
    // Escapes JavaScript gives a meaning to; any other escaped ASCII letter is the letter itself.
    static const QString kKnownOutside = QStringLiteral("dDwWsSbBnrtfvcxuk");
    static const QString kKnownInside = QStringLiteral("dDwWsSbnrtfvcxu");
    QString out;
    out.reserve(pattern.size() + 16);
    bool inClass = false;
    bool classStart = false;  // just after "[" or "[^"
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar e = pattern[++i];
            classStart = false;
            if (e == QLatin1Char('s')) {
                out += inClass ? kJsSpaces : QStringLiteral("[") + kJsSpaces + QStringLiteral("]");
            } else if (e == QLatin1Char('S') && !inClass) {
                out += QStringLiteral("[^") + kJsSpaces + QStringLiteral("]");
            } else if (e == QLatin1Char('v')) {
                out += QStringLiteral("\\u000b");
            } else if (e.isLetter() && e.unicode() < 128 && !(inClass ? kKnownInside : kKnownOutside).contains(e)) {
                out += e;
            } else {
                out += c;
                out += e;
            }
            continue;
        }
        out += c;
        if (inClass) {
            if (c == QLatin1Char('^') && classStart && pattern[i - 1] == QLatin1Char('[')) continue;
            if (c == QLatin1Char(']')) inClass = false;
            classStart = false;
        } else if (c == QLatin1Char('[')) {
            inClass = true;
            classStart = true;
        }
    }
    return out;
}

JsRegex::JsRegex(const QString& pattern) : d(std::make_unique<Impl>()) {
    const QString translated = translatePattern(pattern);
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cctx, PCRE2_NEWLINE_ANY);
    const uint32_t options =
        PCRE2_MULTILINE | PCRE2_DOTALL | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
    auto compile = [&](const QString& text, int* errorCode) {
        PCRE2_SIZE errorOffset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()), options, errorCode,
                             &errorOffset, cctx);
    };
    // The pattern is checked on its own first: wrapped in a group, a stray ")" would pass.
    int errorCode = 0;
    pcre2_code* plain = compile(translated, &errorCode);
    if (plain) {
        pcre2_code_free(plain);
        // The leading callout runs before every match attempt and enforces the time budget.
        d->code = compile(QStringLiteral("(?C1)(?:") + translated + QLatin1Char(')'), &errorCode);
    }
    pcre2_compile_context_free(cctx);
    if (!d->code) {
        d->error = pcreErrorText(errorCode);
        return;
    }
    uint32_t count = 0;
    pcre2_pattern_info(d->code, PCRE2_INFO_CAPTURECOUNT, &count);
    d->captures = int(count);
    d->jit = pcre2_jit_compile(d->code, PCRE2_JIT_COMPLETE) == 0;
}

JsRegex::~JsRegex() = default;
JsRegex::JsRegex(JsRegex&&) noexcept = default;
JsRegex& JsRegex::operator=(JsRegex&&) noexcept = default;

bool JsRegex::isValid() const { return d->code != nullptr; }
QString JsRegex::errorString() const { return d->error; }
int JsRegex::captureCount() const { return d->captures; }

RegexResult JsRegex::replaceAll(const QString& subject,
                                const std::function<QString(const RegexMatch&)>& replacer) const {
    RegexResult result{subject, {}, false};
    if (!d->code) {
        result.error = d->error;
        return result;
    }
    pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mctx, kMatchLimit);
    pcre2_set_depth_limit(mctx, kDepthLimit);
    pcre2_set_heap_limit(mctx, kHeapLimitKiB);
    if (d->jit) {
        // One stack per thread, reused: creating it costs more than matching a short text.
        struct StackFree {
            void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
        };
        thread_local std::unique_ptr<pcre2_jit_stack, StackFree> jitStack(
            pcre2_jit_stack_create(kJitStackMin, kJitStackMax, nullptr));
        if (jitStack) pcre2_jit_stack_assign(mctx, nullptr, jitStack.get());
    }
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(d->code, nullptr);
    Deadline deadline;
    deadline.clock.start();
    pcre2_set_callout(mctx, checkDeadline, &deadline);

    const auto* units = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const PCRE2_SIZE length = PCRE2_SIZE(subject.size());
    QString out;
    qsizetype copied = 0;  // subject[0, copied) is in `out` already
    PCRE2_SIZE from = 0;   // where the next search starts
    bool changed = false;
    while (from <= length) {
        const int rc = pcre2_match(d->code, units, length, from, 0, md, mctx);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            result.error = deadline.expired ? QStringLiteral("time budget of %1 ms exceeded").arg(kReplaceBudgetMs)
                                            : pcreErrorText(rc);
            result.limitHit = deadline.expired || isLimitError(rc);
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        RegexMatch m;
        m.start = qsizetype(ov[0]);
        m.end = qsizetype(ov[1]);
        m.groups.resize(size_t(d->captures) + 1);
        for (int g = 0; g <= d->captures; ++g) {
            // Groups beyond the highest one that took part are unset (rc counts the set prefix).
            if (g >= rc || ov[2 * g] == PCRE2_UNSET) continue;
            m.groups[size_t(g)] = subject.mid(qsizetype(ov[2 * g]), qsizetype(ov[2 * g + 1] - ov[2 * g]));
        }
        out += QStringView(subject).mid(copied, m.start - copied);
        out += replacer(m);
        copied = m.end;
        changed = true;
        // A \K or a lookahead can end a match before it starts; never move backwards.
        const PCRE2_SIZE end = std::max(ov[1], ov[0]);
        from = end == ov[0] ? end + 1 : end;
        if (deadline.clock.elapsed() > kReplaceBudgetMs) {
            result.error = QStringLiteral("time budget of %1 ms exceeded").arg(kReplaceBudgetMs);
            result.limitHit = true;
            break;
        }
    }
    pcre2_match_data_free(md);
    pcre2_match_context_free(mctx);

    if (!result.ok()) return result;  // the text stays as it was
    if (changed) {
        out += QStringView(subject).mid(copied);
        result.text = out;
    }
    return result;
}

bool usesTemplateExpansion(const QString& replacement) {
    return replacement.contains(QLatin1Char('$')) || replacement.contains(QLatin1String("{{match}}"));
}

QString expandTemplateWithGroups(const QString& tpl, const RegexMatch& match) {
    static const QString kEscaped = QStringLiteral("__ESCAPED_DOLLAR__");
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };

    // 1. The whole match.
    QString s = tpl;
    s.replace(QLatin1String("{{match}}"), match.text());

    // 2. Protect escaped references "\$12".
    QString protectedText;
    protectedText.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 2 < s.size() && s[i + 1] == QLatin1Char('$') && isDigit(s[i + 2])) {
            protectedText += kEscaped;
            i += 1;  // the digits follow unchanged
            continue;
        }
        protectedText += s[i];
    }

    // 3. "$n" with the whole run of digits.
    QString expanded;
    expanded.reserve(protectedText.size());
    for (qsizetype i = 0; i < protectedText.size(); ++i) {
        if (protectedText[i] == QLatin1Char('$') && i + 1 < protectedText.size() && isDigit(protectedText[i + 1])) {
            qsizetype j = i + 1;
            while (j < protectedText.size() && isDigit(protectedText[j])) ++j;
            bool ok = false;
            const qlonglong n = QStringView(protectedText).mid(i + 1, j - i - 1).toLongLong(&ok);
            if (ok && n >= 0 && n <= match.groupCount() && match.groups[size_t(n)])
                expanded += *match.groups[size_t(n)];
            i = j - 1;
            continue;
        }
        expanded += protectedText[i];
    }

    // 4. Restore the escaped references, backslash included.
    QString out;
    out.reserve(expanded.size());
    for (qsizetype i = 0; i < expanded.size(); ++i) {
        if (QStringView(expanded).mid(i).startsWith(kEscaped) && i + kEscaped.size() < expanded.size() &&
            isDigit(expanded[i + kEscaped.size()])) {
            out += QLatin1String("\\$");
            i += kEscaped.size() - 1;
            continue;
        }
        out += expanded[i];
    }
    return out;
}

RegexResult applySingleRegex(const QString& text, const QString& pattern, const QString& replacement) {
    const JsRegex re(pattern);
    if (!re.isValid()) return RegexResult{text, re.errorString(), false};
    if (usesTemplateExpansion(replacement))
        return re.replaceAll(text, [&](const RegexMatch& m) { return expandTemplateWithGroups(replacement, m); });
    return re.replaceAll(text, [&](const RegexMatch&) { return replacement; });
}

}  // namespace vorel
