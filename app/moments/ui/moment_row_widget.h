#pragma once

#include "core/json.h"
#include "core/ui/web_picture_loader.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vorel {

class AvatarWidget;
class MarkdownBubbleText;
class MomentImageGrid;
class MomentsFeedActions;
class SwipeGesture;
class TextareaWithFullScreen;

// What every row of one feed shares.
struct MomentRowContext {
    QString roleAvatar;
    QString typingName;  // the role's name in the typing line ("AI" when it has none)
    WebPictureLoader::Options pictures;
    MomentsFeedActions* actions = nullptr;
};

// One moment of the feed: the role's avatar, the text as Markdown, the pictures, the time with the
// like and comment buttons, the likes and comments with the role's typing line, and the comment
// box while it is open. Dragging the row sideways (or its context menu) deletes or edits the
// moment. A changed moment updates the row in place, so an open comment box keeps its focus.
class VOREL_EXPORT MomentRowWidget final : public QWidget {
    Q_OBJECT
public:
    MomentRowWidget(const Json& moment, const MomentRowContext& context, QWidget* parent = nullptr);

    [[nodiscard]] QString momentId() const { return m_id; }
    [[nodiscard]] const Json& moment() const { return m_moment; }
    void setMoment(const Json& moment);
    void setCommenting(bool open, const QString& text);
    void setCommentText(const QString& text);
    void setTyping(bool typing);
    // The width the row is laid out at.
    void setRowWidth(int width);
    // How far the row is dragged sideways (0: at rest).
    void setSwipeOffset(int dx);

    // "MM-dd HH:mm" of an ISO-8601 time in local time; the text itself when it does not parse.
    [[nodiscard]] static QString formatMomentTime(const QString& timestamp);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

    // The parts, for the screen's tests.
    [[nodiscard]] MarkdownBubbleText* text() const { return m_text; }
    [[nodiscard]] MomentImageGrid* imageGrid() const { return m_grid; }
    [[nodiscard]] QLabel* timeLabel() const { return m_time; }
    [[nodiscard]] QPushButton* likeButton() const { return m_like; }
    [[nodiscard]] QPushButton* commentButton() const { return m_comment; }
    [[nodiscard]] QWidget* interactionArea() const { return m_interaction; }
    [[nodiscard]] QWidget* commentInput() const { return m_input; }
    [[nodiscard]] TextareaWithFullScreen* commentField() const { return m_field; }
    [[nodiscard]] SwipeGesture* swipe() const { return m_swipe; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildInput();
    void updateButtons();
    void rebuildImages();
    void rebuildInteraction();
    void watchForSwipe(QWidget* root);

    QString m_id;
    Json m_moment;
    MomentRowContext m_context;
    bool m_commenting = false;
    bool m_typing = false;
    int m_dx = 0;
    QWidget* m_content;
    QVBoxLayout* m_column;
    AvatarWidget* m_avatar;
    MarkdownBubbleText* m_text;
    MomentImageGrid* m_grid = nullptr;
    QLabel* m_time;
    QPushButton* m_like;
    QPushButton* m_comment;
    QWidget* m_interaction;
    QWidget* m_input = nullptr;
    TextareaWithFullScreen* m_field = nullptr;
    SwipeGesture* m_swipe;
    int m_width = 400;
};

}  // namespace vorel
