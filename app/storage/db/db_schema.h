#pragma once

#include <QString>
#include <optional>
#include <string>

namespace vorel {

class DbHandle;

// The one place the database schema is defined: creation at the current version, the step-by-step
// upgrade from every older version, and the repairs that run on every open. All of it runs on the
// connection's worker thread.
class DbSchema final {
public:
    static constexpr int kVersion = 12;

    // What every open runs: the version transaction (create, upgrade, or nothing), then the repairs.
    static void prepare(DbHandle& db);

    static void onCreate(DbHandle& db, int version);
    static void onUpgrade(DbHandle& db, int oldVersion, int newVersion);
    static void checkMissingTables(DbHandle& db);
    static void ensureFtsCompatibility(DbHandle& db);
    [[nodiscard]] static QString ftsModule(DbHandle& db);
    [[nodiscard]] static bool tableExists(DbHandle& db, const std::string& name);
    [[nodiscard]] static bool columnExists(DbHandle& db, const std::string& table, const std::string& column);
    [[nodiscard]] static int userVersion(DbHandle& db);
    // Whether the file has the substring side index over message texts (its table and the table of
    // rows whose text changed since they were indexed).
    [[nodiscard]] static bool hasMessageSearchIndex(DbHandle& db);
    // Indexes the oldest `limit` texts of those waiting for the side index (changed since they were
    // indexed, or written in bulk) in a transaction of its own, and takes them off the waiting list.
    struct IndexedRows {
        int rows = 0;
        bool more = false;  // some are still waiting
    };
    static IndexedRows indexWaitingRows(DbHandle& db, int limit);
    // Many new message rows written at once (a restore), inside the caller's transaction: the
    // trigger that indexes each row as it is inserted is taken away, and endBulkMessageInsert puts
    // it back and notes every row inserted since as waiting for the index, in one statement.
    // Indexing them there would cost far more than writing them; searches read the waiting rows
    // themselves, and the connection indexes them while it is idle. Only for inserts: a row changed
    // or deleted in between would be left out of step.
    // Answers the last row id before, to hand to endBulkMessageInsert; none without the index.
    [[nodiscard]] static std::optional<qint64> beginBulkMessageInsert(DbHandle& db);
    static void endBulkMessageInsert(DbHandle& db, std::optional<qint64> lastIdBefore);
    // Takes the substring side index and the triggers that keep it out of a copy of the database
    // (a backup's snapshot): it is derived from the rows, rebuilt wherever they land, and an archive
    // whose database declares triggers is refused as untrusted.
    static void dropDerivedIndexes(DbHandle& db);

private:
    static void createChatsTable(DbHandle& db);
    static void createMessagesTable(DbHandle& db);
    static void createMomentsTablesAndIndexes(DbHandle& db);
    static void addRelatedChatRecordsField(DbHandle& db);
    static void createFtsTable(DbHandle& db);
    static void updateFtsTable(DbHandle& db);
    static void createMcpServerTable(DbHandle& db);
    static void createKvDataTable(DbHandle& db);
    static void migrateMessagesAddUuidAndFlags(DbHandle& db);
    static void postCreateMessagesIndexes(DbHandle& db);
    static void createLivePagesTable(DbHandle& db);
    static void addLivePageDataDemoField(DbHandle& db);
    static void createMessageSearchIndex(DbHandle& db);
};

}  // namespace vorel
