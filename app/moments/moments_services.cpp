/*
 * Builds the parts of the moments feed in dependency order and takes the scheduler down first. One
 * clock is shared by the managers, the generator, the log and the scheduler, so a clock given in
 * the options reaches all of them. The scheduler is built last because it is handed the managers,
 * the generator, the sources, the background fetch and the log, which must exist by then.
 */
#include "moments/moments_services.h"

#include "moments/background_fetch_service.h"
#include "moments/image_search_client.h"
#include "moments/moment_auto_scheduler.h"
#include "moments/moments_auto_log.h"
#include "moments/moments_chat_sources.h"
#include "moments/moments_clock.h"
#include "moments/moments_generation_service.h"
#include "moments/moments_manager_registry.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/documents_folder.h"
#include "storage/stores/moment_store.h"

namespace vorel {

MomentsServices::MomentsServices(ChatServices chat) : MomentsServices(std::move(chat), Options()) {}

MomentsServices::MomentsServices(ChatServices chat, Options options)
    : m_chat(std::move(chat)), m_clock(options.clock ? std::move(options.clock) : MomentsClock::system()) {
    AppStores& stores = *m_chat.stores;
    m_managers = std::make_unique<MomentsManagerRegistry>(stores.moments(), m_clock);
    // A timeout of 0 or less falls back to kTimeoutMs, while 1500 is passed on as it is.
    m_imageSearch = std::make_shared<ImageSearchClient>(
        options.imageSearchBaseUrl.isEmpty() ? QString::fromLatin1(ImageSearchClient::kDefaultBaseUrl)
                                             : options.imageSearchBaseUrl,
        options.imageSearchTimeoutMs > 0 ? options.imageSearchTimeoutMs : ImageSearchClient::kTimeoutMs);
    m_generation =
        std::make_unique<MomentsGenerationService>(stores.prompts(), stores.moments(), m_imageSearch, m_clock);
    m_sources = std::make_unique<MomentsChatSources>(stores.chats(), m_chat.chatList);
    // The log gets a callable instead of a path, so the folder is looked up when the callable
    // runs, not here.
    m_autoLog = std::make_unique<MomentsAutoLog>([] { return DocumentsFolder().path(); }, m_clock);
    m_backgroundFetch = std::make_unique<BackgroundFetchService>(stores.preferenceStore());
    m_scheduler = std::make_unique<MomentAutoScheduler>(stores, *m_managers, *m_generation, *m_sources,
                                                        *m_backgroundFetch, *m_autoLog, m_clock);
}

MomentsServices::~MomentsServices() {
    // The scheduler's callbacks go before the services they reach.
    m_scheduler.reset();
    m_backgroundFetch.reset();
}

}  // namespace vorel
