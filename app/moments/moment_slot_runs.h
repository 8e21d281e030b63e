#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// The day's posted slots, kept in a small file beside the automatic check's lock. A check in one
// process (the application, or a headless run of the background task beside it) sees the slots a
// check in another posted: the preference store, where a plan keeps its own "lastRunDate", is
// written by the application alone. A slot is known by its role, its place in the plan and its
// hour, so moving a slot to another hour makes it due again that day. Only today's records stay.
// Read and written under the check's lock; a file that cannot be read counts as no record.
class VOREL_EXPORT MomentSlotRuns final {
public:
    explicit MomentSlotRuns(QString filePath);

    [[nodiscard]] bool hasRun(const QString& roleId, int index, double hour, const QString& day) const;
    // Records the slot as posted on `day` (other days' records go); false when the file cannot be
    // written.
    bool markRun(const QString& roleId, int index, double hour, const QString& day);

    // Posting a slot's moments and recording the slot are one step: before the moments are added
    // the slot is recorded as posting them, by their ids; once they are in, markRun records it as
    // posted. A run ended in between (killed, or the machine off) leaves the record of the ids, and
    // the next check asks the feed whether they arrived: then the slot was posted, else it is due.
    // False when the file cannot be written (then nothing may be posted for the slot).
    bool markPosting(const QString& roleId, int index, double hour, const QString& day, const QStringList& momentIds);
    // The ids a slot was recorded as posting on `day` and not yet as posted; empty when none.
    [[nodiscard]] QStringList postingMoments(const QString& roleId, int index, double hour, const QString& day) const;

private:
    [[nodiscard]] Json todaysRuns(const QString& day) const;
    bool write(const QString& roleId, int index, double hour, const QString& day, Json posting);

    QString m_path;
};

}  // namespace vorel
