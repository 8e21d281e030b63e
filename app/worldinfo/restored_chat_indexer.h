#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vorel {

class AppStores;

// Builds the persistent-memory index of the chats a backup restore brought in. A restore copies
// messages straight into the database, past the message managers that keep the index in step, so
// recall would miss all restored history. At the next start this walks the restore's list of new
// chats in the background: a chat with persistent memory on gets its index rebuilt from its stored
// messages, with progress in the log; every chat leaves the list once it is done or needs nothing,
// and a chat whose rebuild did not complete stays for the next start.
class VOREL_EXPORT RestoredChatIndexer final {
public:
    RestoredChatIndexer() = delete;

    // Never throws; answers how many chats were indexed.
    [[nodiscard]] static QCoro::Task<int> run(std::shared_ptr<AppStores> stores);
};

}  // namespace vorel
