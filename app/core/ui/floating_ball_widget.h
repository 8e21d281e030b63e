#pragma once

#include "core/ui/floating_panel_dialog.h"
#include "core/ui/hold_action.h"
#include "platform/vorel_export.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace vorel {

class PreferenceValueStore;

// The floating creator ball: a translucent circle above every page of the window while creator
// mode is on and the panel is closed. A tap opens the panel (created on the first tap), a drag
// moves it, and holding the mouse still on it for 500 ms, or the entry of its context menu, steps
// its opacity through 1.0, 0.8, 0.6, 0.4, 0.2. Its place and opacity are stored.
//
// At rest the ball keeps clear of the page's controls: it stands at the side edge nearest to where
// it was left, half of it beyond the edge, below the title bars and above the tab bar, and it stays
// at that edge when the window changes size.
class VOREL_EXPORT FloatingBallWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 54;
    static constexpr int kMarkSize = 24;
    static constexpr int kBorderWidth = 5;
    static constexpr int kLongPressMs = HoldAction::kHoldMs;
    static constexpr double kDefaultX = 300.0;
    static constexpr double kDefaultY = 300.0;
    // What the resting ball leaves free at the top (the drag strip and a page's title bar) and at
    // the bottom (the tab bar) of the window.
    static constexpr int kTopClearance = 140;
    static constexpr int kBottomClearance = 90;
    // The x a ball resting at the right edge is stored with: beyond any window, so it comes back
    // at the right edge of a window of any width.
    static constexpr double kRightEdgeX = 100000.0;

    // Lies over `root`, the window content. `preferences` may be null: moves and opacity changes
    // then show but are not stored.
    FloatingBallWidget(PreferenceValueStore* preferences, FloatingPanelDialog::Hooks panelHooks, QWidget* root);
    ~FloatingBallWidget() override;

    [[nodiscard]] QPointF position() const { return m_position; }
    [[nodiscard]] double alpha() const { return m_alpha; }
    [[nodiscard]] FloatingPanelDialog* panel() const { return m_panel; }

    // The index of the opacity step `alpha` counts as: the first within 0.05, else the nearest
    // (the earlier one on a tie).
    [[nodiscard]] static int stepIndex(double alpha);
    // The fill is one step lighter than the border (0.2 at the lightest).
    [[nodiscard]] static double fillOpacity(double alpha);
    // The step after the one `alpha` counts as, round to the first.
    [[nodiscard]] static double nextAlpha(double alpha);

    // Where a ball let go at `at` rests in a window of `window`'s size: at the nearer side edge,
    // half beyond it, its height kept within the clearances.
    [[nodiscard]] static QPointF restingPosition(QPointF at, QSize window);

    // What a tap does: opens the panel (nothing without the application's navigator).
    void openPanel();
    // What a long press does.
    void cycleOpacity();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void followController();
    // Moves the ball to its resting place for the window's size now.
    void rest();
    [[nodiscard]] bool restsAtRightEdge() const;
    void storePosition();
    void place();

    PreferenceValueStore* m_preferences;
    FloatingPanelDialog::Hooks m_panelHooks;
    QPointer<QWidget> m_root;
    QPointer<FloatingPanelDialog> m_panel;
    QPointF m_position{kDefaultX, kDefaultY};
    double m_alpha = 0.3;
    quint64 m_resetActedOn = 0;
    HoldAction* m_opacityAction;
    QPointF m_pressGlobal;
    QPointF m_lastGlobal;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_longPressed = false;
};

}  // namespace vorel
