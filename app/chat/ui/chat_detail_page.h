#pragma once

#include "chat/turn/chat_page_host.h"
#include "chat/turn/chat_page_state.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class QHBoxLayout;

namespace vorel {

class AlternateGreetingsChooser;
class BackgroundImage;
class ChatInputBox;
class ChatMessageList;
class ChatStatusBar;
class ChatTurnEngine;
class GreetingController;
class MessageEditActions;
class RoleVideoLayers;
struct ChatDetailCore;

// The one-to-one conversation screen. One page per chat id lives at a time: opening a chat whose
// page is registered hands back that page. The page owns the state it shares with the chat turn
// engine, the engine itself and the parts around the conversation (greetings, role videos, message
// edit and delete); it shows the newest window of the chat's messages, pages back through older
// ones, follows a streaming reply while the user stays near the end, and keeps the draft.
//
// AI services are built once when the page opens and built again (the old ones released) only
// when the chat's settings are saved: nothing about the window (size, language) rebuilds them.
class VOREL_EXPORT ChatDetailPage final : public QWidget, public ChatPageHost {
    Q_OBJECT
public:
    static constexpr int kBackArmMs = 10000;

    // The registered page of the record's chat, else a new page for it (registered). The record
    // handed with a second open of a registered chat is not used.
    [[nodiscard]] static ChatDetailPage* open(const Json& chatRecord, QWidget* parent = nullptr);
    // The registered page of `chatId`, or null.
    [[nodiscard]] static ChatDetailPage* registered(const QString& chatId);
    static void removeInstance(const QString& chatId);
    [[nodiscard]] static int registeredCount();
    // Whether any registered page runs a request (the floating creator panel asks before refreshing).
    [[nodiscard]] static bool anyRequesting();
    // Redraws every registered page.
    static void refreshActive();
    // True at once when no page runs a request; otherwise the user confirms the refresh.
    [[nodiscard]] static QCoro::Task<bool> confirmRefreshIfRequesting(QWidget* context);

    ~ChatDetailPage() override;

