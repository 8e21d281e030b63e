#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace vorel {

// Plain text wrapped to the widget's width in at most `maxLines` lines, the last one cut with an
// ellipsis when the text goes on; 0 lines shows the whole text. Its height follows its width.
class VOREL_EXPORT ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, int maxLines = 0, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] int maxLines() const { return m_maxLines; }
    void setMaxLines(int lines);
    // Whether the text as last laid out did not fit in the lines allowed.
    [[nodiscard]] bool isElided() const { return m_elided; }
    // A link: underlined in the theme's primary colour, with a hand cursor, and `clicked` on a tap.
    void setLink(bool link);
    // The colour of plain (non-link) text; the palette's text colour when unset.
    void setColor(const QColor& color);
    // Where each line lies across the width (left unless set).
    void setHorizontalAlignment(Qt::Alignment alignment);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The lines shown at `width` (the last one already ellipsised) and whether text was left over.
    [[nodiscard]] QStringList linesFor(int width, bool* elided) const;

    QString m_text;
    int m_maxLines;
    bool m_elided = false;
    bool m_link = false;
    bool m_pressed = false;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

}  // namespace vorel
