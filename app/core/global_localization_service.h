#pragma once

#include "core/app_localizations.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <memory>
#include <mutex>

namespace vorel {

// The localization object for code without a view context; it follows every language change, and
// Qt's own translations follow with it.
class VOREL_EXPORT GlobalLocalizationService {
public:
    static GlobalLocalizationService& instance();

    // The current object; before `initialize` an English one that is not kept.
    [[nodiscard]] std::shared_ptr<const AppLocalizations> current() const;

    // Follows the locale service's changes and builds the object for its current choice.
    [[nodiscard]] QCoro::Task<void> initialize();

    // Drops the object and the subscription (tests and a fresh start-up).
    void reset();

    // "zh" for a chosen "zh" or, with no choice, a Chinese system; "en" otherwise.
    [[nodiscard]] static QString resolveLanguage(const QString& chosenCode);

private:
    GlobalLocalizationService() = default;
    void rebuild(const QString& chosenCode);

    // Written on the UI thread at a language change, read by database workers wording an error.
    mutable std::mutex m_mutex;
    std::shared_ptr<const AppLocalizations> m_current;
    QMetaObject::Connection m_subscription;
};

// `T::current()`: the active localization for code without a view context.
class VOREL_EXPORT T {
public:
    [[nodiscard]] static std::shared_ptr<const AppLocalizations> current() {
        return GlobalLocalizationService::instance().current();
    }
};

}  // namespace vorel
