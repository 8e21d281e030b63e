// How the Settings tab reaches the pages of other areas: the API configuration editor, the home
// screen's tab slot and the open chats' page size.
#include "shell/area_wiring.h"

#include "ai/ui/api_config_dialog.h"
#include "core/ui/app_navigator.h"
#include "settings/cloud_upload_target.h"
#include "settings/ui/api_settings_page.h"
#include "settings/ui/chat_config_dialog.h"
#include "shell/home/home_tabs.h"
#include "storage/message_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QPointer>
#include <memory>

namespace vorel {
namespace {

QCoro::Task<std::optional<Json>> openApiConfigEditor(QWidget*, std::optional<Json> config,
                                                     std::function<void(Json)> onDuplicate) {
    QPointer<AppNavigator> nav = AppNavigator::navigatorKey();
    if (!nav) co_return std::nullopt;
    auto saved = std::make_shared<std::optional<Json>>();
    auto* editor = new ApiConfigDialog(
        installedStores().apiConfigs(), std::move(config), [saved](const Json& record) { *saved = record; },
        [onDuplicate](const Json& record) {
            if (onDuplicate) onDuplicate(record);
        });
    auto shown = nav->pushForResult(editor);
    co_await std::move(shown);
    co_return *saved;
}

}  // namespace

void installSettingsWiring() {
    ApiSettingsPage::setApiConfigEditorOpener(&openApiConfigEditor);
    ChatConfigDialog::setGlobalPageSizeHandler([](qint64 size) { MessageManager::setGlobalPageSize(int(size)); });
    MessageManager::setUploadTargetFactory([] { return std::make_unique<CloudUploadTarget>(); });
    HomeTabs::setPageFactory(HomeTabs::Settings, [] {
        AppStores& stores = installedStores();
        return createSettingsTab(stores.apiConfigs(), stores.roles(), stores.preferences());
    });
    HomeTabs::setRefresh(HomeTabs::Settings, [] { ApiSettingsPage::refreshTab(); });
}

}  // namespace vorel
