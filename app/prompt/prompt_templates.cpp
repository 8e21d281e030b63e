/*
 * Picks the text of a prompt by key and language, lets a user override take its place, and fills
 * in its placeholders. Control runs from text() or withOverride(), which choose the template, to
 * one of the eval functions, which insert the values. The chosen language sits in an atomic, while
 * the replaceable clock and language probe share one mutex. clearCache() resets the language
 * alone, so installed hooks stay.
 */
#include "prompt/prompt_templates.h"

#include "core/l10n.h"
#include "prompt/prompt_templates_en.h"
#include "prompt/prompt_templates_zh.h"

#include <QMutex>
#include <QRegularExpression>
#include <atomic>

namespace vorel {

namespace {

constexpr int kNoLanguage = -1;
std::atomic<int> g_language{kNoLanguage};

QMutex g_hooksMutex;
std::function<QDateTime()> g_clock;
std::function<bool()> g_isChinese;

QDateTime nowLocal() {
    QMutexLocker lock(&g_hooksMutex);
    // The clock runs while the lock is held, and QMutex is not recursive, so a clock hook must not
    // call setClock() or read the time through this class.
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

bool uiIsChinese() {
    // The probe is copied out and called after the lock is released, so it may itself use the
    // hooks.
    std::function<bool()> probe;
    {
        QMutexLocker lock(&g_hooksMutex);
        probe = g_isChinese;
    }
    return probe ? probe() : isChineseLocale();
}

// Resolves every section of one kind, left to right, without rescanning what was kept.
QString resolveSections(const QString& tpl, const QRegularExpression& pattern, bool keepWhenTrue,
                        const ValueMap& values) {
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(tpl);
    if (!it.hasNext()) return tpl;
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(tpl).mid(last, m.capturedStart() - last);
        const PromptValue* v = values.find(m.captured(1));
        const bool truthy = v && v->isTruthy();
        // A key absent from values counts as false: its {{#key}} body is dropped and its {{^key}}
        // body is kept.
        if (truthy == keepWhenTrue) out += m.capturedView(2);
        last = m.capturedEnd();
    }
    out += QStringView(tpl).mid(last);
    return out;
}

TextMap withTimeFirst(const TextMap& values) {
    TextMap map = PromptTemplates::getTimeVariables();
    for (const auto& [k, v] : values) map.set(k, v);
    return map;
}

}  // namespace

QString PromptTemplates::eval(const QString& tpl, const TextMap& values) {
    QString out = tpl;
    // Each key runs over the whole text, earlier values included: with a = "{{b}}" followed by b =
    // "1", "{{a}}" ends as "1".
    for (const auto& [key, value] : values) {
        const QString placeholder = QStringLiteral("{{") + key + QStringLiteral("}}");
        out.replace(placeholder, value);
    }
    return out;
}

QString PromptTemplates::evalWithTime(const QString& tpl, const TextMap& values) {
    return eval(tpl, withTimeFirst(values));
}

QString PromptTemplates::evalWithConditions(const QString& tpl, const ValueMap& values) {
    // The lazy body ends at the first closing mark of the same key, so two sections of one key
    // stay separate and the text between them survives.
    static const QRegularExpression positive(QStringLiteral(R"(\{\{#(\w+)\}\}(.*?)\{\{/\1\}\})"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression inverted(QStringLiteral(R"(\{\{\^(\w+)\}\}(.*?)\{\{/\1\}\})"),
                                             QRegularExpression::DotMatchesEverythingOption);
    // Sections are resolved before values go in, so section marks inside a value are not
    // evaluated.
    QString out = resolveSections(tpl, positive, true, values);
    out = resolveSections(out, inverted, false, values);
    for (const auto& [key, value] : values) {
        const QString placeholder = QStringLiteral("{{") + key + QStringLiteral("}}");
        out.replace(placeholder, value.text());
    }
    return out;
}

QString PromptTemplates::evalWithConditionsAndTime(const QString& tpl, const ValueMap& values) {
    ValueMap map;
    for (const auto& [k, v] : getTimeVariables()) map.set(k, v);
    for (const auto& [k, v] : values) map.set(k, v);
    return evalWithConditions(tpl, map);
}

TextMap PromptTemplates::getTimeVariables() { return timeVariablesAt(nowLocal()); }

TextMap PromptTemplates::timeVariablesAt(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return TextMap{{QStringLiteral("year"), QString::number(d.year())},
                   {QStringLiteral("month"), QString::number(d.month())},
                   {QStringLiteral("day"), QString::number(d.day())},
                   {QStringLiteral("hour"), QString::number(tm.hour())},
                   {QStringLiteral("minute"), QString::number(tm.minute())},
                   {QStringLiteral("second"), QString::number(tm.second())}};
}

PromptLanguage PromptTemplates::currentLanguage() {
    // Two threads may both find no language and ask the probe; each then stores its own answer.
    int lang = g_language.load();
    if (lang == kNoLanguage) {
        lang = uiIsChinese() ? int(PromptLanguage::zh) : int(PromptLanguage::en);
        g_language.store(lang);
    }
    return PromptLanguage(lang);
}

void PromptTemplates::clearCache() { g_language.store(kNoLanguage); }

QString PromptTemplates::builtIn(PromptKey key, PromptLanguage language) {
    return language == PromptLanguage::en ? PromptTemplatesEn::text(key) : PromptTemplatesZh::text(key);
}

QString PromptTemplates::text(PromptKey key) { return builtIn(key, currentLanguage()); }

QString PromptTemplates::withOverride(PromptKey key, const CustomPromptMap& overrides) {
    const QString base = text(key);
    if (!isEditablePromptKey(key)) return base;
    const auto it = overrides.constFind(promptKeyName(key));
    if (it == overrides.constEnd()) return base;
    // A built-in "B" and an override "A {{original}}" give "A B". An empty override counts as
    // present and gives an empty text.
    QString out = *it;
    out.replace(PromptTemplates::kOriginalPlaceholder, base);
    return out;
}

QString PromptTemplates::overrideOrBuiltIn(PromptKey key, const CustomPromptMap& overrides) {
    if (!isEditablePromptKey(key)) return text(key);
    const auto it = overrides.constFind(promptKeyName(key));
    return it == overrides.constEnd() ? text(key) : *it;
}

CustomPromptMap PromptTemplates::overridesFromJson(const Json& object) {
    CustomPromptMap map;
    if (!object.is_object()) return map;
    for (const auto& [k, v] : object.items())
        if (v.is_string()) map.insert(toQ(k), toQ(v.get<std::string>()));
    return map;
}

void PromptTemplates::setClock(std::function<QDateTime()> now) {
    QMutexLocker lock(&g_hooksMutex);
    g_clock = std::move(now);
}

void PromptTemplates::setLanguageProbe(std::function<bool()> isChinese) {
    {
        QMutexLocker lock(&g_hooksMutex);
        g_isChinese = std::move(isChinese);
    }
    // Without this, a language chosen through the previous probe would stay in force.
    clearCache();
}

}  // namespace vorel
