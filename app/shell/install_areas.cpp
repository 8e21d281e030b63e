#include "shell/install_areas.h"

#include "ai/ai_service_factory.h"
#include "chat/session/chat_session_registry.h"
#include "core/locale_service.h"
#include "core/ui/app_routes.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "prompt/prompt_templates.h"
#include "prompt/thinking_log.h"
#include "settings/ui/api_settings_page.h"
#include "settings/ui/recycle_bin_page.h"
#include "settings/ui/settings_routes.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/startup_seams.h"
#include "storage/db/db_service.h"
#include "storage/message_manager.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "worldinfo/db_service_index_db.h"
#include "worldinfo/persistent_memory_message_index.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <stdexcept>

namespace vorel {

namespace {

void installStorage() {
    // One set of record stores over the registered plug-ins and the database in their documents
    // folder. A test binary registers its plug-ins per test, and each test's world brings its own.
    auto& registry = pluginRegistry();
    if (!AppStores::current() && registry.get<PreferenceStore>())
        AppStores::setCurrent(std::make_shared<AppStores>(
            registry.shared<PreferenceStore>(), registry.shared<SecureStore>(), registry.shared<PathProvider>()));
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
    // Without stores (a manager outliving a test's world) a chat is simply not mirrored.
    MessageManager::setIndexFactory([]() -> std::shared_ptr<MessageIndex> {
        const auto stores = AppStores::current();
        return stores ? makePersistentMemoryMessageIndex(stores->database()) : nullptr;
    });
    StartupSeams::instance().preInitPersistentMemory = [] {
        return preInitPersistentMemory(installedStores().database());
    };
}

void installRoutes() {
    // The home route: the privacy gate, then the five tabs.
    AppRoutes::add(QStringLiteral("/"),
                   [](const QVariant&) -> QWidget* { return new MyHomePage(installedStores().apiConfigs()); });
    AppRoutes::add(QLatin1String(routes::kMaskList),
                   [](const QVariant&) -> QWidget* { return new MaskSettingsPage(installedStores().roles()); });
    AppRoutes::add(QLatin1String(routes::kSettingsHub), [](const QVariant&) -> QWidget* {
        AppStores& stores = installedStores();
        return new ApiSettingsPage(stores.apiConfigs(), stores.roles(), stores.preferences());
    });
    AppRoutes::add(QLatin1String(routes::kRecycleBin), [](const QVariant&) -> QWidget* {
        AppStores& stores = installedStores();
        return new RecycleBinPage(stores.chats(), stores.roles());
    });
}

}  // namespace

AppStores& installedStores() {
    const auto stores = AppStores::current();
    if (!stores) throw std::runtime_error("the record stores are not installed");
    return *stores;
}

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
