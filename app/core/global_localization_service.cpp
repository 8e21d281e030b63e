#include "core/global_localization_service.h"

#include "core/app_localizations_en.h"
#include "core/locale_service.h"
#include "core/qt_translations.h"

namespace vorel {

GlobalLocalizationService& GlobalLocalizationService::instance() {
    // Never destroyed: the database workers are not joined at exit (their table is never destroyed
    // either), and a job still running after main returns words its errors through this service.
    static auto* service = new GlobalLocalizationService();
    return *service;
}

std::shared_ptr<const AppLocalizations> GlobalLocalizationService::current() const {
    {
        const std::lock_guard lock(m_mutex);
        if (m_current) return m_current;
    }
    return std::make_shared<AppLocalizationsEn>();
}

QString GlobalLocalizationService::resolveLanguage(const QString& chosenCode) {
    const QString code =
        chosenCode.isEmpty() ? LocaleService::getSystemLocale() : LocaleService::languageCode(chosenCode);
    return code == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
}

void GlobalLocalizationService::rebuild(const QString& chosenCode) {
    const QString language = resolveLanguage(chosenCode);
    std::shared_ptr<const AppLocalizations> next = AppLocalizations::lookup(language);
    {
        const std::lock_guard lock(m_mutex);
        m_current = std::move(next);
    }
    // Qt's own texts (file dialogs, standard buttons) follow the interface language too.
    QtTranslations::follow(language);
}

QCoro::Task<void> GlobalLocalizationService::initialize() {
    QObject::disconnect(m_subscription);
    m_subscription = QObject::connect(&LocaleService::instance(), &LocaleService::localeChanged,
                                      &LocaleService::instance(), [this](const QString& code) { rebuild(code); });
    rebuild(LocaleService::instance().currentLocale().value_or(QString()));
    co_return;
}

void GlobalLocalizationService::reset() {
    QObject::disconnect(m_subscription);
    QtTranslations::follow(QString());
    const std::lock_guard lock(m_mutex);
    m_current.reset();
}

}  // namespace vorel
