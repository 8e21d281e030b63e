#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace vorel {

// The header of a block that folds its body in and out (thinking sections, details blocks): an
// arrow, a title and optional trailing parts. A left click asks to fold or unfold; the block
// decides and tells the header its state.
class VOREL_EXPORT FoldHeader final : public QWidget {
    Q_OBJECT
public:
    explicit FoldHeader(QWidget* parent = nullptr);

    [[nodiscard]] QLabel* title() const { return m_title; }
    // Adds a part after the title (a spinner, a done mark).
    void addTrailing(QWidget* part);
    void setExpanded(bool expanded);
    // The colour of the arrow and the title.
    void setAccent(const QColor& color);

signals:
    void toggleRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QHBoxLayout* m_row;
    QLabel* m_arrow;
    QColor m_accent;  // of the arrow; invalid: the theme's
    QLabel* m_title;
    bool m_expanded = false;
    bool m_hasTrailing = false;
};

}  // namespace vorel
