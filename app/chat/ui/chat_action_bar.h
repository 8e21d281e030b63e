#pragma once

#include "platform/vorel_export.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QToolButton;

namespace vorel {

enum class PaintedIcon;

// The right end of the chat page's app bar: the strip of pinned action buttons and the more menu.
// The strip keeps the row's fixed order, is at most the window's width less 96 pixels, starts at
// its right end and scrolls sideways (the wheel too). The menu is built anew at each opening from
// the state of that moment: "Abort Request" while a request runs, the show/hide entry, then every
// offered action with a star that pins or unpins it without running the action.
class VOREL_EXPORT ChatActionBar final : public QWidget {
    Q_OBJECT
public:
    struct State {
        QStringList pins;
        bool showTopIcons = true;
        bool requesting = false;
        bool autoSpeech = false;
        // Whether an action is offered for the chat now (its condition and its page).
        std::function<bool(const QString& id)> offered;
    };

    explicit ChatActionBar(QWidget* parent = nullptr);

    void setState(State state);
    [[nodiscard]] const State& state() const { return m_state; }

    // The ids of the strip's buttons, left to right.
    [[nodiscard]] QStringList buttonIds() const;
    [[nodiscard]] QToolButton* button(const QString& id) const;
    [[nodiscard]] QScrollArea* strip() const { return m_strip; }
    [[nodiscard]] QToolButton* moreButton() const { return m_more; }
    // A fresh menu of the current state (the caller owns it). Each row is a QWidgetAction whose
    // data is its id; its widget holds the title label and, for actions, the star button
    // ("pinStar"), checked while the id is pinned. Rows taller together than `maxHeight` (when
    // above 0) sit instead in one scrolling column ("chatMoreMenuScroll"), the menu's one entry.
    [[nodiscard]] QMenu* buildMenu(QWidget* parent, int maxHeight = 0);
    // Sizes the strip to the window's width (the page calls it when the window changes size).
    void fitStrip();
    // The menu shown by the more button, while it is open.
    [[nodiscard]] QMenu* openMenu() const { return m_openMenu; }

signals:
    // A button or a menu row was chosen.
    void actionChosen(const QString& id);
    // A row's star was tapped.
    void pinToggled(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildStrip();
    void showMenu();
    // One row of the more menu: its icon, title and, for an action, its pin star.
    QWidget* menuRow(QMenu* menu, const QString& id, PaintedIcon icon, const QString& title, bool withStar);

    State m_state;
    QScrollArea* m_strip = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QToolButton* m_more = nullptr;
    QMenu* m_openMenu = nullptr;
    QStringList m_shownIds;
};

}  // namespace vorel
