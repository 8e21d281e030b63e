#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QWidget>

namespace vorel {

// Plain text wrapped to the widget's width and cut after `maxLines` lines, the last one ending in
// an ellipsis when the text goes on. Its height follows its width. It takes no mouse input, so a
// tap reaches the card or row it sits in.
class VOREL_EXPORT LineClampLabel final : public QWidget {
    Q_OBJECT
public:
    LineClampLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] QString text() const { return m_text; }
    void setColor(const QColor& color);
    // The lines shown at `width`, the last one elided when the text was cut.
    [[nodiscard]] QStringList shownLines(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
    QColor m_color;
};

}  // namespace vorel
