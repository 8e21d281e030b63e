#include "storage/backup/backup_merge.h"

namespace vorel {

namespace {

const Json* idOf(const Json& item) { return item.is_object() ? jsonMember(item, "id") : nullptr; }

// Messages match by their uuid when both carry one, else by their id.
bool sameMessage(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    const QString ua = jsonText(a, "uuid");
    const QString ub = jsonText(b, "uuid");
    if (!ua.isEmpty() && !ub.isEmpty()) return ua == ub;
    const Json* ia = idOf(a);
    const Json* ib = idOf(b);
    return ia && ib && *ia == *ib;
}

Json mergeMessages(Json live, const Json& incoming) {
    for (const Json& message : incoming) {
        auto it = std::find_if(live.begin(), live.end(), [&](const Json& m) { return sameMessage(m, message); });
        if (it != live.end())
            *it = message;
        else if (std::find(live.begin(), live.end(), message) == live.end())
            live.push_back(message);
    }
    return live;
}

}  // namespace

Json BackupMerge::mergeById(Json live, const Json& incoming, Counts* counts) {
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
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        if (it.key() == "messages" && it->is_array() && live.contains("messages") && live["messages"].is_array())
            live["messages"] = mergeMessages(live["messages"], *it);
        else
            live[it.key()] = *it;
    }
    return live;
}

std::optional<Json> BackupMerge::mergeFiles(const Json& live, const Json& incoming) {
    if (live.is_object() && incoming.is_object()) return overlay(live, incoming);
    if (live.is_array() && incoming.is_array()) return mergeById(live, incoming);
    return std::nullopt;
}

Json BackupMerge::mergeEventBook(Json live, const Json& incoming, Counts* counts) {
    const Json liveEvents =
        live.is_object() && live.contains("events") && live["events"].is_array() ? live["events"] : Json::array();
    const Json incomingEvents = incoming.is_object() && incoming.contains("events") && incoming["events"].is_array()
                                    ? incoming["events"]
                                    : Json::array();
    if (!live.is_object()) live = Json::object();
    live["events"] = mergeById(liveEvents, incomingEvents, counts);
    return live;
}

}  // namespace vorel
