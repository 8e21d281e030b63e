#pragma once

#include "platform/vorel_export.h"

#include <QLabel>

namespace vorel {

// A label that keeps its text on one line and, when the line is wider than the label, draws it
// cut with an ellipsis (the whole text in the tooltip) instead of clipped at the edge; its
// minimum width is small, so a long title gives way to the buttons beside it in a narrow window.
// Callers use it as any QLabel: `text()` stays the whole text, `setText` may be called through a
// QLabel pointer, and its text is never read as markup. With word wrap switched on it behaves as
// a plain QLabel.
class VOREL_EXPORT OneLineLabel final : public QLabel {
    Q_OBJECT
public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Whether the text is drawn cut at the label's present width.
    [[nodiscard]] bool isElided() const;

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorel
