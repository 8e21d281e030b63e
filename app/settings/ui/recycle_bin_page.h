#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class QLabel;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ChatMetaManager;
class ChatStore;
class RoleStore;

// Deleted conversations and characters, one tab each: restore them (asking what to do when the id
// is taken), delete them for good, or empty the whole bin.
class VOREL_EXPORT RecycleBinPage final : public QWidget {
    Q_OBJECT
public:
    // A restored conversation or role goes back into `chats` or `roles`.
    // `chatList`: the list a restored conversation joins.
    RecycleBinPage(ChatStore& chats, std::shared_ptr<ChatMetaManager> chatList, RoleStore& roles,
                   QWidget* parent = nullptr);

    [[nodiscard]] QCoro::Task<void> loadDeletedItems();
    [[nodiscard]] QCoro::Task<void> restoreConversation(Json entry);
    [[nodiscard]] QCoro::Task<void> restoreRole(Json entry);
    [[nodiscard]] QCoro::Task<void> deletePermanently(Json entry, bool role);
    [[nodiscard]] QCoro::Task<void> emptyRecycleBin();

    [[nodiscard]] const Json& deletedConversations() const { return m_deletedConversations; }
    [[nodiscard]] const Json& deletedRoles() const { return m_deletedRoles; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QToolButton* emptyAction() const { return m_emptyAction; }

private:
    void rebuildLists();
    void fillTab(QWidget* tab, const Json& entries, bool roles);

    ChatStore& m_chats;
    std::shared_ptr<ChatMetaManager> m_chatList;
    RoleStore& m_roles;
    Json m_deletedConversations = Json::array();
    Json m_deletedRoles = Json::array();
    bool m_isLoading = true;

    QToolButton* m_emptyAction;
    QStackedWidget* m_body;
    QTabWidget* m_tabs;
    QWidget* m_conversationsTab;
    QWidget* m_rolesTab;
};

}  // namespace vorel
