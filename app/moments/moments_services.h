#pragma once

#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QString>
#include <memory>

namespace vorel {

class BackgroundFetchService;
class ImageSearchClient;
class MomentAutoScheduler;
class MomentsAutoLog;
class MomentsChatSources;
class MomentsClock;
class MomentsGenerationService;
class MomentsManagerRegistry;

// The moments feed's parts of one world, built once over its chat services: the managers per role,
// the generator with its picture search, the source picker, the background log, the in-process
// background-task service and the scheduler on it. Feed pages, chats and the start-up get them from
// here by reference.
class VOREL_EXPORT MomentsServices final {
public:
    struct Options {
        std::shared_ptr<MomentsClock> clock;  // the system clock when null
        QString imageSearchBaseUrl;           // the photo service's address when empty
        int imageSearchTimeoutMs = 0;         // the client's default when not positive
    };

    explicit MomentsServices(ChatServices chat);
    MomentsServices(ChatServices chat, Options options);
    ~MomentsServices();
    MomentsServices(const MomentsServices&) = delete;
    MomentsServices& operator=(const MomentsServices&) = delete;

    [[nodiscard]] const ChatServices& chat() const { return m_chat; }
    [[nodiscard]] AppStores& stores() const { return *m_chat.stores; }
    [[nodiscard]] const std::shared_ptr<MomentsClock>& clock() const { return m_clock; }
    [[nodiscard]] MomentsManagerRegistry& managers() const { return *m_managers; }
    [[nodiscard]] const std::shared_ptr<ImageSearchClient>& imageSearch() const { return m_imageSearch; }
    [[nodiscard]] MomentsGenerationService& generation() const { return *m_generation; }
    [[nodiscard]] MomentsChatSources& sources() const { return *m_sources; }
    [[nodiscard]] MomentsAutoLog& autoLog() const { return *m_autoLog; }
    [[nodiscard]] BackgroundFetchService& backgroundFetch() const { return *m_backgroundFetch; }
    [[nodiscard]] MomentAutoScheduler& scheduler() const { return *m_scheduler; }

private:
    ChatServices m_chat;
    std::shared_ptr<MomentsClock> m_clock;
    std::unique_ptr<MomentsManagerRegistry> m_managers;
    std::shared_ptr<ImageSearchClient> m_imageSearch;
    std::unique_ptr<MomentsGenerationService> m_generation;
    std::unique_ptr<MomentsChatSources> m_sources;
    std::unique_ptr<MomentsAutoLog> m_autoLog;
    std::unique_ptr<BackgroundFetchService> m_backgroundFetch;
    std::unique_ptr<MomentAutoScheduler> m_scheduler;
};

}  // namespace vorel
