#include "shell/install_areas.h"

#include "ai/ai_service_factory.h"
#include "chat/session/chat_session_registry.h"
#include "core/locale_service.h"
#include "core/ui/app_routes.h"
#include "prompt/prompt_templates.h"
#include "prompt/thinking_log.h"
#include "settings/ui/api_settings_page.h"
#include "settings/ui/recycle_bin_page.h"
#include "settings/ui/settings_routes.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/startup_seams.h"
#include "storage/chat_row_store.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager.h"
#include "storage/path_utils.h"
#include "worldinfo/db_service_index_db.h"
#include "worldinfo/persistent_memory_message_index.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

namespace vorel {

namespace {

void installStorage() {
    // Record stores keep chats in the application database.
    if (!ChatRowStore::shared()) ChatRowStore::setShared(std::make_shared<DbChatRowStore>());
    StartupSeams::instance().initPortablePaths = [] { return PathUtils::init(); };
}

void installPrompts() {
    // Prompt templates follow the UI language: the cached set goes when the language changes.
    LocaleService::addLanguageCacheReset([] { PromptTemplates::clearCache(); });
    // The factory's lines about which service it built go to the thinking log of the turn.
    AIServiceFactory::setThinkingLogWriter([](const QString& line) { ThinkingLog::log(line); });
}

// One session per chat, shared by every page and feature that runs a conversation.
void installSessions() { ChatSessionRegistry::setShared(std::make_shared<ChatSessionRegistry>()); }

void installMemory() {
    MessageManager::setIndexFactory(&makePersistentMemoryMessageIndex);
    StartupSeams::instance().preInitPersistentMemory = &preInitPersistentMemory;
}

void installRoutes() {
    // The home route: the privacy gate, then the five tabs.
    AppRoutes::add(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new MyHomePage(); });
    AppRoutes::add(QLatin1String(routes::kMaskList),
                   [](const QVariant&) -> QWidget* { return new MaskSettingsPage(); });
    AppRoutes::add(QLatin1String(routes::kSettingsHub),
                   [](const QVariant&) -> QWidget* { return new ApiSettingsPage(); });
    AppRoutes::add(QLatin1String(routes::kRecycleBin),
                   [](const QVariant&) -> QWidget* { return new RecycleBinPage(); });
}

}  // namespace

void installAreas() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    installStorage();
    installPrompts();
    installMemory();
    installSessions();
    installRoutes();
    installChatOpeners();
    installNewChatWiring();
    installSettingsWiring();
}

}  // namespace vorel
