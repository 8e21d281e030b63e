// How the Settings tab reaches the pages of other areas: the API configuration editor, the home
// screen's tab slot and the open chats' page size.
#include "ai/api_config_dialog.h"
#include "core/home/home_tabs.h"
#include "core/ui/app_navigator.h"
#include "settings/api_settings_page.h"
#include "settings/chat_config_dialog.h"
#include "storage/message_manager.h"
#include "storage/storage_service.h"

#include <QPointer>
#include <memory>

namespace vorel {
namespace {

QCoro::Task<std::optional<Json>> openApiConfigEditor(QWidget*, std::optional<Json> config,
                                                     std::function<void(Json)> onDuplicate) {
    // Without a live navigator there is nowhere to push the editor, so the caller gets the same
    // nullopt as for an editor closed without saving.
    QPointer<AppNavigator> nav = AppNavigator::navigatorKey();
    if (!nav) co_return std::nullopt;
    // Shared between this coroutine and the save callback: the editor writes the record into it,
    // and it stays empty when nothing was saved.
    auto saved = std::make_shared<std::optional<Json>>();
    // The coroutine frame holds the storage for as long as it waits for the pushed editor, which
    // gets just the bare pointer.
    auto storage = std::make_shared<StorageService>();
    auto* editor = new ApiConfigDialog(
        std::move(config), [saved](const Json& record) { *saved = record; },
        [onDuplicate](const Json& record) {
            if (onDuplicate) onDuplicate(record);
        },
        storage.get());
    auto shown = nav->pushForResult(editor);
    co_await std::move(shown);
    co_return *saved;
}

// Initialising this constant runs the lambda at start-up, before the page needs its opener,
// handler and tab factory.
const bool kRegistered = [] {
    ApiSettingsPage::setApiConfigEditorOpener(&openApiConfigEditor);
    ChatConfigDialog::setGlobalPageSizeHandler([](qint64 size) { MessageManager::setGlobalPageSize(int(size)); });
    HomeTabs::setPageFactory(HomeTabs::Settings, [] { return createSettingsTab(); });
    HomeTabs::setRefresh(HomeTabs::Settings, [] { ApiSettingsPage::refreshTab(); });
    return true;
}();

}  // namespace
}  // namespace vorel
