// The MCP server pages, opened from the floating creator panel, and the tool test page a chat in
// agent mode opens from its menu.
#include "chat/ui/chat_routes.h"
#include "core/ui/app_routes.h"
#include "core/ui/creator_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "tools/ui/mcp_server_page.h"
#include "tools/ui/tool_test_page.h"

namespace vorel {

void installMcp(AppContext& context) {
    context.routes().add(QLatin1String(routes::kCreatorMcp), [&context](const QVariant&) -> QWidget* {
        return new McpServerPage(context.stores().mcpServers());
    });
    context.routes().add(QLatin1String(routes::kToolTest), [&context](const QVariant& arguments) -> QWidget* {
        const QVariantMap map = arguments.toMap();
        const std::optional<Json> api = parseJson(map.value(QLatin1String(routes::args::kApi)).toString());
        ToolTestPage::Deps deps{context.sharedTools(), context.chat().stores, {}};
        return new ToolTestPage(map.value(QLatin1String(routes::args::kChatId)).toString(),
                                api && api->is_object() ? *api : Json::object(), std::move(deps));
    });
}

}  // namespace vorel
