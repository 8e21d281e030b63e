#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace vorel {

// The title bar of the chat's secondary pages (history, search, share preview): a back button that
// leaves the page through the navigator, the title, and the page's own buttons at the right end.
class VOREL_EXPORT PageAppBar final : public QWidget {
    Q_OBJECT
public:
    explicit PageAppBar(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Puts `widget` at the right end, after the ones added before.
    void addTrailing(QWidget* widget);
    // Puts `widget` in place of the title (a search field), taking the free width.
    void setCentre(QWidget* widget);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* backButton() const { return m_back; }

    // A flat icon button of the bar with its tooltip.
    [[nodiscard]] static QToolButton* iconButton(QWidget* parent, const char* objectName, const QIcon& icon,
                                                 const QString& toolTip);

signals:
    // The back button was pressed; without a receiver the navigator's top page is popped.
    void backRequested();

private:
    QHBoxLayout* m_row;
    QToolButton* m_back;
    QLabel* m_title;
};

}  // namespace vorel
