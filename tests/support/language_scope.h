#pragma once

#include "core/global_localization_service.h"
#include "core/locale_service.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel::test {

// The language a test shows its texts in while it lasts, on an English system; when it ends the
// language services are as at a fresh start again, whatever the test did or where it failed.
class LanguageScope {
public:
    explicit LanguageScope(const char* code) {
        LocaleService::setSystemLocaleOverride(QStringLiteral("en_US"));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        use(code);
    }
    ~LanguageScope() {
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        LocaleService::setSystemLocaleOverride(std::nullopt);
    }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

    void use(const char* code) { QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code))); }
};

}  // namespace vorel::test
