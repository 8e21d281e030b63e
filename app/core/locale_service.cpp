/*
 * Keeps the chosen interface language in one shared object and works out a supported language from
 * the platform's locale. A choice of "system" is held as no value at all, and the signal then
 * carries an empty string. Both ways of setting the choice store it before they emit, so a
 * listener that reads it back sees the new one. The override and the list of cache resets are
 * static, shared by the whole process.
 */
#include "core/locale_service.h"

#include "platform/log.h"

#include <QLocale>
#include <stdexcept>
#include <vector>

namespace vorel {

namespace {
std::optional<QString>& systemOverride() {
    static std::optional<QString> value;
    return value;
}

std::vector<std::function<void()>>& cacheResets() {
    static std::vector<std::function<void()>> resets;
    return resets;
}

}  // namespace

// Never deleted, so its destructor does not run at exit.
LocaleService& LocaleService::instance() {
    static LocaleService* service = new LocaleService();
    return *service;
}

QString LocaleService::languageCode(const QString& localeName) {
    // Cut and lower-cased before the lookup, because the table's keys are bare lower-case codes:
    // "IW_IL" becomes "iw", then "he".
    QString code = localeName.section(QRegularExpression(QStringLiteral("[_\\-.@]")), 0, 0).toLower();
    static const QHash<QString, QString> deprecated{
        {QStringLiteral("in"), QStringLiteral("id")},   {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")},   {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},   {QStringLiteral("aam"), QStringLiteral("aas")},
        {QStringLiteral("adp"), QStringLiteral("dz")},  {QStringLiteral("aue"), QStringLiteral("ktz")},
        {QStringLiteral("ayx"), QStringLiteral("nun")}, {QStringLiteral("bjd"), QStringLiteral("drl")},
        {QStringLiteral("ccq"), QStringLiteral("rki")}, {QStringLiteral("cjr"), QStringLiteral("mom")},
        {QStringLiteral("cka"), QStringLiteral("cmr")}, {QStringLiteral("cmk"), QStringLiteral("xch")},
        {QStringLiteral("drh"), QStringLiteral("khk")}, {QStringLiteral("drw"), QStringLiteral("prs")},
        {QStringLiteral("gav"), QStringLiteral("dev")}, {QStringLiteral("hrr"), QStringLiteral("jal")},
        {QStringLiteral("ibi"), QStringLiteral("opa")}, {QStringLiteral("kgh"), QStringLiteral("kml")},
        {QStringLiteral("lcq"), QStringLiteral("ppr")}, {QStringLiteral("mst"), QStringLiteral("mry")},
        {QStringLiteral("myt"), QStringLiteral("mry")}, {QStringLiteral("sca"), QStringLiteral("hle")},
        {QStringLiteral("tie"), QStringLiteral("ras")}, {QStringLiteral("tkk"), QStringLiteral("twm")},
        {QStringLiteral("tlw"), QStringLiteral("weo")}, {QStringLiteral("tnf"), QStringLiteral("prs")},
        {QStringLiteral("ybd"), QStringLiteral("rki")}, {QStringLiteral("yma"), QStringLiteral("lrr")},
    };
    // A code without an entry, an empty one included, comes back as it is.
    return deprecated.value(code, code);
}

QString LocaleService::systemLocaleName() {
    if (systemOverride()) return *systemOverride();
    return QLocale::system().name();
}

// Passing nullopt hands the decision back to QLocale.
void LocaleService::setSystemLocaleOverride(std::optional<QString> localeName) {
    systemOverride() = std::move(localeName);
}

QString LocaleService::getSystemLocale() {
    // "zh_TW" gives "zh"; "fr_FR" gives "en".
    return languageCode(systemLocaleName()) == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
}

// Entries are never removed, so whatever a reset captures must outlive every later language
// change.
void LocaleService::addLanguageCacheReset(std::function<void()> reset) { cacheResets().push_back(std::move(reset)); }

// Unlike setLocale(), this runs no cache resets.
QCoro::Task<void> LocaleService::initialize(QString storedChoice) {
    if (storedChoice.isEmpty() || storedChoice == QLatin1String("system")) {
        m_current.reset();
    } else {
        m_current = storedChoice;
    }
    Q_EMIT localeChanged(m_current.value_or(QString()));
    co_return;
}

QCoro::Task<void> LocaleService::setLocale(QString code) {
    if (code == QLatin1String("system")) {
        m_current.reset();
    } else {
        m_current = code;
    }
    Q_EMIT localeChanged(m_current.value_or(QString()));
    // A reset must not register another one: growing the vector could invalidate this loop's
    // iterators.
    for (const auto& reset : cacheResets()) reset();
    co_return;
}

}  // namespace vorel
