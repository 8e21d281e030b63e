// The Chat tab's ways out: opening a conversation, and the new-conversation dialog, whose chat is
// stored through the world's chat list so every list follows at once.
#include "chat/ui/chat_record_dialog.h"
#include "core/async.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"

#include <memory>

namespace vorel {
namespace {

QCoro::Task<void> runNewChatDialog(ChatServices services, QWidget* over, std::function<void(Json)> created) {
    std::optional<Json> record;
    OwnedDialog<ChatRecordDialog> dialog(new ChatRecordDialog(
        std::move(services), [&record](const Json& r) { record = r; }, std::nullopt, DialogRunner::host(over)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    if (record && created) created(*record);
}

}  // namespace

ChatListPage::Wiring chatListWiring(AppContext& context) {
    ChatListPage::Wiring wiring;
    wiring.services = context.chat();
    wiring.livePages = &context.livePageCards();
    wiring.chatOpener = [&context](const Json& record) { openChatPage(context, record); };
    // The list's own store callback is not needed: the page's records go through the same chat
    // list, and reach the chat's page when it is open.
    wiring.settingsOpener = [&context](const Json& record, std::function<void()> reset, std::function<void(Json)>) {
        openChatManagement(context, record, std::move(reset));
    };
    wiring.newChatHandler = [&context](std::function<void(Json)> created) {
        fireAndForget(runNewChatDialog(context.chat(), context.navigator(), std::move(created)));
    };
    return wiring;
}

}  // namespace vorel
