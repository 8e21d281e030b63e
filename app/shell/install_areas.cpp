#include "shell/install_areas.h"

#include "browser/ui/browser_routes.h"
#include "browser/video_cache_service.h"
#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/views/background_video.h"
#include "core/async.h"
#include "core/locale_service.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/web_engine_consent.h"
#include "core/ui/web_module.h"
#include "moments/background_fetch_service.h"
#include "moments/moment_auto_scheduler.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "moments/moments_services.h"
#include "prompt/prompt_templates.h"
#include "prompt/thinking_log.h"
#include "roles/ui/discovery_page.h"
#include "roles/ui/image_to_card_page.h"
#include "roles/ui/role_update_ai_page.h"
#include "roles/ui/roles_routes.h"
#include "settings/cloud_upload_target.h"
#include "settings/ui/api_settings_page.h"
#include "settings/ui/home_settings_page.h"
#include "settings/ui/recycle_bin_page.h"
#include "settings/ui/settings_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/startup_seams.h"
#include "storage/backup/backup_restorer.h"
#include "storage/message_manager_registry.h"
#include "storage/path_utils.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "story/story_session_registry.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_page.h"
#include "worldinfo/db_service_index_db.h"
#include "worldinfo/persistent_memory_message_index.h"
#include "worldinfo/restored_chat_indexer.h"
#include "worldinfo/ui/chat_event_book_settings_page.h"
#include "worldinfo/ui/event_book_settings_page.h"
#include "worldinfo/ui/injected_prompts_page.h"
#include "worldinfo/ui/knowledge_book_settings_page.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/memory_management_page.h"
#include "worldinfo/ui/notebook_management_page.h"
#include "worldinfo/ui/prompt_settings_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

