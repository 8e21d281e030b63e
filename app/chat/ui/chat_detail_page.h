#pragma once

#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/ui/views/video_cache.h"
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

class AppRoutes;
class ElidedLabel;
class LivePageConfigCache;

class AlternateGreetingsChooser;
class ChatActionBar;
class StreamedPieces;
class ChatSessionRegistry;
class ChatPageRegistry;
class BackgroundImage;
class ChatInputBox;
class ChatMessageList;
class ChatSession;
class ChatStatusBar;
class AppNavigator;
class ChatTurnEngine;
class GreetingController;
class InjectedPromptsManager;
class LivePagePickerDialog;
class MessageEditActions;
class RoleVideoLayers;

// The one-to-one conversation screen: a view of one chat session. One page per chat id lives at a
// time: the world's ChatPageRegistry makes the pages and hands back the live one of a chat. The session (from the
// session registry) holds the record, the services, the messages and the turn; the page draws it,
// answers its questions (toasts and dialogs, as its host) and keeps only what belongs to the
// screen: scrolling, the loading cover, the greetings chooser, the draft, the layers. It shows the
// newest window of the chat's messages, pages back through older ones, follows a streaming reply
// while the user stays near the end, and updates only the bubble a change concerns.
//
// Closing the page while a reply comes in leaves the session running: the reply is stored, and
// opening the chat again meanwhile shows it arriving.
class VOREL_EXPORT ChatDetailPage final : public QWidget, public ChatSessionHost {
    Q_OBJECT
public:
    static constexpr int kBackArmMs = 10000;

    // What the page reaches in other areas.
    struct Wiring {
        // Opens a stored LivePage (its configuration) over `context` with `data`, or without data
        // with what the chat last showed it with; the chat's id, environment and API configuration
        // go with it.
        std::function<void(QWidget* context, const Json& config, std::optional<Json> data, const QString& chatId,
                           const Json& chatEnvironment, const Json& api)>
            openLivePage;
        // What the bubbles' read-aloud button does (the read-aloud feature); without one the press
        // is only logged.
        std::function<void(ChatDetailPage*, const Json& message)> readAloud;
        // The cache of LivePage configurations the message views build their cards from.
        LivePageConfigCache* livePages = nullptr;
        // Where the role's web videos are cached.
        VideoCache videoCache;
        // The world's routes, which tell which actions have a page before the page is on a
        // navigator (on one, its routes tell).
        const AppRoutes* routes = nullptr;
    };

    ~ChatDetailPage() override;

    [[nodiscard]] QString chatId() const { return m_chatId; }
    [[nodiscard]] ChatSession& session() { return *m_session; }
    // The session's state, which the page draws.
    [[nodiscard]] ChatSessionState& state();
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
    // How many times the session built the AI services (once per start plus once per settings save).
    [[nodiscard]] int serviceBuilds() const;
    // Whether the first run of the set-up (the session's services, the draft, pinned actions) ended.
    [[nodiscard]] bool servicesReady() const { return m_servicesReady; }
    [[nodiscard]] bool cloudDownloadDone() const { return m_cloudDownloadDone; }
    [[nodiscard]] int greetingChooserHeight() const;

    [[nodiscard]] ChatMessageList* messageList() const { return m_list; }
    [[nodiscard]] ChatInputBox* inputBox() const { return m_inputBox; }
    [[nodiscard]] QToolButton* backButton() const { return m_backButton; }
    [[nodiscard]] QToolButton* scrollToBottomButton() const { return m_scrollButton; }
    [[nodiscard]] QWidget* loadingCover() const { return m_cover; }
    [[nodiscard]] ChatActionBar* actionBar() const { return m_actions; }
    // The LivePage picker while it is open.
    [[nodiscard]] LivePagePickerDialog* livePagePicker() const;
    [[nodiscard]] const QStringList& pinnedLivePageSlugs() const { return m_pinnedLivePageSlugs; }
    [[nodiscard]] bool showTopIcons() const { return m_showTopIcons; }

    // The chat's settings were saved elsewhere: the session adopts the record and builds the
    // services anew; the page takes its screen settings from it.
    [[nodiscard]] QCoro::Task<void> applySavedSettings(Json record);

    // The back action (the app bar's button, Escape, the mouse's back button).
    [[nodiscard]] QCoro::Task<void> handleBack();
    [[nodiscard]] QCoro::Task<void> loadMoreMessages();
    [[nodiscard]] QCoro::Task<void> selectImages();
    void removeImage(int index);

    // The screen's side of the session's requests.
    [[nodiscard]] QString inputText() const;
    void setInputText(const QString& text);
    void focusInput();
    void unfocusInput();
    void scrollToBottom();
    void scrollToBottomWhenNearBy();
    void checkEmptyConversationAndGreetings();
    void switchToTalkingVideo();
    void switchToStandingVideo();
    [[nodiscard]] Json buildChatEnvironment() const;
    // The first tag of a reply opens its page, when the chat knows a page of that slug.
    void openLivePageOfReply(const QString& content);
    // A stored page of the chat's LivePages, with the data the chat last showed it with.
    void openSavedLivePage(const QString& slug);
    void selectSuggestedReply(const QString& text, bool requestFocus = true);
    // Opens the chat's management page over this page (the role's videos pause meanwhile); after
    // an archived topic was loaded back there, the messages are read again.
    void openChatManagement();
    // What the management page saved: the keys it changed against the record it opened with
    // (`opened`) go over the chat's current record, a role or mask it dropped goes, the chat's
    // own pins stay; once stored, the services are built anew and the messages read again. A failed
    // store shows the store's error and changes nothing.
    [[nodiscard]] QCoro::Task<void> saveManagedSettings(Json opened, Json saved);
    // The management page's reset ran: offers the greetings of an empty chat again.
    void afterChatReset();

