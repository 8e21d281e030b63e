#pragma once

#include "platform/vorel_export.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace vorel {

// Time stamps and clock-made ids of stored records.
class VOREL_EXPORT RecordClock {
public:
    // Local time as stored in records: "yyyy-MM-ddTHH:mm:ss.zzz", no zone.
    [[nodiscard]] static QString nowIso();
    [[nodiscard]] static QString toIso(const QDateTime& t);
    // Parses the stored form (and any ISO-8601 variant); invalid when the text is not a date-time.
    [[nodiscard]] static QDateTime parseIso(const QString& text);

    // Milliseconds since the epoch, never equal to an earlier answer of this process: two ids made
    // within the same millisecond would otherwise name the same file or record.
    [[nodiscard]] static qint64 uniqueMillis();
    // The decimal text of uniqueMillis(), bumped further while `taken` says the id is in use.
    [[nodiscard]] static QString uniqueMillisId(const std::function<bool(const QString&)>& taken = {});
};

}  // namespace vorel
