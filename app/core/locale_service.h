#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// The chosen UI language: none (follow the system) or "en" / "zh". The choice is kept with the
// preferences, which sit above this layer: the composition root hands the stored choice to
// initialize() and passes each later change on to setLocale(). `localeChanged` carries the chosen
// language code, empty for "follow the system"; listeners get only changes made after they
// connected.
class VOREL_EXPORT LocaleService : public QObject {
    Q_OBJECT
public:
    static LocaleService& instance();

    // The chosen language code, nullopt when the system decides.
    [[nodiscard]] std::optional<QString> currentLocale() const { return m_current; }

    // Takes the stored choice ("system", "en", "zh"; empty for none) and broadcasts it.
    [[nodiscard]] QCoro::Task<void> initialize(QString storedChoice);
    // "system", "en" or "zh": broadcasts it and clears the prompt-template caches.
    [[nodiscard]] QCoro::Task<void> setLocale(QString code);

    // "en" or "zh": the supported language that matches the platform's preferred locale, else "en".
    [[nodiscard]] static QString getSystemLocale();
    // The platform's preferred locale name ("zh_TW"); replaceable so the system language can be set.
    [[nodiscard]] static QString systemLocaleName();
    static void setSystemLocaleOverride(std::optional<QString> localeName);

    // The language code alone ("zh_Hans_CN" gives "zh"), deprecated codes replaced ("iw" gives "he").
    [[nodiscard]] static QString languageCode(const QString& localeName);

    // Code that caches texts built in one language (the prompt templates) registers a reset here;
    // every language change runs them.
    static void addLanguageCacheReset(std::function<void()> reset);

    // Forgets the chosen locale (tests and a fresh start-up).
    void reset() { m_current.reset(); }

Q_SIGNALS:
    void localeChanged(const QString& languageCode);

private:
    LocaleService() = default;
    std::optional<QString> m_current;
};

}  // namespace vorel