    // ---- the chat's actions (app-bar row and more menu) ----
    // Whether an action is offered now: its condition on the record holds and the page it opens
    // is registered with the navigator.
    [[nodiscard]] bool isActionOffered(const QString& id) const;
    void runAction(const QString& id);
    // Each toggle shows its new state at once and stores it; a failed store puts the stored state
    // back and shows the store's error.
    [[nodiscard]] QCoro::Task<void> togglePin(QString id);
    [[nodiscard]] QCoro::Task<void> toggleTopIcons();
    [[nodiscard]] QCoro::Task<void> toggleAutoSpeech();
    // The page of an action that has a route, with its arguments (false when it is not offered).
    bool openActionPage(const QString& id);
    void openScreenshotPreview();
    [[nodiscard]] QCoro::Task<void> openEventBookSettings();
    [[nodiscard]] QCoro::Task<void> openInjectedPromptsManager();
    [[nodiscard]] QCoro::Task<void> openLivePagePicker();
    [[nodiscard]] QCoro::Task<void> showFeedbackDialog();

    // --- ChatSessionHost: toasts and dialogs while the page shows the session ---
    void notify(Notice kind, const QString& text, const QString& actionLabel = {}) override;
    [[nodiscard]] QCoro::Task<int> choose(Question question) override;
    [[nodiscard]] QCoro::Task<std::optional<TextAnswer>> askText(TextQuestion question) override;
    [[nodiscard]] bool speaksReplies() const override { return bool(m_replySpeaker); }
    QCoro::Task<void> speakReply(QString text, Json apiConfig, Json role, QString speechFilter) override;
    // A reply of a chat that launches LivePages opens its page over this page while it shows.
    [[nodiscard]] bool opensLivePages() const override { return m_open && bool(m_wiring.openLivePage); }
    void openLivePage(const QString& replyContent) override;

    // What reads the session's finished replies aloud while this page shows it (the read-aloud
    // feature lends the page its speech player).
    using ReplySpeaker = std::function<QCoro::Task<void>(QString text, Json apiConfig, Json role, QString speechFilter)>;
    void setReplySpeaker(ReplySpeaker speaker) { m_replySpeaker = std::move(speaker); }

signals:
    // The page left through the back guard (the navigator pops it when it holds it).
    void left();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ChatPageRegistry;
    ChatDetailPage(ChatSessionRegistry& sessions, const Json& chatRecord, QWidget* parent, Wiring wiring);

    // Lifecycle.
    void buildWidgets();
    void connectSession();
    void pageStart();
    [[nodiscard]] QCoro::Task<void> startScreen();
    void readScreenSettings();
    void dispose();
    [[nodiscard]] QCoro::Task<void> loadLivePages();

    // The session's window and streamed text.
    void onWindowChanged();
    void onMessageChanged(const QString& messageId);
    // Streamed text gathered since the last hand-over (StreamedPieces) reaches the reply's bubble.
    void appendStreamedText(const QString& messageId, const QString& text);
    void onTextReturned(const QString& text);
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
    // The back guard's toast goes when the guard does, unless another toast took its place.
    void hideBackToast();
    [[nodiscard]] static QString backToastText();
    [[nodiscard]] int computeScrollButtonBottomOffset() const;
    void updateInputContainerHeight();
    void rebuildPinnedLivePageRow();
    void applyActionBar();
    [[nodiscard]] AppNavigator* navigator() const;
    [[nodiscard]] QCoro::Task<void> storePromptIds(QStringList ids, QPointer<InjectedPromptsManager> manager);
    [[nodiscard]] QCoro::Task<void> togglePinnedLivePage(QString slug);

    QString m_chatId;
    Wiring m_wiring;
    ChatPageRegistry* m_registry = nullptr;  // the registry that made the page, while it lives
    ReplySpeaker m_replySpeaker;
    bool m_open = false;
    bool m_disposed = false;

    // The session the page shows, and the page's own parts around the conversation.
    std::shared_ptr<ChatSession> m_session;
    ChatSessionState& m_state;
    std::unique_ptr<GreetingController> m_greetings;
    std::unique_ptr<MessageEditActions> m_edits;

    // Screen fields.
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
    bool m_servicesReady = false;
    bool m_cloudDownloadDone = false;
    bool m_rebuildQueued = false;
    bool m_rebuildHeld = false;  // a redraw waits for the request being sent to leave
    bool m_listDirty = true;  // the list's messages no longer match the window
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
    ElidedLabel* m_title = nullptr;
    QToolButton* m_backButton = nullptr;
    ChatActionBar* m_actions = nullptr;
    QPointer<QWidget> m_picker;  // the LivePage picker while it is open
    QToolButton* m_scrollButton = nullptr;
    QWidget* m_cover = nullptr;
    QVariantAnimation* m_scrollAnim = nullptr;
    QTimer m_wheelIdle;
    // Pieces of the streaming reply, handed to its bubble at most 20 times a second.
    StreamedPieces* m_streamed = nullptr;
};

}  // namespace vorel
