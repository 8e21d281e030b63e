#pragma once

#include "platform/vorel_export.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QNetworkReply;

namespace vorel {

// A picture covering its whole area (scaled to fill, cropped, centred) at an opacity: from a
// portable path, a plain path or a web address. A missing file or failed download shows the error
// view; an empty path draws nothing.
class VOREL_EXPORT BackgroundImage final : public QWidget {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Shown, Error };
    explicit BackgroundImage(QWidget* parent = nullptr);

    // `placeholder` and `errorView` are optional; the layer takes them over.
    void setViews(QWidget* placeholder, QWidget* errorView);
    void setImagePath(const QString& imagePath, double opacity = 1.0);
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QString imagePath() const { return m_path; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setState(State s);

    QString m_path;
    double m_opacity = 1.0;
    QImage m_image;
    State m_state = State::Empty;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_errorView;
    QPointer<QNetworkReply> m_reply;
};

}  // namespace vorel
