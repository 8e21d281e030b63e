#pragma once

#include "chat/ui/detail/read_aloud_toggle.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace vorel {

class LivePageConfigCache;
class MarkdownBubbleText;
class SwipeGesture;

// What the group list hands one bubble.
struct GroupChatBubbleArgs {
    Json message;
    bool isUser = false;
    bool isSystem = false;
    bool isPendingReply = false;
    // The avatar beside the bubble: a picture (empty: the application icon), or none at all.
    bool hasAvatar = true;
    QString avatar;
    QString displayName;
    bool canSpeak = false;
    Json api;         // the record's API configuration (null when none)
    Json senderRole;  // the speaking role (null for the user or a message without sender)
    QString speechContentFilter = QStringLiteral("outside_brackets");
    std::optional<ReadAloudToggle::Speech> speech;
    LivePageConfigCache* livePages = nullptr;  // where the bubble's LivePage cards are read
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void()> onAvatarLongPress;
};

// One message of a group chat: the speaker's avatar (a long press, or its "Mention" menu entry,
// mentions the speaker), the rendered text in a bubble of fixed colours and the speaker's name
// tag over its top edge; the tag of a role with a voice reads the message aloud. A reply still
// on its way, and a system message, show a plain bubble. Swipes: to the left edits, to the right
// deletes after a confirmation; both are also in the bubble's context menu.
class VOREL_EXPORT GroupChatBubble final : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatBubble(GroupChatBubbleArgs args, QWidget* parent = nullptr);

    void setMaxBubbleWidth(int width);
    [[nodiscard]] const GroupChatBubbleArgs& args() const { return m_args; }
    [[nodiscard]] QWidget* avatarView() const { return m_avatar; }
    [[nodiscard]] QWidget* bubbleFrame() const { return m_frame; }
    [[nodiscard]] QWidget* nameTag() const { return m_tag; }
    [[nodiscard]] MarkdownBubbleText* textView() const { return m_text; }

    // The voice tag: stops the message being read, else reads it from the start.
    [[nodiscard]] QCoro::Task<void> toggleSpeech();
    // The left-to-right swipe: asks, and deletes on Confirm.
    [[nodiscard]] QCoro::Task<void> confirmDelete();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildAvatar();

    GroupChatBubbleArgs m_args;
    QWidget* m_avatar = nullptr;
    QWidget* m_frame = nullptr;
    QWidget* m_tag = nullptr;
    MarkdownBubbleText* m_text = nullptr;
    SwipeGesture* m_swipe = nullptr;
    QColor m_color;
    int m_maxWidth = 600;
};

}  // namespace vorel
