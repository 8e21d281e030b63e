#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace vorel {

class AppNavigator;

// The page every screen opens to read a text from a QR code (a card link, an API configuration,
// a cloud key, a story link). The desktop has no camera scanner, so the page only says so and is
// left with its back control: it never returns a text.
class VOREL_EXPORT QRScanPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/qr_scan";

    explicit QRScanPage(QWidget* parent = nullptr);

    // Opens the page over whatever is shown, a dialog included, and waits until it is closed; the
    // scanned text, or nullopt when nothing was scanned (always, on the desktop) or there is no
    // navigator.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> scan(AppNavigator* navigator);

private:
    void goBack();

    QPointer<AppNavigator> m_navigator;  // the one that opened the page (else the application's)
};

}  // namespace vorel
