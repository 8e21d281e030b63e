// How the chat list and the Roles tab start a new conversation: the new-conversation dialog, with
// the created chat stored through the chat-list cache so every list follows at once.
#include "shell/area_wiring.h"

#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_record_dialog.h"
#include "core/async.h"
#include "core/ui/dialog_runner.h"
#include "roles/ui/role_list_page.h"
#include "shell/home/home_tabs.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"

#include <memory>

namespace vorel {
namespace {

QCoro::Task<void> runNewChatDialog(std::function<void(Json)> created) {
    std::optional<Json> record;
    std::unique_ptr<ChatRecordDialog> dialog(
        new ChatRecordDialog([&record](const Json& r) { record = r; }, std::nullopt, DialogRunner::host(nullptr)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    if (record && created) created(*record);
}

}  // namespace

void installNewChatWiring() {
    ChatRecordDialog::storeChat() = [](Json record) -> QCoro::Task<void> {
        return ChatMetaManager::instance().addChatRecord(std::move(record));
    };
    ChatListPage::setNewChatHandler(
        [](std::function<void(Json)> created) { fireAndForget(runNewChatDialog(std::move(created))); });
    HomeTabs::setPageFactory(HomeTabs::Roles, [] {
        AppStores& stores = installedStores();
        return createRoleListPage(stores.roles(), stores.chats(), stores.knowledgeBooks());
    });
    HomeTabs::setRefresh(HomeTabs::Roles, [] { RoleListPage::refreshTab(); });
}

}  // namespace vorel
