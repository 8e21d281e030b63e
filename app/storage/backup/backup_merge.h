#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

namespace vorel {

// How restored records meet the records the user has now. Every merge keeps what only the live
// side holds, lets the archive win where both hold the same record, and gives the same result
// when the same archive is restored twice.
class VOREL_EXPORT BackupMerge final {
public:
    BackupMerge() = delete;

    struct Counts {
        int stored = 0;
        int added = 0;
        int updated = 0;
        int total = 0;
    };

    // A list of records merged by `id`: each incoming map with an id replaces, in place, the first
    // live map with an equal id (compared as values), else it is appended; an incoming item
    // without an id is appended unless an equal item is there already. Live items without an id
    // stay. Not a list on either side: the other side.
    [[nodiscard]] static Json mergeById(Json live, const Json& incoming, Counts* counts = nullptr);
    // The live object with every top-level member of the incoming one set over it.
    [[nodiscard]] static Json overlay(Json live, const Json& incoming);
    // Two JSON files' contents merged: objects by overlay, lists by mergeById; nullopt when the
    // kinds differ (nothing sensible can be made of them).
    [[nodiscard]] static std::optional<Json> mergeFiles(const Json& live, const Json& incoming);
};

}  // namespace vorel
