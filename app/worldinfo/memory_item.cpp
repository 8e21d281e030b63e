/*
 * Converts one memory to and from its JSON record, refusing a malformed record as a whole instead
 * of repairing it.
 */
#include "worldinfo/memory_item.h"

#include <limits>

namespace vorel {

Json MemoryItem::toJson() const {
    Json j = Json::object();
    j["content"] = toStd(content);
    j["enabled"] = enabled;
    j["order"] = order;
    return j;
}

std::optional<MemoryItem> MemoryItem::fromJson(const Json& j, int fallbackOrder) {
    if (!j.is_object() || !j.contains("content") || !j["content"].is_string()) return std::nullopt;
    MemoryItem item;
    item.content = toQ(j["content"].get<std::string>());
    // A null `enabled` counts as absent, as does a null `order` below; another wrong type rejects
    // the record.
    if (j.contains("enabled") && !j["enabled"].is_null()) {
        if (!j["enabled"].is_boolean()) return std::nullopt;
        item.enabled = j["enabled"].get<bool>();
    }
    item.order = fallbackOrder;
    if (j.contains("order") && !j["order"].is_null()) {
        const Json& order = j["order"];
        if (!order.is_number_integer()) return std::nullopt;
        const auto value = order.get<long long>();
        // The range is checked on the wide value before the cast, so 3000000000 is refused instead
        // of turning into a different int.
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
        item.order = int(value);
    }
    return item;
}

MemoryItem MemoryItem::copyWith(std::optional<QString> newContent, std::optional<bool> newEnabled,
                                std::optional<int> newOrder) const {
    MemoryItem copy = *this;
    // An empty text is still a value and replaces the content; only nullopt keeps the old one.
    if (newContent) copy.content = *newContent;
    if (newEnabled) copy.enabled = *newEnabled;
    if (newOrder) copy.order = *newOrder;
    return copy;
}

}  // namespace vorel
