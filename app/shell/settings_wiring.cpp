// How the Settings tab reaches the pages of other areas: the API configuration editor and the
// open chats' page size.
#include "ai/ui/api_config_dialog.h"
#include "core/ui/app_navigator.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"

#include <QPointer>
#include <memory>

namespace vorel {
namespace {

// Resolves to the last record saved in the editor, or to nullopt when nothing was saved or there
// is no navigator. The store is held by reference, so it must outlive the editor.
QCoro::Task<std::optional<Json>> openApiConfigEditor(QPointer<AppNavigator> nav, ApiConfigStore& configs,
                                                     std::optional<Json> config, std::function<void(Json)> onDuplicate) {
    if (!nav) co_return std::nullopt;
    // Shared with the save callback, so a save still has a valid place to write even if this
    // coroutine's frame is gone.
    auto saved = std::make_shared<std::optional<Json>>();
    auto* editor = new ApiConfigDialog(
        configs, std::move(config), [saved](const Json& record) { *saved = record; },
        [onDuplicate](const Json& record) {
            // Calling an empty std::function would throw, so a caller may pass none.
            if (onDuplicate) onDuplicate(record);
        });
    auto shown = nav->pushForResult(editor);
    co_await std::move(shown);
    co_return *saved;
}

}  // namespace

ApiSettingsPage::Wiring settingsWiring(AppContext& context) {
    ApiSettingsPage::Wiring wiring;
    wiring.editorOpener = [&context](QWidget* around, std::optional<Json> config, std::function<void(Json)> onDuplicate) {
        // The root navigator is used only when no widget is given; a null result from the lookup
        // ends in nullopt.
        AppNavigator* nav = around ? AppNavigator::of(around) : context.navigator();
        return openApiConfigEditor(nav, context.stores().apiConfigs(), std::move(config), std::move(onDuplicate));
    };
    wiring.routes = &context.routes();
    wiring.pageSizeChanged = [messages = context.chat().messages](qint64 size) { messages->setPageSize(int(size)); };
    return wiring;
}

}  // namespace vorel
