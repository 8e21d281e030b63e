// How chats reach their LivePages: the message views' cache reads a slug's page from the world's
// store and builds its card, and the chat page opens pages (a reply's, a pinned one) through the
// same opener the cards use. The LivePage management page is a route of the creator panel, which
// the chat page's picker opens too.
#include "browser/video_cache_service.h"
#include "chat/chat_environment.h"
#include "core/async.h"
#include "core/ui/app_routes.h"
#include "core/ui/creator_routes.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "livepage/live_page_manager.h"
#include "livepage/ui/live_page_card_widget.h"
#include "livepage/ui/live_page_list_page.h"
#include "livepage/ui/live_page_opener.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"

namespace vorel {

void installLivePages(AppContext& context) {
    const std::weak_ptr<AppStores> stores = context.chat().stores;
    LivePageConfigCache& cards = context.livePageCards();
    cards.setLoader([stores](QString slug) -> QCoro::Task<std::optional<Json>> {
        const std::shared_ptr<AppStores> alive = stores.lock();
        if (!alive) co_return std::nullopt;
        LivePageManager pages{alive->livePages()};
        auto reading = pages.getLivePageBySlug(std::move(slug));
        const std::optional<LivePageConfig> page = co_await std::move(reading);
        if (!page) co_return std::nullopt;
        co_return ChatEnvironment::livePageConfigFromRow(page->toJson());
    });
    cards.setCardFactory(
        [stores](const Json& config, const BubblePiece& tag, const LivePageContext& chat, QWidget* parent) -> QWidget* {
            LivePageCardInputs inputs = LivePageOpener::cardInputs(config, tag.data);
            inputs.textColor = chat.textColor;
            inputs.chatId = chat.chatId;
            inputs.chatEnvironment = chat.chatEnvironment;
            inputs.api = chat.api;
            const LivePageOpener opener(stores);
            return new LivePageCardWidget(
                std::move(inputs),
                [opener](QWidget* context, const LivePageCardInputs& card) { opener.openCard(context, card); }, parent);
        });
    context.routes().add(QLatin1String(routes::kCreatorLivePage), [&context](const QVariant&) -> QWidget* {
        return new LivePageListPage(context.chat().stores);
    });
}

ChatDetailPage::Wiring chatDetailWiring(AppContext& context) {
    ChatDetailPage::Wiring wiring;
    const LivePageOpener opener(context.chat().stores);
    wiring.openLivePage = [opener](QWidget* where, const Json& config, std::optional<Json> data, const QString& chatId,
                                   const Json& chatEnvironment, const Json& api) {
        opener.open(where, config, std::move(data), chatId, chatEnvironment, api);
    };
    wiring.livePages = &context.livePageCards();
    wiring.routes = &context.routes();
    wiring.readAloud = readAloudHandler();
    // A role's web video streams on its first showing while the cache downloads it, and plays from
    // the cached copy after that.
    wiring.videoCache = VideoCache{
        [](QString url) { return VideoCacheService::getCachedVideoPath(std::move(url)); },
        [](QString url) { fireAndForget(VideoCacheService::downloadAndCacheVideo(std::move(url))); }};
    return wiring;
}

}  // namespace vorel
