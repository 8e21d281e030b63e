// The chat management page's ways in and out: its route (the chat page opens it), the chat list's
// settings gesture, the editors and services it reaches in higher areas, and how an edited record
// is stored so that an open chat page follows at once.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_routes.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "platform/log.h"
#include "roles/ui/role_config_dialog.h"
#include "settings/font_manager_service.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/mcp/mcp_server_config.h"
#include "tools/tool_service.h"

#include <QObject>
#include <memory>

namespace vorel {
namespace {

// Only what the page changed against the record it opened with is written, so a change made
// meanwhile elsewhere (the event progress, the list's pin) stays.
QCoro::Task<void> storeChat(std::shared_ptr<ChatMetaManager> chatList, Json opened, Json edited) {
    try {
        auto storing = chatList->updateChatRecordFrom(std::move(opened), std::move(edited));
        co_await std::move(storing);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagement - storing the chat settings failed: ") + errorText(e));
        ToastUtils::showError(pickText("更新聊天配置失败: ", "Saving the chat's settings failed: ") + errorText(e));
    }
}

// Stores a record the page handed over. With the chat's page open, the page takes it: what the
// management page changed against the record it opened with (`opened`) goes over the chat's own
// record, and the chat's services are built anew once it is stored.
void deliverEditedChat(AppContext& context, const Json& opened, Json edited) {
    edited.erase("messages");
    const QString id = jsonText(edited, "id");
    ChatDetailPage* page = id.isEmpty() ? nullptr : context.chatPages().registered(id);
    if (!page) {
        fireAndForget(storeChat(context.chat().chatList, opened, std::move(edited)));
        return;
    }
    fireAndForget(page->saveManagedSettings(opened, std::move(edited)));
}

// The management page's reset of a chat; an open chat page offers its greetings again after.
QCoro::Task<void> resetChat(ChatServices services, QPointer<ChatPageRegistry> pages, QString id) {
    auto resetting = ChatListPage::resetConversation(services, id);
    co_await std::move(resetting);
    if (ChatDetailPage* page = pages ? pages->registered(id) : nullptr) page->afterChatReset();
}

QCoro::Task<void> editRole(AppContext& context, QWidget* around, std::optional<Json> role,
                           std::function<void(const Json&)> submit) {
    OwnedDialog<RoleConfigDialog> editor(
        new RoleConfigDialog(context.stores(), std::move(role), std::move(submit), DialogRunner::host(around)));
    auto shown = DialogRunner::run(editor.get());
    co_await std::move(shown);
}

QCoro::Task<QList<ChatManagementModel::ToolRow>> offeredTools(AppContext& context, QString chatId) {
    auto offering = context.tools().getChatBasicTools(std::move(chatId));
    const AgentToolList tools = co_await std::move(offering);
    QList<ChatManagementModel::ToolRow> rows;
    for (const AgentTool& tool : tools) rows.append({tool.name, tool.description});
    co_return rows;
}

// The MCP servers for the chat's own choice, read with the record mapping (a row that cannot be
// read ends the list there). The tab reads only id, name, url and is_active: header values stay out.
QCoro::Task<Json> storedMcpServers(AppContext& context) {
    auto reading = context.stores().mcpServers().getAllMcpServers();
    const Json rows = co_await std::move(reading);
    QList<McpServerConfig> servers;
    try {
        servers = McpServerConfig::fromRows(rows, &servers);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagementPage - MCP server row unreadable: ") + errorText(e));
    }
    Json out = Json::array();
    for (const McpServerConfig& server : servers) {
        Json row = server.toRow();
        row.erase("headers");
        out.push_back(std::move(row));
    }
    co_return out;
}

ChatManagementPage* makePage(AppContext& context, Json record, std::function<void()> reset) {
    const Json opened = record;
    return new ChatManagementPage(
        std::move(record), context.stores(), std::move(reset),
        [&context, opened](Json edited) { deliverEditedChat(context, opened, std::move(edited)); },
        chatManagementHooks(context));
}

}  // namespace

ChatManagementPage::Hooks chatManagementHooks(AppContext& context) {
    ChatManagementPage::Hooks hooks;
    hooks.editRole = [&context](QWidget* around, std::optional<Json> role, std::function<void(const Json&)> submit) {
        return editRole(context, around, std::move(role), std::move(submit));
    };
    hooks.offeredTools = [&context](QString chatId) { return offeredTools(context, std::move(chatId)); };
    hooks.mcpServers = [&context] { return storedMcpServers(context); };
    hooks.messages = context.chat().messages.get();
    hooks.routes = &context.routes();
    hooks.fonts = &FontManagerService::instance();
    return hooks;
}

void openChatManagement(AppContext& context, const Json& record, std::function<void()> reset) {
    if (!record.is_object() || record.value("is_group_chat", false) == true) return;
    AppNavigator* nav = context.navigator();
    if (!nav) return;
    nav->push(makePage(context, record, std::move(reset)), QLatin1String(routes::kChatManagement));
}

void installChatManagement(AppContext& context) {
    context.routes().add(QLatin1String(routes::kChatManagement), [&context](const QVariant& arguments) -> QWidget* {
        const QString text = arguments.toMap().value(QLatin1String(routes::kChatRecordArgument)).toString();
        const std::optional<Json> record = parseJson(text);
        const Json chat = record && record->is_object() ? *record : Json::object();
        const QString id = jsonText(chat, "id");
        const QPointer<ChatPageRegistry> pages = &context.chatPages();
        return makePage(context, chat,
                        [services = context.chat(), pages, id] { fireAndForget(resetChat(services, pages, id)); });
    });
}

}  // namespace vorel
