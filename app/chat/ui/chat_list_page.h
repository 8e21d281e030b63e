#pragma once

#include "core/json.h"
#include "core/ui/navigator_observer.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace vorel {

class LivePageConfigCache;

class AppNavigator;
class HoldAction;
class ChatListDelegate;
class ChatListModel;
class ChatMetaManager;

// The Chat tab: every conversation, pinned ones first and then the most recently updated. The user
// opens a conversation, pins it, copies its last messages, opens its settings, deletes it into the
// recycle bin and creates a new one. It also hosts the cloud import and the recovery of chats kept
// in old per-chat files. The list is built once from the chat-list cache and then follows the
// cache's change announcements row by row (the cache follows the chat store, so a chat written
// anywhere shows without a reload); the retry after a failed load reads the cache again.
class VOREL_EXPORT ChatListPage final : public QWidget, private NavigatorObserver {
    Q_OBJECT
public:
    // How the pages of other areas are reached (the composition root fills them in): opening a conversation
    // (the full record; a group chat when `is_group_chat` is true), opening its settings (record,
    // a reset that clears the conversation, a save callback that stores the edited record), and
    // the new-conversation dialog (which calls `created` with the stored record).
    using ChatOpener = std::function<void(const Json& record)>;
    using SettingsOpener =
        std::function<void(const Json& record, std::function<void()> reset, std::function<void(Json)> saved)>;
    using NewChatHandler = std::function<void(std::function<void(Json)> created)>;
    // Opens a group chat's room (`is_group_chat` true), with its settings page over it when
    // `openSettings`: group chats go here on a tap and on the swipe to their settings.
    using GroupChatOpener = std::function<void(const Json& record, bool openSettings)>;

    // The world the list shows and what leads out of it; an opener left empty does nothing.
    struct Wiring {
        ChatServices services;
        ChatOpener chatOpener;
        SettingsOpener settingsOpener;
        NewChatHandler newChatHandler;
        // Where the names of LivePages in the last-message lines are read (none: their slugs show).
        LivePageConfigCache* livePages = nullptr;
    };

    explicit ChatListPage(Wiring wiring, QWidget* parent = nullptr);
    ~ChatListPage() override;

    void setGroupChatOpener(GroupChatOpener opener) { m_groupChatOpener = std::move(opener); }

    // The text that copying a chat's last messages puts on the clipboard; `messages` oldest first.
    [[nodiscard]] static QString formatCopiedMessages(const QString& title, const Json& messages, const QDateTime& now);

    [[nodiscard]] QCoro::Task<void> refreshChatList();
    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QListView* listView() const { return m_list; }

    // The flows behind the card gestures, public so the context menu and tests reach them.
    [[nodiscard]] QCoro::Task<bool> handleDeleteChat(QString id);
    [[nodiscard]] QCoro::Task<void> togglePinChat(QString id);
    [[nodiscard]] QCoro::Task<void> copyLastMessagesToClipboard(QString id, QString title);
    [[nodiscard]] QCoro::Task<void> deleteLastMessage(QString id);
    [[nodiscard]] QCoro::Task<void> resetChat(QString id);
    // Clears a conversation's messages and puts the role's greeting back when it plays the role
    // (the chat page of that chat follows through the shared message window).
    [[nodiscard]] static QCoro::Task<void> resetConversation(ChatServices services, QString id);
    [[nodiscard]] QCoro::Task<void> openChat(QString id);
    [[nodiscard]] QCoro::Task<void> openChatSettings(QString id);
    // Old-chat recovery and the cloud import.
    [[nodiscard]] QCoro::Task<bool> checkOldChatFilesExist();
    [[nodiscard]] QCoro::Task<void> recoverOldChats();
    [[nodiscard]] QCoro::Task<void> onSearchLongPress();
    [[nodiscard]] QCoro::Task<void> openCloudImportDialog();
    [[nodiscard]] QCoro::Task<void> importSelectedCloudChats(Json entries, QSet<QString> selected);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void didPush(const Route& route, const Route* previous) override;
    void didPop(const Route& route, const Route* previous) override;
    // Observes the navigator the page is on, once it is on one.
    void followNavigator();

    [[nodiscard]] QCoro::Task<void> initServices();
    void handleAddChat();
    void checkVisibility();
    void openSearch();
    void closeSearch();
    void updateBody();
    void updateCloudButton();
    void updateEmptyView();
    void retranslate();
    [[nodiscard]] QString idAt(QPoint viewportPos) const;
    void onRowReleased(QPoint viewportPos);

    Wiring m_wiring;
    GroupChatOpener m_groupChatOpener;
    // Held as a QObject: while the navigator is being destroyed it is no longer an AppNavigator,
    // and a typed guarded pointer would cast it to one.
    QPointer<QObject> m_navigator;
    ChatMetaManager* m_chatMetaManager = nullptr;
    bool m_isInitialized = false;
    bool m_isVisible = false;
    bool m_isLoading = false;
    bool m_hasError = false;
    QString m_errorMessage;
    bool m_isSearching = false;
    QString m_searchQuery;
    bool m_cloudChatSyncEnabled = false;
    int m_emptyCheck = 0;  // the newest old-file check; earlier answers are dropped

    QLabel* m_title;
    QToolButton* m_searchButton;
    QToolButton* m_cloudButton;
    QToolButton* m_addButton;
    QWidget* m_searchBar;
    QLineEdit* m_searchField;
    QStackedWidget* m_body;
    QWidget* m_errorView;
    QLabel* m_errorText;
    QPushButton* m_retryButton;
    QWidget* m_spinner;
    QListView* m_list;
    ChatListModel* m_model;
    ChatListDelegate* m_delegate;
    QWidget* m_emptyView;
    QLabel* m_emptyText;
    QPushButton* m_recoverButton;
    QTimer* m_longPress;
    std::optional<QPoint> m_pressPos;
    bool m_pressMoved = false;
    bool m_longPressFired = false;
    HoldAction* m_searchRecovery;
};

}  // namespace vorel
