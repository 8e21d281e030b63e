#pragma once

#include "chat/session/chat_session_host.h"
#include "chat/ui/detail/read_aloud_toggle.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace vorel {

class AIService;
class LivePageConfigCache;
class GroupChatInputBox;
class GroupChatMessageList;
class GroupChatRoom;

// The screen of a group chat: the room's message list over a background picture of one of its
// roles (blurred once and cached), the input with its role row, and an app bar whose "more"
// button opens the group settings (a tap) or the context last sent to a role (a long press).
// Every open makes a new page; the room (GroupChatRoom) runs the conversation, the page draws it
// and answers its questions.
class VOREL_EXPORT ChatRoomPage final : public QWidget, public ChatSessionHost {
    Q_OBJECT
public:
    static constexpr int kBackArmMs = 10000;

    struct Options {
        bool openSettingsOnStart = false;
        // The room's clock (the background is picked by its millisecond); unset: the system clock.
        std::function<QDateTime()> clock;
        // Builds the chat service of an API configuration; unset: the real factory.
        std::function<std::shared_ptr<AIService>(const Json& api)> serviceBuilder;
        // Reads a role's message aloud when its voice tag is tapped, and is stopped when the page
        // closes; unset, the tap only logs.
        std::optional<ReadAloudToggle::Speech> speech;
        // The world's cache of LivePage configurations the bubbles build their cards from.
        LivePageConfigCache* livePages = nullptr;
    };

    ChatRoomPage(ChatServices services, const Json& chatRecord, Options options, QWidget* parent = nullptr);
    ~ChatRoomPage() override;

    [[nodiscard]] GroupChatRoom& room() { return *m_room; }
    [[nodiscard]] GroupChatMessageList* messageList() const { return m_list; }
    [[nodiscard]] GroupChatInputBox* inputBox() const { return m_input; }
    [[nodiscard]] QToolButton* moreButton() const { return m_more; }
    [[nodiscard]] QToolButton* backButton() const { return m_back; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] bool popAttempted() const { return m_popAttempted; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool startDone() const { return m_startDone; }
    // The background as drawn: the picture blurred by the record's sigma (null when none).
    [[nodiscard]] const QImage& backgroundImage() const { return m_background; }
    [[nodiscard]] bool backgroundFailed() const { return m_backgroundFailed; }

    [[nodiscard]] QString inputText() const;
    void setInputText(const QString& text);
    // Puts "@name " at the cursor of a focused input, else after the text (focusing the input).
    void insertAtRoleName(const QString& name);
    [[nodiscard]] QCoro::Task<void> handleBack();
    [[nodiscard]] QCoro::Task<void> loadMoreMessages();
    [[nodiscard]] QCoro::Task<void> editMessage(Json message);
    [[nodiscard]] QCoro::Task<void> send();
    void openSettings();
    void showContextDialog();

    // Part of the keyboard handling of touch screens: a grown bottom inset keeps the list's place.
    // The desktop feeds 0, so it never moves anything there.
    void onBottomInsetChanged(int inset);

    // --- ChatSessionHost: the room's toasts and questions ---
    void notify(Notice kind, const QString& text, const QString& actionLabel = {}) override;
    [[nodiscard]] QCoro::Task<int> choose(Question question) override;

signals:
    void left();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    [[nodiscard]] QCoro::Task<void> start();
    void applyState();
    void applyBackground();
    [[nodiscard]] bool offersOlder() const;
    void onMessageChanged(const QString& messageId);
    void onWindowReplaced();
    void scrollToBottom(bool onlyWhenNear);
    void setPopAttempt();
    void dispose();

    Options m_options;
    std::shared_ptr<GroupChatRoom> m_room;
    bool m_started = false;
    bool m_startDone = false;
    bool m_disposed = false;
    bool m_popAttempted = false;
    bool m_isLoadingMore = false;
    int m_lastInset = 0;
    QTimer m_popTimer;
    QString m_shownBackground;
    double m_shownBlur = -1;
    QImage m_background;
    bool m_backgroundFailed = false;

    GroupChatMessageList* m_list = nullptr;
    GroupChatInputBox* m_input = nullptr;
    QWidget* m_appBar = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_more = nullptr;
    QVariantAnimation* m_scrollAnim = nullptr;
};

}  // namespace vorel
