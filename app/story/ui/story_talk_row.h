#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace vorel {

class MarkdownBubbleText;
class SwipeGesture;

// One revealed line of the story reader: narration centred and dimmed, a character's line as a
// bubble under the speaker's name with the avatar beside it (the main character at the right),
// and below it the line's menu (copy, rewrite this line, rewrite from here), which opens and closes
// with an animated height. A tap asks for the menu; dragging the line to the right asks to delete
// it, to the left to edit it (also in its context menu), unless the line is locked.
class VOREL_EXPORT StoryTalkRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuHeight = 48;  // 40 high, 8 from the top
    static constexpr int kAnimationMs = 300;

    // `speaker`: the cast entry of a character's line (unused for narration).
    StoryTalkRow(const Json& talk, const Json& speaker, const QString& key, QWidget* parent = nullptr);

    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] bool isAside() const { return m_aside; }
    [[nodiscard]] bool isMain() const { return m_main; }
    [[nodiscard]] bool isMenuOpen() const { return m_menuOpen; }
    [[nodiscard]] bool isLocked() const { return m_locked; }
    [[nodiscard]] QWidget* menu() const { return m_menu; }
    [[nodiscard]] MarkdownBubbleText* text() const { return m_text; }

    // The width of the list: bubbles take at most that less 80.
    void setListWidth(int width);
    void setMenuOpen(bool open, bool animate);
    // A locked line (being rewritten) cannot be swiped.
    void setLocked(bool locked);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void tapped(const QString& key);
    void copyRequested(const QString& key);
    void rewriteSingleRequested(const QString& key);
    void rewriteFollowingRequested(const QString& key);
    void deleteRequested(const QString& key);
    void editRequested(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* buildMenu();
    void setDragOffset(int dx);
    void setMenuHeight(int height);

    QString m_key;
    bool m_aside;
    bool m_main = false;
    bool m_menuOpen = false;
    bool m_locked = false;
    bool m_pressed = false;
    int m_dx = 0;
    QWidget* m_content;
    MarkdownBubbleText* m_text = nullptr;
    QWidget* m_bubble = nullptr;
    QWidget* m_menu;
    SwipeGesture* m_swipe = nullptr;
    QVariantAnimation* m_menuAnimation = nullptr;
};

}  // namespace vorel
