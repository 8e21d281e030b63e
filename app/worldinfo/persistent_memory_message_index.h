#pragma once

#include "platform/vorel_export.h"
#include "storage/message_index.h"

#include <memory>

namespace vorel {

class DbService;

// The persistent memory's full-text index in `db` as the message managers' mirror of a chat's
// changes.
[[nodiscard]] VOREL_EXPORT std::shared_ptr<MessageIndex> makePersistentMemoryMessageIndex(const DbService& db);

}  // namespace vorel
