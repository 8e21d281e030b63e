#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace vorel {

class AppNavigator;

// The page every screen opens to read a text from a QR code (a card link, an API configuration,
// a cloud key, a story link). The desktop has no camera, so the page reads the code from a picture:
// one the person picks from a file, or one on the clipboard (the paste key works too). The first
// code found closes the page with its text, which goes wherever a camera's result would; a picture
// without a code says so and the page stays. The back control leaves without a text.
class VOREL_EXPORT QRScanPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/qr_scan";

    explicit QRScanPage(QWidget* parent = nullptr);

    // Opens the page over whatever is shown, a dialog included, and waits until it is closed; the
    // text read, or nullopt when the person left without one or there is no navigator.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> scan(AppNavigator* navigator);

    // What the page says under its buttons (empty until a picture was tried).
    [[nodiscard]] QString notice() const;
    [[nodiscard]] bool isReading() const { return m_reading; }

    // The person's two ways to a picture.
    void choosePicture();
    void pastePicture();

Q_SIGNALS:
    // A picture was read and gave no text (the notice says why).
    void readFailed();

private:
    [[nodiscard]] QCoro::Task<void> readFromFile();
    [[nodiscard]] QCoro::Task<void> readFromClipboard();
    [[nodiscard]] QCoro::Task<void> readPicture(QImage picture);
    void setReading(bool reading);
    void say(const QString& text);
    void goBack();
    void finish(const QString& text);

    QPointer<AppNavigator> m_navigator;  // the one that opened the page (else the application's)
    QPushButton* m_choose;
    QPushButton* m_paste;
    QLabel* m_notice;
    bool m_reading = false;
};

}  // namespace vorel
