#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

namespace vorel {

// The full-screen error view shown in place of a view that failed to build, or of the whole
// application when start-up failed. Texts follow the active UI language.
class VOREL_EXPORT ErrorViewWidget final : public QWidget {
    Q_OBJECT
public:
    // Without `onRetry`, Retry leaves the home route "/" as the navigator's only page.
    ErrorViewWidget(QString error, QString stackTrace, std::function<void()> onRetry = {}, QWidget* parent = nullptr);

    // The text that Copy puts on the clipboard and Send report mails.
    [[nodiscard]] static QString reportText(const QString& error, const QString& stackTrace);
    // The "mailto:" address of a report to `address`, subject and body encoded as URI components.
    [[nodiscard]] static QUrl reportMailUrl(const QString& address, const QString& error, const QString& stackTrace);
    // The support address ("support_email" in the preferences, else the built-in one).
    [[nodiscard]] static QString supportAddress();

private:
    void retry();
    void copyReport();
    QCoro::Task<void> sendReport();

    QString m_error;
    QString m_stackTrace;
    std::function<void()> m_onRetry;
};

}  // namespace vorel
