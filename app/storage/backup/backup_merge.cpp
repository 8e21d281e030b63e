/*
 * Merges restored JSON into live JSON, with the archive winning where both hold the same record.
 * mergeFiles picks the method by the kind of both sides: overlay for objects, mergeById for lists.
 */
#include "storage/backup/backup_merge.h"

namespace vorel {

namespace {

const Json* idOf(const Json& item) { return item.is_object() ? jsonMember(item, "id") : nullptr; }

}  // namespace

Json BackupMerge::mergeById(Json live, const Json& incoming, Counts* counts) {
    // Leaves counts untouched, so the caller's earlier values remain.
    if (!incoming.is_array()) return live;
    if (!live.is_array()) live = Json::array();
    Counts c;
    c.stored = int(live.size());
    for (const Json& item : incoming) {
        const Json* id = idOf(item);
        auto it = live.end();
        if (id)
            it = std::find_if(live.begin(), live.end(), [id](const Json& e) {
                const Json* other = idOf(e);
                return other && *other == *id;
            });
        else
            it = std::find(live.begin(), live.end(), item);
        if (it != live.end()) {
            if (id) {
                *it = item;
                ++c.updated;
            }
        } else {
            // Later items are compared with this one too: live id 1 with incoming ids 2 and 2
            // counts stored 1, added 1, updated 1, total 2.
            live.push_back(item);
            ++c.added;
        }
    }
    c.total = int(live.size());
    if (counts) *counts = c;
    return live;
}

Json BackupMerge::overlay(Json live, const Json& incoming) {
    if (!live.is_object() || !incoming.is_object()) return incoming;
    // Members are replaced whole, not merged deeper: {"a":{"x":1}} under {"a":{"y":2}} gives
    // {"a":{"y":2}}.
    for (auto it = incoming.begin(); it != incoming.end(); ++it) live[it.key()] = *it;
    return live;
}

std::optional<Json> BackupMerge::mergeFiles(const Json& live, const Json& incoming) {
    if (live.is_object() && incoming.is_object()) return overlay(live, incoming);
    if (live.is_array() && incoming.is_array()) return mergeById(live, incoming);
    return std::nullopt;
}

}  // namespace vorel
