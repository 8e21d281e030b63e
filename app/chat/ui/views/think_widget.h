#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>
#include <optional>

class QLabel;

namespace vorel {

class BusySpinner;
class FoldHeader;

// The thinking section of a reply: a header that folds the plain thinking text in and out,
// with a spinner while the section is still streaming. It starts folded and folds again when
// the closing tag arrives.
class VOREL_EXPORT ThinkWidget final : public QWidget {
    Q_OBJECT
public:
    explicit ThinkWidget(QWidget* parent = nullptr);

    void setInputs(const QString& content, bool isStreaming, std::optional<double> fontSize,
                   std::optional<QColor> textColor);
    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] bool isStreaming() const { return m_streaming; }
    [[nodiscard]] QString bodyText() const;
    [[nodiscard]] QString headerText() const;

    // Sized as the Markdown views beside it are: the width its text takes on its longest line (at
    // most the widest it may be) and the height its lines need at that width. Left to the column
    // it stands in, a wrapped text would get its height for the column's width but a narrower
    // width of its own choosing, and lose its last lines.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return false; }

private:
    void refresh();

    FoldHeader* m_header;
    BusySpinner* m_headerSpinner;
    QLabel* m_doneIcon;
    QWidget* m_body;
    QLabel* m_text;
    BusySpinner* m_bodySpinner;
    QString m_content;
    bool m_streaming = false;
    bool m_expanded = false;
    std::optional<double> m_fontSize;
    std::optional<QColor> m_textColor;
};

}  // namespace vorel
