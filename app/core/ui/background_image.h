#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace vorel {

// A picture covering its whole area (scaled to fill, cropped, centred) at an opacity: from a
// portable path, a plain path or a web address. A missing file or failed download shows the error
// view; an empty path draws nothing. Web pictures come through the shared web picture loader
// (guarded fetch, size and time caps, memory and disk caches). The picture is scaled for the
// widget's size once and painted from that copy, so moving the widget costs no scaling.
class VOREL_EXPORT BackgroundImage final : public QWidget {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Shown, Error };
    explicit BackgroundImage(QWidget* parent = nullptr);

    // `placeholder` and `errorView` are optional; the layer takes them over.
    void setViews(QWidget* placeholder, QWidget* errorView);
    // A web address the person typed in may be on this machine or the local network; addresses
    // from anywhere else may not. Off by default; takes effect with the next address.
    void setAllowLocalAddresses(bool allow) { m_allowLocal = allow; }
    // Configured endpoints whose addresses may be local; takes effect with the next address.
    void setTrustedOrigins(QList<QUrl> origins) { m_trustedOrigins = std::move(origins); }
    // Web addresses only: any other path shows the error view and nothing is read. Off by default.
    void setWebOnly(bool webOnly) { m_webOnly = webOnly; }
    // Above 0: a larger web picture is decoded to fit within this many pixels each way (a small
    // view then costs little to decode and keep). Takes effect with the next address.
    void setMaxDecodedSide(int pixels) { m_maxSide = pixels; }
    void setImagePath(const QString& imagePath, double opacity = 1.0);
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QString imagePath() const { return m_path; }
    // The whole picture while it is shown, else a null image.
    [[nodiscard]] QImage image() const { return m_image; }

Q_SIGNALS:
    void stateChanged(vorel::BackgroundImage::State state);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setState(State s);
    QCoro::Task<void> load(QString address, quint64 generation);

    QString m_path;
    double m_opacity = 1.0;
    QImage m_image;
    QImage m_scaled;  // m_image covering the widget at its device pixel ratio
    State m_state = State::Empty;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_errorView;
    quint64 m_generation = 0;
    bool m_allowLocal = false;
    bool m_webOnly = false;
    int m_maxSide = 0;
    QList<QUrl> m_trustedOrigins;
};

}  // namespace vorel
