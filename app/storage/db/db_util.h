#pragma once

#include <QString>

namespace vorel {

// Now as stored in the database's TEXT time columns: local ISO-8601 without a zone, milliseconds,
// and three more digits only when the microseconds are not zero.
[[nodiscard]] QString dbNowText();
// Now in milliseconds since the epoch (the LivePage time columns).
[[nodiscard]] qint64 dbNowMillis();
// A random version-4 UUID: 36 lower-case hexadecimal characters with hyphens.
[[nodiscard]] QString newUuidV4();

}  // namespace vorel
