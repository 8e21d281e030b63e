#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkReply;

namespace vorel {

// The one avatar view of the application: a circular picture from any stored form (portable
// path, plain absolute path, data URL, raw base64, web address), the application icon when the
// text is empty or the picture cannot be had. A data URL or base64 text is decoded once and
// reused while the text stays the same.
class VOREL_EXPORT AvatarWidget final : public QWidget {
    Q_OBJECT
public:
    enum class SourceKind { AppIcon, LocalFile, Base64, Web };
    struct Source {
        SourceKind kind = SourceKind::AppIcon;
        QString path;       // LocalFile: the absolute path
        QByteArray base64;  // Base64: the text to decode
        QUrl url;           // Web
    };

    explicit AvatarWidget(QWidget* parent = nullptr);
    AvatarWidget(const QString& avatar, int size, bool showShadow = false, QWidget* parent = nullptr);

    void setAvatar(const QString& avatar);
    void setAvatarSize(int size);
    void setShowBorder(bool on);
    void setShowShadow(bool on);

    // Where the picture of an avatar text comes from.
    [[nodiscard]] static Source sourceFor(const QString& avatar);
    // The application icon (also the fallback of every failure).
    [[nodiscard]] static QImage appIcon();

    [[nodiscard]] QString avatar() const { return m_avatar; }
    // True while the application icon stands in for the picture.
    [[nodiscard]] bool showsFallback() const { return m_fallback; }
    [[nodiscard]] bool isLoading() const { return m_reply != nullptr; }
    // How often base64 text was decoded (the cache keeps it at one per text).
    [[nodiscard]] int decodeCount() const { return m_decodes; }
    [[nodiscard]] QImage image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void load();
    void showIcon();

    QString m_avatar;
    int m_size = 40;
    bool m_border = false;
    QImage m_image;
    QImage m_scaled;      // m_image covering the circle at the widget's size
    QImage m_scaledFrom;  // the picture m_scaled was made from
    bool m_fallback = true;
    QString m_decodedSource;
    QImage m_decodedImage;
    int m_decodes = 0;
    QPointer<QNetworkReply> m_reply;
    double m_progress = -1;
};

}  // namespace vorel
