#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// One long-term memory of a chat. Memories are known by their text: the change operations find
// their memory by equal `content`.
struct VOREL_EXPORT MemoryItem {
    QString content;
    bool enabled = true;
    int order = 0;

    // Exactly {"content", "enabled", "order"} in that order.
    [[nodiscard]] Json toJson() const;
    // `content` must be text; `enabled` is true when absent; an item without `order` takes
    // `fallbackOrder` (its index in the file). nullopt for any other shape.
    [[nodiscard]] static std::optional<MemoryItem> fromJson(const Json& j, int fallbackOrder);
    [[nodiscard]] MemoryItem copyWith(std::optional<QString> newContent, std::optional<bool> newEnabled = std::nullopt,
                                      std::optional<int> newOrder = std::nullopt) const;

    bool operator==(const MemoryItem&) const = default;
};

}  // namespace vorel
