#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QList>
#include <QListView>
#include <QString>
#include <functional>
#include <optional>

class QAbstractListModel;

namespace vorel {

// What one prompt card shows: a bold title, a wrapped row of coloured tags, optional leading drag
// handle and checkbox, optional trailing switch, expand arrow and drag handle, and the whole content
// under a divider while expanded.
struct PromptCard {
    struct Tag {
        QString text;
        QColor color;
        enum class Icon { none, check, dot, bar } icon = Icon::none;
        int action = -1;  // what a click on it means to the owner; -1: the click goes to the row
    };
    QString title;
    QList<Tag> tags;
    bool leadingHandle = false;
    std::optional<bool> checkbox;
    std::optional<bool> toggle;
    bool arrow = false;
    bool trailingHandle = false;
    bool expanded = false;
    QString content;
};

// A list of prompt cards painted from what the owner says each row shows (thousands of rows stay
// cheap). Clicks on a part of a card become signals; pressing a drag handle and moving reorders:
// the owner receives the dragged row and the gap it was dropped in (counted before the row is
// taken out) and decides what moves.
class VOREL_EXPORT PromptCardView final : public QListView {
    Q_OBJECT
public:
    using CardSource = std::function<PromptCard(int row)>;

    explicit PromptCardView(CardSource source, QWidget* parent = nullptr);
    ~PromptCardView() override;

    // Shows `rows` cards, all read again from the source.
    void setRowCount(int rows);
    [[nodiscard]] int rowCount() const;
    // Reads every card again (sizes included), keeping the scroll position.
    void refreshRows();
    [[nodiscard]] PromptCard card(int row) const { return m_source(row); }

    enum class Part { none, body, tag, checkbox, toggle, arrow, handle };
    struct Hit {
        int row = -1;
        Part part = Part::none;
        int action = -1;  // of the tag hit
    };
    [[nodiscard]] Hit hitTest(QPoint viewportPos) const;
    // Where the parts of a row lie, in viewport coordinates (for tests and the hit test).
    [[nodiscard]] QRect partRect(int row, Part part, int tag = 0) const;

    // The horizontal drag of a swipe on `row` (0: none), drawn as the card sliding over its action.
    void setSwipeOffset(int row, int dx);

Q_SIGNALS:
    void rowClicked(int row);
    void tagClicked(int row, int action);
    void checkboxClicked(int row);
    void toggleClicked(int row);
    void reorderRequested(int row, int gap);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class PromptCardDelegate;
    [[nodiscard]] int gapAt(QPoint viewportPos) const;

    CardSource m_source;
    QAbstractListModel* m_model;
    std::optional<QPoint> m_pressPos;
    Hit m_pressHit;
    int m_dragRow = -1;
    int m_dropGap = -1;
    int m_swipeRow = -1;
    int m_swipeDx = 0;
};

}  // namespace vorel
