#pragma once

#include "chat/ui/views/bubble_display_settings.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QRegion;
class QVBoxLayout;

namespace vorel {

class LivePageConfigCache;
class MarkdownBubbleText;
class SwipeGesture;

// Everything a bubble is made from; the list fills it per message.
struct ChatBubbleArgs {
    Json message;
    Json role;
    Json mask;
    Json api;
    bool isUser = false;
    bool isSystem = false;
    bool isPendingReply = false;
    bool showRoleAvatar = true;
    bool showMaskAvatar = true;
    bool showRoleName = true;
    std::optional<double> fontSize;
    BubbleDisplaySettings display;
    QString chatId;
    Json chatEnvironment;
    // Where the bubble's LivePage cards are read (none: no cards).
    LivePageConfigCache* livePages = nullptr;
    bool isLastMessage = false;
    // The widest the bubble may be (setMaxBubbleWidth changes it later): the text is rendered at
    // this width from the start, not once at a guess and again when the list measures the row.
    int maxBubbleWidth = 600;
    // Whether chats are synced to the cloud: only then does a synced message carry its mark.
    bool cloudSyncEnabled = false;
    std::function<void(const Json&)> onSpeak;
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void(const QString&)> onUndoOrBacktrack;
    std::function<void()> onContinue;
};

// One message of a one-to-one chat: the rendered text in a coloured bubble, avatars beside it,
// a name tag over its top edge, an action bar under it (opened by a click) and horizontal drags
// for editing (to the left) and deleting (to the right, after a confirmation).
class VOREL_EXPORT ChatBubble final : public QWidget {
    Q_OBJECT
public:
    explicit ChatBubble(ChatBubbleArgs args, QWidget* parent = nullptr);

    // The text of the message changed; everything else stays.
    void setContent(const QString& content);
    // A streamed reply grew by `piece`. True when the bubble's size hint changed with it: the
    // layouts between its text and the bubble answer the new size at once, and place what they
    // hold when they are next activated (the list moves its rows first).
    bool appendContent(const QString& piece);
    void setMaxBubbleWidth(int width);

    [[nodiscard]] static bool isMessageSynced(const Json& message);
    // The question asked before a message is deleted ("Confirm Delete"), not shown yet; deleted on
    // close. Its Confirm button accepts.
    [[nodiscard]] static QDialog* createDeleteConfirmation(QWidget* parent);

    [[nodiscard]] QColor bubbleColor() const { return m_bubbleColor; }
    [[nodiscard]] QWidget* bubbleFrame() const { return m_frame; }
    [[nodiscard]] MarkdownBubbleText* textView() const { return m_text; }
    [[nodiscard]] QLabel* nameTag() const { return m_tag; }
    [[nodiscard]] bool showsSyncedMark() const { return m_synced; }
    [[nodiscard]] bool isActionBarOpen() const { return m_barOpen; }
    // The labels of the action bar's buttons (the bar is built if it was not yet).
    [[nodiscard]] QStringList actionLabels();
    void toggleActionBar();
    // Clicks the action with that label (as the user would).
    void triggerAction(const QString& label);

Q_SIGNALS:
    // The action bar opened; the list scrolls it into view when needed.
    void actionBarOpened(QWidget* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSimple();
    void buildFull();
    // The action bar under the frame, built on first use; null for a bubble without one.
    QWidget* actionBar();
    QWidget* buildActionBar();
    // The box of the bubble's colour, rounded at its corners, painted where `region` asks.
    void paintBox(const QRect& box, const QRegion& region);
    QCoro::Task<void> confirmDelete();

    ChatBubbleArgs m_args;
    QColor m_bubbleColor;
    QWidget* m_frame = nullptr;
    MarkdownBubbleText* m_text = nullptr;
    QLabel* m_tag = nullptr;
    QWidget* m_bar = nullptr;
    QVBoxLayout* m_column = nullptr;  // the frame and, once built, the action bar
    QPropertyAnimation* m_barAnim = nullptr;
    SwipeGesture* m_swipe = nullptr;
    bool m_barOpen = false;
    bool m_synced = false;
    int m_dragOffset = 0;
    int m_maxWidth = 600;
};

}  // namespace vorel
