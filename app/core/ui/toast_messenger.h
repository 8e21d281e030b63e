#pragma once

#include "core/toast_utils.h"
#include "platform/vorel_export.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace vorel {

class ToastWidget;

// Shows toast bars floating above the bottom edge of a host widget (the application root), one at
// a time: a new bar replaces the visible one at once. As the presenter of ToastUtils it turns each
// toast into its bar.
class VOREL_EXPORT ToastMessenger final : public QObject, public ToastPresenter {
    Q_OBJECT
public:
    explicit ToastMessenger(QWidget* host);
    ~ToastMessenger() override;

    // A widget with this property set to true that lies along the host's bottom edge (a tab bar)
    // is never covered: bars float above it.
    static constexpr const char* kKeepsToastsAbove = "keepsToastsAbove";

    // --- ToastPresenter ---
    void present(const Toast& toast) override;

    // Takes ownership of `toast`; `durationMs` <= 0 keeps it until it is hidden.
    void show(ToastWidget* toast, int durationMs);
    void hideCurrent() override;
    [[nodiscard]] ToastWidget* current() const;
    // Whether the visible bar goes by itself when its time is up (an error bar stays until closed).
    [[nodiscard]] bool hidesCurrentByItself() const;
    [[nodiscard]] QWidget* host() const { return m_host; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    [[nodiscard]] QWidget* surfaceFor() const;

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_surface;  // a modal window over the host that a bar was shown on
    QPointer<ToastWidget> m_current;
    QList<QPointer<QWidget>> m_bottomBars;  // watched: a bar that moves or shows moves the toast
    QTimer m_timer;
};

}  // namespace vorel
