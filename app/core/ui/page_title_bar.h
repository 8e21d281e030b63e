#pragma once

#include "core/ui/painted_icon.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace vorel {

// The title row of a full page: a leading button that leaves the page (it pops the navigator the
// page lives in), the bold title, and the page's own buttons at the end.
class VOREL_EXPORT PageTitleBar final : public QWidget {
    Q_OBJECT
public:
    PageTitleBar(const QString& title, const char* leaveName, PaintedIcon leaveIcon, const QString& leaveTip,
                 QWidget* parent);

    [[nodiscard]] QToolButton* leaveButton() const { return m_leave; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QHBoxLayout* row() const { return m_row; }

    // Appended at the end of the row.
    QToolButton* addIconButton(const char* name, PaintedIcon icon, const QString& tip);
    QPushButton* addTextButton(const char* name, const QString& text);

    // An icon button as the bars of the pages show them.
    [[nodiscard]] static QToolButton* iconButton(QWidget* parent, const char* name, PaintedIcon icon,
                                                 const QString& tip);

private:
    QHBoxLayout* m_row;
    QToolButton* m_leave;
    QLabel* m_title;
};

}  // namespace vorel
