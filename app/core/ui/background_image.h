#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace vorel {

// A picture covering its whole area (scaled to fill, cropped, centred) at an opacity: from a
// portable path, a plain path or a web address. A missing file or failed download shows the error
// view; an empty path draws nothing. Web pictures come through the guarded outside fetch (at most
// 20 MB each) and the decoded ones stay in a bounded cache by address for the run.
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
    void setImagePath(const QString& imagePath, double opacity = 1.0);
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QString imagePath() const { return m_path; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setState(State s);
    QCoro::Task<void> load(QString address, quint64 generation);

    QString m_path;
    double m_opacity = 1.0;
    QImage m_image;
    State m_state = State::Empty;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_errorView;
    quint64 m_generation = 0;
    bool m_allowLocal = false;
};

}  // namespace vorel
