#pragma once

#include "platform/vorel_export.h"
#include "storage/backup/restore_plan.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vorel {

class DbHandle;

// The database step of a restore, inside one transaction of the live connection: the commit
// marker of the restore's journal, then each record family's rows as its section planned them
// (chats with their messages, moments, notebook rows). The archive's database is read through a
// read-only, untrusted handle of its own, and attached read-only to the live connection for the
// steps that copy from file to file. Runs on the connection's worker thread.
class VOREL_EXPORT RestoreRows final {
public:
    RestoreRows() = delete;

    // Commits only when everything worked; `beforeCommit` runs last inside the transaction (a
    // throw there rolls it back). Throws on any failure.
    static RestoredRows apply(DbHandle& live, const RestoreRowsPlan& plan, const QString& journalId,
                              const std::function<void()>& beforeCommit);

    // Whether the live database holds the commit marker of `journalId` (the restore committed).
    [[nodiscard]] static bool isCommitted(DbHandle& live, const QString& journalId);
    // Removes the marker table once its restore is settled.
    static void clearMarker(DbHandle& live);

    // The chats restores brought in whose persistent-memory index has not been built yet, oldest
    // restore first; `chatIndexed` takes one off the list (the list goes with its last chat).
    [[nodiscard]] static QStringList chatsAwaitingIndex(DbHandle& live);
    static void chatIndexed(DbHandle& live, const QString& chatId);
};

}  // namespace vorel
