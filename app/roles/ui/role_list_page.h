#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ChatStore;
class KnowledgeBookStore;
class RoleStore;

// The Roles tab: every stored role as a card (pinned first, then by name), a name search, and per
// role edit (swipe left), delete into the recycle bin after typing "delete" (swipe right), pin, and
// entering the role's newest one-to-one chat or creating one. The add button opens the add menu.
class VOREL_EXPORT RoleListPage final : public QWidget {
    Q_OBJECT
public:
    // What the page hands to screens other areas own (the composition root fills them in).
    struct Hooks {
        std::function<void(const Json& chatRecord)> openChat;  // the chat screen on a stored record
        // The role's moments feed; the callback receives the role when the feed changed it. Without
        // it the moments button is not shown.
        std::function<void(const Json& role, std::function<void(const Json&)> onRoleUpdated)> openMoments;
    };
    // The live page the home screen built, if any.
    static QPointer<RoleListPage>& pageKey();
    // Reloads the live page (the home screen calls it when the Roles tab is entered).
    static void refreshTab();

    // The world whose roles it lists and edits, whose chats it opens or creates for a role, and
    // whose knowledge books its role editor offers.
    RoleListPage(ChatServices services, Hooks hooks, QWidget* parent = nullptr);
    ~RoleListPage() override;

    QCoro::Task<void> initStorageService();
    [[nodiscard]] Json getFilteredRoles() const;
    [[nodiscard]] const Json& roles() const { return m_roles; }
    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    QCoro::Task<bool> handleDeleteRole(QString id);
    QCoro::Task<void> handleEditRole(QString id);
    void togglePinRole(const QString& id);
    QCoro::Task<void> enterChatWithRole(Json role);
    void handleAddRole();
    QCoro::Task<void> handleCreateRole();
    void setSearchText(const QString& text);

private:
    // Stores a role handed back by an editor this page opened.
    void saveRole(const Json& role);
    void checkAndShowSwipeHelp();
    void rebuild();
    void setSearchMode(bool on);

    ChatServices m_services;
    Hooks m_hooks;
    RoleStore& m_roleStore;
    ChatStore& m_chats;
    KnowledgeBookStore& m_knowledgeBooks;
    Json m_roles = Json::array();
    bool m_loaded = false;
    bool m_searchMode = false;
    QString m_searchText;
    QToolButton* m_searchButton;
    QWidget* m_searchBar;
    QLineEdit* m_searchField;
    QVBoxLayout* m_list;
};

// The factory the home screen builds its Roles tab with (it also becomes the page behind pageKey).
VOREL_EXPORT QWidget* createRoleListPage(ChatServices services, RoleListPage::Hooks hooks, QWidget* parent = nullptr);

}  // namespace vorel
