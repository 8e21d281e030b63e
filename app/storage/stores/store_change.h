#pragma once

#include <QFlags>

namespace vorel {

// What happened to one record, as a store announces it. A record that changed in several ways
// during one event-loop turn is announced once, with the kinds or-ed together (a record added and
// removed again in the same turn comes with Added | Removed).
enum class StoreChange : unsigned { Added = 0x1, Updated = 0x2, Removed = 0x4 };
Q_DECLARE_FLAGS(StoreChanges, StoreChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(StoreChanges)

}  // namespace vorel
