#pragma once

#include "core/ui/app_navigator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace vorel {

// The second click of a double click whose first click closed an editor or a page (its Save, its
// ←) lands on whatever lay beneath that button once it is gone: the window's close button, another
// page's add button. Nobody aimed at it. A press in the window within a double click's time of the
// press that closed a dialog or a page of the window goes nowhere, nor does its release.
//
// The time is the person's: the events' own time stamps, the clock by which the window system and
// Qt tell a double click from two clicks. A clock read when the application handles the second
// press would count the time the first one's work took (the editor's save, the page beneath drawn
// again) and let the tail through on a busy machine; it would also keep a click aimed later away
// when the editor closed only after a slow save.
class DoubleClickTail final : public QObject, public NavigatorObserver {
public:
    // Watches the presses of the whole application (the editors are windows of their own) and
    // guards `root`'s window.
    explicit DoubleClickTail(QWidget* root);
    ~DoubleClickTail() override;
    DoubleClickTail(const DoubleClickTail&) = delete;
    DoubleClickTail& operator=(const DoubleClickTail&) = delete;

    void didPop(const Route& route, const Route* previous) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool inGuardedWindow(QObject* watched) const;

    QPointer<QWidget> m_root;
    std::optional<qint64> m_lastPress;  // the time stamp of the latest press anywhere
    std::optional<qint64> m_closedBy;   // the press that was the latest when a dialog or page closed
    bool m_swallowing = false;          // a press went nowhere; so do its double click and release
};

}  // namespace vorel
