#pragma once

#include "chat/chat_cloud_sync.h"
#include "chat/chat_management_model.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace vorel {

class AppRoutes;
class AppStores;
class CustomFontLibrary;
class MessageManagerRegistry;
class PageTitleBar;

// The settings of one conversation in seven tabs (basic, interface, topic, memory, prompt, tools,
// sync). The page edits its model; Save hands the edited record to `onSaved` and closes. Some
// controls hand the record over at once (display switches and font size, tool and server
// switches, sync switches), each time with every key handed over earlier in the visit. The page
// never stores the chat record itself: the opener does, and an open chat page follows.
class VOREL_EXPORT ChatManagementPage final : public QWidget {
    Q_OBJECT
public:
    // What the page reaches outside its own area; the composition root fills it in.
    struct Hooks {
        // Opens the role editor over `context` on a role (none: a new one); every role it delivers
        // goes to `submit`; completes when the editor closes.
        std::function<QCoro::Task<void>(QWidget* context, std::optional<Json> role,
                                        std::function<void(const Json&)> submit)>
            editRole;
        // The built-in tools offered to the chat.
        std::function<QCoro::Task<QList<ChatManagementModel::ToolRow>>(QString chatId)> offeredTools;
        // The configured MCP servers as stored rows, newest first (empty when none can be read).
        std::function<QCoro::Task<Json>()> mcpServers;
        // The chats' message windows (the memory index goes through them).
        MessageManagerRegistry* messages = nullptr;
        // How the sync tab makes its cloud client (empty: the registered stores').
        ChatCloudSync::ServiceFactory cloudClient;
        // The user's own fonts for the font selectors (may be null).
        CustomFontLibrary* fonts = nullptr;
        // The world's routes: a tab offers a page only when its route is there (may be null).
        const AppRoutes* routes = nullptr;
    };

    // `record`: the chat's full record; `stores`: the stores of the lists and preferences;
    // `onResetChat`: clears the conversation; `onSaved`: stores a handed-over record.
    ChatManagementPage(Json record, AppStores& stores, std::function<void()> onResetChat,
                       std::function<void(Json)> onSaved, Hooks hooks, QWidget* parent = nullptr);
    ~ChatManagementPage() override;

    enum Tab { Basic, Interface, Topic, Memory, Prompt, Tools, Sync, TabCount };

    [[nodiscard]] ChatManagementModel& model() { return *m_model; }
    [[nodiscard]] AppStores& stores() { return m_stores; }
    [[nodiscard]] const Hooks& hooks() const { return m_hooks; }
    // Whether the page of `route` can be opened from here.
    [[nodiscard]] bool offersRoute(const QString& route) const;
    [[nodiscard]] ChatCloudSync& cloudSync() { return *m_sync; }
    // Shared handles for asynchronous steps: an action or a read still running when the page
    // closes keeps what it works on alive until it ends.
    [[nodiscard]] std::shared_ptr<ChatManagementModel> modelHandle() const { return m_model; }
    [[nodiscard]] std::shared_ptr<ChatCloudSync> cloudSyncHandle() const { return m_sync; }
    [[nodiscard]] QTabBar* tabBar() const { return m_tabs; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QWidget* tab(Tab which) const;
    void showTab(Tab which);

    // Loads the model (also started by the constructor); the tabs follow.
    [[nodiscard]] QCoro::Task<void> load();
    // Save: validates the override fields, hands the edited record over and closes.
    bool handleSubmit();
    // Reinitialise: the reset callback, then the page closes without saving.
    void resetChat();
    // Leaves the page with `result` (true after a topic was loaded back).
    void finish(const QVariant& result = {});
    // Whether the page is still shown (asynchronous steps check it before touching the page).
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // The error messages of the two override fields after the last Save.
    [[nodiscard]] QString budgetMessage() const { return m_budgetMessage; }
    [[nodiscard]] QString historyMessage() const { return m_historyMessage; }

signals:
    // The page left (Save, reinitialise, a topic loaded back), with its result.
    void finished(const QVariant& result);
    // The override fields' messages changed (the Basic tab shows them).
    void validated();

protected:
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QCoro::Task<void> loadTools();
    // Builds the seven tabs (again after a language change) and names them.
    void buildTabs();

    std::shared_ptr<ChatManagementModel> m_model;
    AppStores& m_stores;
    std::function<void()> m_onResetChat;
    Hooks m_hooks;
    std::shared_ptr<ChatCloudSync> m_sync;
    bool m_closed = false;
    bool m_retranslating = false;
    QString m_budgetMessage, m_historyMessage;
    PageTitleBar* m_bar = nullptr;
    QPushButton* m_save = nullptr;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
};

}  // namespace vorel