    [[nodiscard]] QString chatId() const { return m_chatId; }
    [[nodiscard]] ChatPageState& state();
    [[nodiscard]] ChatTurnEngine& engine();
    [[nodiscard]] const QStringList& pinnedButtons() const { return m_pinnedButtons; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool isInitialLoading() const { return m_isInitialLoading; }
    [[nodiscard]] bool initialScrollDone() const { return m_initialScrollDone; }
    [[nodiscard]] bool hasMoreMessages() const { return m_hasMoreMessages; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool hasChatHistories() const { return m_hasChatHistories; }
    [[nodiscard]] bool popAttempted() const { return m_popAttempted; }
    [[nodiscard]] bool showScrollToBottom() const { return m_showScrollToBottom; }
    [[nodiscard]] bool isUserScrolling() const { return m_isUserScrolling; }
    [[nodiscard]] double chatDisplayRatio() const { return m_chatDisplayRatio; }
    // How many times the AI services were built (once per open plus once per settings save).
    [[nodiscard]] int serviceBuilds() const { return m_serviceBuilds; }
    // Whether the first run of the service set-up (budgets, services, draft, pinned actions) ended.
    [[nodiscard]] bool servicesReady() const { return m_servicesReady; }
    [[nodiscard]] bool cloudDownloadDone() const { return m_cloudDownloadDone; }
    [[nodiscard]] int greetingChooserHeight() const;

    [[nodiscard]] ChatMessageList* messageList() const { return m_list; }
    [[nodiscard]] ChatInputBox* inputBox() const { return m_inputBox; }
    [[nodiscard]] QToolButton* backButton() const { return m_backButton; }
    [[nodiscard]] QToolButton* scrollToBottomButton() const { return m_scrollButton; }
    [[nodiscard]] QWidget* loadingCover() const { return m_cover; }
    [[nodiscard]] QWidget* actionArea() const { return m_actionArea; }

    // What the bubbles' read-aloud button does (the speech service installs it); without one the
    // press is only logged.
    static void setReadAloudHandler(std::function<void(ChatDetailPage*, const Json& message)> handler);

    // The chat's settings were saved elsewhere: adopt the record and build the services anew.
    [[nodiscard]] QCoro::Task<void> applySavedSettings(Json record);

    // The back action (the app bar's button, Escape, the mouse's back button).
    [[nodiscard]] QCoro::Task<void> handleBack();
    [[nodiscard]] QCoro::Task<void> loadMoreMessages();
    [[nodiscard]] QCoro::Task<void> selectImages();
    void removeImage(int index);

    // --- ChatPageHost ---
    [[nodiscard]] bool isMounted() const override { return m_open; }
    void stateChanged() override { rebuild(); }
    [[nodiscard]] QString inputText() const override;
    void setInputText(const QString& text) override;
    void focusInput() override;
    void unfocusInput() override;
    void scrollToBottom() override;
    void scrollToBottomWhenNearBy() override;
    void checkEmptyConversationAndGreetings() override;
    void switchToTalkingVideo() override;
    void switchToStandingVideo() override;
    [[nodiscard]] Json buildChatEnvironment() const override;
    void selectSuggestedReply(const QString& text, bool requestFocus = true) override;
    void openChatManagement() override {}

signals:
    // The page left through the back guard (the navigator pops it when it holds it).
    void left();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ChatDetailPage(const Json& chatRecord, QWidget* parent);

    // Lifecycle.
    void buildWidgets();
    void pageStart();
    void dependencyChanged();
    [[nodiscard]] QCoro::Task<void> initServices();
    void buildServices(const Json& api);
    void releaseServices();
    void dispose();
    [[nodiscard]] QCoro::Task<void> resetChatMetaData();
    // Copy and write-back of the record: applies `changes` to a copy, stores it and adopts the
    // changed keys once stored. Saves run one after another so none loses another's keys.
    [[nodiscard]] QCoro::Task<void> saveRecordChanges(Json changes);
    [[nodiscard]] QCoro::Task<void> loadLivePages();

    // Loading and scrolling.
    void onMessagesChanged(const Json& list);
    [[nodiscard]] QCoro::Task<void> initializeMessageLoading();
    [[nodiscard]] QCoro::Task<void> checkChatHistories();
    [[nodiscard]] QCoro::Task<void> triggerAutoDownload();
    void updateScrollToBottomVisibility();
    void setUserScrolling(bool scrolling);
    void afterNextFrame(std::function<void()> step);

    // Layout and input.
    void rebuild();
    void applyState();
    void applyListArgs();
    void layoutLayers();
    void onTextChanged(const QString& text);
    void handleBlankTap();
    void setPopAttempt();
    void resetPopAttempt();
    [[nodiscard]] int computeScrollButtonBottomOffset() const;
    void updateInputContainerHeight();
    void rebuildPinnedLivePageRow();

    QString m_chatId;
    bool m_open = false;
    bool m_disposed = false;

    // The shared state, the turn engine and the page parts. Work they started may still run when
    // the page closes; the core stays alive until it ends and then sees the page as gone.
    std::shared_ptr<ChatDetailCore> m_core;
    ChatPageState& m_state;
    std::shared_ptr<Completer<bool>> m_lastRecordSave;

    // Screen fields.
    bool m_initialRefreshDone = false;
    bool m_hasChatHistories = false;
    bool m_popAttempted = false;
    QTimer m_popTimer;
    double m_chatDisplayRatio = 50.0;
    bool m_showStatusBar = true;
    bool m_showTopIcons = true;
    bool m_isLoadingMore = false;
    bool m_hasMoreMessages = true;
    bool m_showScrollToBottom = false;
    std::optional<int> m_inputContainerHeight;
    bool m_initialScrollDone = false;
    bool m_isInitialLoading = true;
    bool m_isUserScrolling = false;
    QStringList m_pinnedButtons;
    QStringList m_pinnedLivePageSlugs;
    Json m_livePageConfigs = Json::object();
    int m_serviceBuilds = 0;
    bool m_servicesReady = false;
    bool m_cloudDownloadDone = false;
    bool m_rebuildQueued = false;
    Json m_shownMessages = Json::array();  // the filtered messages the list shows
    QString m_shownBackground;
    QString m_shownEventBackground;

    // Widgets.
    RoleVideoLayers* m_videoLayers = nullptr;
    BackgroundImage* m_roleBackground = nullptr;
    BackgroundImage* m_eventBackground = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    QWidget* m_spacer = nullptr;
    QWidget* m_messageArea = nullptr;
    ChatMessageList* m_list = nullptr;
    QGraphicsOpacityEffect* m_listFade = nullptr;
    ChatStatusBar* m_statusBar = nullptr;
    QWidget* m_chooserBox = nullptr;
    AlternateGreetingsChooser* m_chooser = nullptr;
    QGraphicsOpacityEffect* m_chooserFade = nullptr;
    QVariantAnimation* m_chooserHeightAnim = nullptr;
    QVariantAnimation* m_chooserOpacityAnim = nullptr;
    int m_chooserTarget = 0;
    QWidget* m_inputArea = nullptr;
    QWidget* m_pinnedRow = nullptr;
    QHBoxLayout* m_pinnedRowLayout = nullptr;
    ChatInputBox* m_inputBox = nullptr;
    QWidget* m_appBar = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_backButton = nullptr;
    QWidget* m_actionArea = nullptr;
    QToolButton* m_scrollButton = nullptr;
    QWidget* m_cover = nullptr;
    QVariantAnimation* m_scrollAnim = nullptr;
    QTimer m_wheelIdle;
};

}  // namespace vorel
