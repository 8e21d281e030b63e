#pragma once

#include "core/vorel_export.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace vorel {

class ToastWidget;

// Shows toast bars floating above the bottom edge of a host widget (the application root), one at
// a time: a new bar replaces the visible one at once.
class VOREL_EXPORT ToastMessenger final : public QObject {
    Q_OBJECT
public:
    explicit ToastMessenger(QWidget* host);
    ~ToastMessenger() override;

    // Takes ownership of `toast`; `durationMs` <= 0 keeps it until it is hidden.
    void show(ToastWidget* toast, int durationMs);
    void hideCurrent();
    [[nodiscard]] ToastWidget* current() const;
    [[nodiscard]] QWidget* host() const { return m_host; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> m_host;
    QPointer<ToastWidget> m_current;
    QTimer m_timer;
};

}  // namespace vorel