namespace vorel {

namespace {

void installStorage(AppContext& context, StartupSeams& seams) {
    seams.initPortablePaths = [] { return PathUtils::init(); };
    // A restore killed half-way is finished or undone before anything reads what it wrote.
    seams.settleInterruptedRestore = [weak = std::weak_ptr<AppStores>(context.chat().stores)] {
        const auto alive = weak.lock();
        return alive ? BackupRestorer::settleInterruptedRestore(alive) : []() -> QCoro::Task<void> { co_return; }();
    };
}

void installPrompts() {
    // Prompt templates follow the UI language: the cached set goes when the language changes. The
    // language service outlives every world, so this is registered once.
    static const bool registered = [] {
        LocaleService::addLanguageCacheReset([] { PromptTemplates::clearCache(); });
        return true;
    }();
    (void)registered;
}

void installLanguage(AppContext& context) {
    // The chosen language is kept with the preferences; a change to it (the settings page, a
    // restored preferences file) reaches every open page through the language service.
    PreferenceValueStore& preferences = context.stores().preferences();
    QObject::connect(&preferences, &PreferenceValueStore::valueChanged, &preferences,
                     [&preferences](const QString& key, StoreChanges) {
                         if (key == PreferenceValueStore::selectedLocaleKey())
                             fireAndForget(LocaleService::instance().setLocale(preferences.getSelectedLocale()));
                     });
}

QCoro::Task<void> indexRestoredChats(std::shared_ptr<AppStores> stores) {
    const int indexed = co_await RestoredChatIndexer::run(std::move(stores));
    (void)indexed;
}

void installMemory(AppContext& context, StartupSeams& seams) {
    // A chat with persistent memory on mirrors its messages into the world's full-text index, and
    // the index is prepared once the start-up's synchronous part is done.
    const std::shared_ptr<AppStores> stores = context.chat().stores;
    context.chat().messages->setIndexFactory(
        [weak = std::weak_ptr<AppStores>(stores)]() -> std::shared_ptr<MessageIndex> {
            const auto alive = weak.lock();
            return alive ? makePersistentMemoryMessageIndex(alive->database()) : nullptr;
        });
    seams.preInitPersistentMemory = [weak = std::weak_ptr<AppStores>(stores)] {
        const auto alive = weak.lock();
        return alive ? preInitPersistentMemory(alive) : []() -> QCoro::Task<void> { co_return; }();
    };
    seams.indexRestoredChats = [weak = std::weak_ptr<AppStores>(stores)] {
        const auto alive = weak.lock();
        return alive ? indexRestoredChats(alive) : []() -> QCoro::Task<void> { co_return; }();
    };
}

void installCloudUpload(AppContext& context) {
    // The automatic upload of a chat's new messages goes to the cloud service of the settings.
    context.chat().messages->setUploadTargetFactory(
        [preferences = &context.stores().preferences()] { return std::make_unique<CloudUploadTarget>(*preferences); });
}

void installMoments(AppContext& context, StartupSeams& seams) {
    // Storing a moment writes its steps where the feed's reasoning log viewer shows them.
    context.stores().moments().setMomentLogSink([](const QString& line) { ThinkingLog::log(line); });
    const std::weak_ptr<MomentsServices> moments = context.momentsHandle();
    // The background entry is registered first thing at start-up; the periodic task resumes with
    // a catch-up once the paths and preferences it reads are ready.
    seams.registerHeadlessTask = [moments] {
        if (const auto alive = moments.lock()) alive->scheduler().registerHeadlessTask();
    };
    seams.servicesReady = [moments] {
        if (const auto alive = moments.lock()) alive->backgroundFetch().servicesReady();
    };
    seams.deliverBackgroundTask = [moments](const QString& taskId) {
        if (const auto alive = moments.lock()) alive->backgroundFetch().deliver(taskId);
    };
    seams.runBackgroundTask = [moments](const QString& taskId, std::function<void()> done) {
        const auto alive = moments.lock();
        if (!alive) {
            if (done) done();
            return;
        }
        BackgroundFetchService& fetch = alive->backgroundFetch();
        QObject::connect(&fetch, &BackgroundFetchService::runFinished, &fetch,
                         [taskId, done](const QString& finished) {
                             if (finished == taskId && done) done();
                         });
        alive->scheduler().registerHeadlessTask();
        fetch.runHeadless(taskId);
    };
    // A chat of a role keeps that role's manager, and its prompts read the moments loaded there.
    context.sessions().setMomentsLookup([moments](const QString& roleId) -> std::function<std::optional<Json>()> {
        const auto alive = moments.lock();
        if (!alive) return {};
        const std::shared_ptr<MomentsManager> manager = alive->managers().instance(roleId);
        return [manager]() -> std::optional<Json> { return manager->moments(); };
    });
}

void installRoutes(AppContext& context) {
    // The home route: the privacy gate, then the five tabs.
    context.routes().add(QStringLiteral("/"), [&context](const QVariant&) -> QWidget* {
        return new MyHomePage(context.stores().apiConfigs(), context.stores().preferences(), homeTabs(context));
    });
    context.routes().add(QLatin1String(routes::kMaskList),
                   [&context](const QVariant&) -> QWidget* { return new MaskSettingsPage(context.stores().roles()); });
    // The settings hub's tiles and the floating panel open the prompt pages by the same routes.
    context.routes().add(QLatin1String(routes::kInjectedPrompts), [&context](const QVariant&) -> QWidget* {
        return new InjectedPromptsPage(context.stores().prompts());
    });
    context.routes().add(QLatin1String(routes::kPromptSettings), [&context](const QVariant&) -> QWidget* {
        return new PromptSettingsPage(context.stores().prompts());
    });
    // The event-book library: from the settings hub, and in the floating creator panel.
    for (const char* route : {routes::kEventBooks, routes::kCreatorEventBooks})
        context.routes().add(QLatin1String(route), [&context](const QVariant&) -> QWidget* {
            return new EventBookSettingsPage(context.stores().eventBooks(), context.stores().knowledgeBooks());
        });
    context.routes().add(QLatin1String(routes::kChatEventBook), [&context](const QVariant& arguments) -> QWidget* {
        const QString text = arguments.toMap().value(QLatin1String(routes::kChatRecordArgument)).toString();
        const std::optional<Json> record = parseJson(text);
        return new ChatEventBookSettingsPage(record && record->is_object() ? *record : Json::object(),
                                             context.stores().eventBooks(), context.stores().chats());
    });
    context.routes().add(QLatin1String(routes::kSettingsHub), [&context](const QVariant&) -> QWidget* {
        AppStores& stores = context.stores();
        return new ApiSettingsPage(stores.apiConfigs(), stores.roles(), stores.preferences(), settingsWiring(context));
    });
    context.routes().add(QLatin1String(routes::kRecycleBin), [&context](const QVariant&) -> QWidget* {
        AppStores& stores = context.stores();
        return new RecycleBinPage(stores.chats(), context.chat().chatList, stores.roles());
    });
    // A chat's memories and notebook: from the chat management page and the chat page, with the
    // chat's id; the floating panel's notebook is the one of chat "0".
    context.routes().add(QLatin1String(routes::kChatMemory), [](const QVariant& arguments) -> QWidget* {
        return new MemoryManagementPage(arguments.toMap().value(QLatin1String(routes::args::kChatId)).toString(),
                                        MemoryService());
    });
    context.routes().add(QLatin1String(routes::kChatNotebook), [&context](const QVariant& arguments) -> QWidget* {
        return new NotebookManagementPage(arguments.toMap().value(QLatin1String(routes::args::kChatId)).toString(),
                                          context.stores().notebook(), context.stores().preferences());
    });
    context.routes().add(QLatin1String(routes::kCreatorNotebook), [&context](const QVariant&) -> QWidget* {
        return new NotebookManagementPage(QStringLiteral("0"), context.stores().notebook(),
                                          context.stores().preferences());
    });
    // The knowledge-book library: from the settings hub, and in the floating creator panel.
    for (const char* route : {routes::kKnowledgeBooks, routes::kCreatorKnowledge})
        context.routes().add(QLatin1String(route), [&context](const QVariant&) -> QWidget* {
            return new KnowledgeBookSettingsPage(context.stores());
        });
    installChatHistoryRoutes(context);
    installChatManagement(context);
    // The role tools that call a model: the AI role update (opened from the role editor, over it)
    // and the picture-to-role page.
    context.routes().add(QLatin1String(routes::kRoleUpdateAI), [&context](const QVariant& arguments) -> QWidget* {
        AppStores& stores = context.stores();
        return new RoleUpdateAIPage(stores.apiConfigs(), stores.prompts(), arguments);
    });
    context.routes().add(QLatin1String(routes::kImageToCard), [&context](const QVariant& arguments) -> QWidget* {
        return new ImageToCardPage(context.stores(), ImageToCardPage::Source::fromArguments(arguments));
    });
    installMomentsRoutes(context);
    // The Discovery tab's catalogue sources (its tile in the settings hub appears with the route).
    context.routes().add(QLatin1String(routes::kDiscoverySettings), [&context](const QVariant&) -> QWidget* {
        return new HomeSettingsPage(context.stores().preferences());
    });
    // The in-app browser, where cards and pictures found on the web come into the role library.
    context.routes().add(QLatin1String(routes::kBrowser), [&context](const QVariant&) -> QWidget* {
        using MakePage = QWidget* (*)(AppStores&);
        const auto make = web_module::resolve<MakePage>("vorel_web_browser_page");
        return make ? make(context.stores()) : nullptr;
    });
}

}  // namespace

namespace {
// As root the web engine may only start once the person allowed it.
QCoro::Task<void> openBrowser(AppContext& context) {
    const QPointer<AppNavigator> nav = context.navigator();
    if (!nav) co_return;
    auto consent = WebEngineConsent::ensure(nav);
    if (!co_await std::move(consent)) co_return;
    if (nav) nav->pushNamed(QLatin1String(routes::kBrowser));
}
}  // namespace

HomeTabs homeTabs(AppContext& context) {
    HomeTabs tabs;
    // The tabs' pages as they are built, for the imports the home screen hands on.
    auto discovery = std::make_shared<QPointer<QWidget>>();
    auto roles = std::make_shared<QPointer<RoleListPage>>();
    auto stories = std::make_shared<QPointer<StoryPage>>();
    tabs.pages[HomeTabs::Discovery] = [&context, discovery] {
        DiscoveryPage::Wiring wiring;
        // A card or stories chosen on a card's page go to the import of the home screen the tab is in.
        wiring.handleImport = [discovery](const Json& request) {
            for (QWidget* w = discovery->data(); w; w = w->parentWidget())
                if (auto* home = qobject_cast<MyHomePage*>(w)) {
                    home->handleImport(request);
                    return;
                }
        };
        wiring.openBrowser = [&context] { fireAndForget(openBrowser(context)); };
        auto* page = new DiscoveryPage(context.stores(), std::move(wiring));
        *discovery = page;
        return page;
    };
    tabs.pages[HomeTabs::Chat] = [&context] {
        auto* page = new ChatListPage(chatListWiring(context));
        page->setGroupChatOpener(
            [&context](const Json& record, bool openSettings) { openChatRoom(context, record, openSettings); });
        return page;
    };
    tabs.pages[HomeTabs::Roles] = [&context, roles] {
        auto* page = static_cast<RoleListPage*>(createRoleListPage(context.chat(), roleListHooks(context)));
        *roles = page;
        return page;
    };
    tabs.roleImporter = [roles](const QString& url) {
        if (RoleListPage* page = roles->data()) page->importFromUrl(url);
    };
    tabs.pages[HomeTabs::Settings] = [&context] {
        AppStores& stores = context.stores();
        return createSettingsTab(stores.apiConfigs(), stores.roles(), stores.preferences(), settingsWiring(context));
    };
    tabs.pages[HomeTabs::Story] = [&context, stories] {
        auto* page = new StoryPage(StoryWiring{context.chat().stores, &context.storySessions()});
        *stories = page;
        return page;
    };
    tabs.storiesImporter = [stories](const QStringList& urls) {
        if (StoryPage* page = stories->data()) page->importFromUrls(urls);
    };
    return tabs;
}

StartupSeams installAreas(AppContext& context) {
    StartupSeams seams;
    installStorage(context, seams);
    installPrompts();
    installLanguage(context);
    installMemory(context, seams);
    installCloudUpload(context);
    installMoments(context, seams);
    installLivePages(context);
    // Every chat page of the world reaches the other areas the same way, whoever opens it.
    context.chatPages().setWiring(chatDetailWiring(context));
    installVoiceCall(context);
    installRoutes(context);
    installCreator(context, seams);
    installMcp(context);
    installBackupAndCloud(context);
    return seams;
}

}  // namespace vorel
