#include "storage/db/db_schema.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"
#include "storage/db/db_util.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace vorel {

namespace {

constexpr const char* kFtsTable = "fts_messages_v5";

// Serves a chat's live messages in (timestamp, row id) order: the newest page, every older page, the
// count and the chat list's last message read only the rows they return instead of sorting the chat.
constexpr const char* kPagingIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_chat_page ON messages (chat_id, is_deleted, timestamp)";

// Serves a role's feed newest first, page by page: a page reads its rows from the index instead of
// sorting every moment of the role.
constexpr const char* kMomentsPagingIndex =
    "CREATE INDEX IF NOT EXISTS idx_moments_role_time ON moments (role_id, timestamp)";

// The substring side index of message texts: an FTS5 trigram table over `messages.content` (external
// content, so the texts are not stored twice), kept by triggers. It records which rows hold each
// trigram, not where (detail=none): a search only takes rows from it and lets LIKE decide, and
// without the positions the index is a fraction of the size and builds several times faster.
// A text that changes is taken out of the index once and its row noted in the pending table, as
// are rows written in bulk; searches read the pending rows themselves, and the connection indexes
// them while it is idle (SearchIndexCatchUp). So a reply that streams in, rewritten a piece at a
// time, costs one lookup per piece instead of indexing the whole text each time.
constexpr const char* kSearchIndexTable = "messages_trigram";
constexpr const char* kSearchPendingTable = "messages_trigram_pending";
constexpr const char* kSearchIndexSchema[] = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_trigram USING fts5("
    "content, content='messages', content_rowid='id', tokenize='trigram', columnsize=0, detail=none)",
    "CREATE TABLE IF NOT EXISTS messages_trigram_pending (id INTEGER PRIMARY KEY)",
    "CREATE TRIGGER IF NOT EXISTS messages_trigram_insert AFTER INSERT ON messages BEGIN "
    "INSERT INTO messages_trigram (rowid, content) VALUES (new.id, new.content); END",
    "CREATE TRIGGER IF NOT EXISTS messages_trigram_delete AFTER DELETE ON messages BEGIN "
    "INSERT INTO messages_trigram (messages_trigram, rowid, content) SELECT 'delete', old.id, old.content "
    "WHERE NOT EXISTS (SELECT 1 FROM messages_trigram_pending WHERE id = old.id); "
    "DELETE FROM messages_trigram_pending WHERE id = old.id; END",
    "CREATE TRIGGER IF NOT EXISTS messages_trigram_update AFTER UPDATE OF content ON messages "
    "WHEN NOT EXISTS (SELECT 1 FROM messages_trigram_pending WHERE id = old.id) BEGIN "
    "INSERT INTO messages_trigram (messages_trigram, rowid, content) VALUES ('delete', old.id, old.content); "
    "INSERT INTO messages_trigram_pending (id) VALUES (new.id); END",
};

void logFailure(const char* label) { logLine(QString::fromUtf8(label) + errorText(std::current_exception())); }

bool isDuplicateColumn() {
    return errorText(std::current_exception()).contains(QStringLiteral("duplicate column name"));
}

void createFtsVirtualTable(DbHandle& db) {
    db.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS fts_messages_v5 USING fts5("
        "chat_id, message_id, role, content, processed_content, timestamp)");
}

}  // namespace

int DbSchema::userVersion(DbHandle& db) {
    const DbRow row = db.queryFirst("PRAGMA user_version");
    return row.is_object() && !row.empty() ? int(row.begin()->get<int64_t>()) : 0;
}

void DbSchema::prepare(DbHandle& db) {
    // Reading the header first: a file that is not a database fails here, before anything is written.
    const int stored = userVersion(db);
    // A file from a newer version keeps its tables and version: rewriting either would damage it
    // for the version that wrote it.
    if (stored > kVersion)
        throw DbError(pickText("数据库来自更新版本的 Vorel（版本 %1，此版本只认识到版本 %2）",
                               "The database was written by a newer version of Vorel (version %1; this version "
                               "knows up to %2)")
                          .arg(stored)
                          .arg(kVersion));
    if (stored != kVersion) {
        // One exclusive transaction: a failing step leaves the stored version, and every table, as
        // they were, and the next open runs the whole sequence again.
        DbTransaction transaction(db, /*exclusive=*/true);
        if (stored == 0)
            onCreate(db, kVersion);
        else if (stored < kVersion)
            onUpgrade(db, stored, kVersion);
        db.exec("PRAGMA user_version = " + std::to_string(kVersion));
        transaction.commit();
    }
    checkMissingTables(db);
    ensureFtsCompatibility(db);
}

void DbSchema::createChatsTable(DbHandle& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS chats ("
        "id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT)");
}

void DbSchema::createMessagesTable(DbHandle& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS messages ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT, "
        "sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0, "
        "FOREIGN KEY (chat_id) REFERENCES chats (id))");
}

void DbSchema::onCreate(DbHandle& db, int version) {
    createChatsTable(db);
    createMessagesTable(db);
    if (version >= 2) createMomentsTablesAndIndexes(db);
    if (version >= 4) {
        createFtsTable(db);
        ensureFtsCompatibility(db);
    }
    if (version >= 6) createMcpServerTable(db);
    if (version >= 7) createKvDataTable(db);
    if (version >= 8) postCreateMessagesIndexes(db);
    if (version >= 9) createLivePagesTable(db);
    if (version >= 11) createMessageSearchIndex(db);
}

void DbSchema::onUpgrade(DbHandle& db, int oldVersion, int newVersion) {
    logLine(QStringLiteral("DbService._onUpgrade - 数据库升级: %1 -> %2").arg(oldVersion).arg(newVersion));
    for (int step = oldVersion + 1; step <= newVersion; ++step) {
        if (step < 2) continue;
        switch (step) {
        case 2:
            createMomentsTablesAndIndexes(db);
            break;
        case 3:
            addRelatedChatRecordsField(db);
            break;
        case 4:
            createFtsTable(db);
            ensureFtsCompatibility(db);
            break;
        case 5:
            updateFtsTable(db);
            break;
        case 6:
            createMcpServerTable(db);
            break;
        case 7:
            createKvDataTable(db);
            break;
        case 8:
            migrateMessagesAddUuidAndFlags(db);
            postCreateMessagesIndexes(db);
            break;
        case 9:
            createLivePagesTable(db);
            break;
        case 10:
            addLivePageDataDemoField(db);
            break;
        case 11:
        case 12:
            // 12: the index without positions (files of version 11 hold one with them).
            createMessageSearchIndex(db);
            break;
        default:
            break;
        }
    }
}

void DbSchema::createMomentsTablesAndIndexes(DbHandle& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS moments ("
        "id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, role_avatar TEXT, "
        "content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
        "related_chat_records TEXT)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS moment_images ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, image_url TEXT NOT NULL, "
        "image_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, "
        "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS moment_likes ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL, "
        "created_at TEXT NOT NULL, "
        "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE, UNIQUE(moment_id, user_name))");
    db.exec(
        "CREATE TABLE IF NOT EXISTS moment_comments ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL, "
        "content TEXT NOT NULL, created_at TEXT NOT NULL, "
        "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_moments_role_id ON moments (role_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_moments_timestamp ON moments (timestamp DESC)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_moment_images_moment_id ON moment_images (moment_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_moment_likes_moment_id ON moment_likes (moment_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_moment_comments_moment_id ON moment_comments (moment_id)");
    db.exec(kMomentsPagingIndex);
}

void DbSchema::addRelatedChatRecordsField(DbHandle& db) {
    try {
        db.exec("ALTER TABLE moments ADD COLUMN related_chat_records TEXT");
    } catch (...) {
        logFailure("DbService._addRelatedChatRecordsField - 添加字段失败: ");
        if (!isDuplicateColumn()) throw;
    }
}

void DbSchema::createFtsTable(DbHandle& db) {
    try {
        createFtsVirtualTable(db);
    } catch (...) {
        logFailure("DbService._createFTSTable - 创建FTS虚拟表失败: ");
        throw;
    }
}

void DbSchema::updateFtsTable(DbHandle& db) {
    try {
        if (tableExists(db, kFtsTable)) db.exec("DROP TABLE IF EXISTS fts_messages_v5");
        createFtsVirtualTable(db);
        ensureFtsCompatibility(db);
    } catch (...) {
        logFailure("DbService._updateFTSTable - 更新FTS表失败: ");
        throw;
    }
}

void DbSchema::createMcpServerTable(DbHandle& db) {
    try {
        db.exec(
            "CREATE TABLE IF NOT EXISTS mcp_servers ("
            "id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, headers TEXT, "
            "is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_mcp_servers_name ON mcp_servers (name)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_mcp_servers_is_active ON mcp_servers (is_active)");
    } catch (...) {
        logFailure("DbService._createMcpServerTable - 创建MCP Server表失败: ");
        throw;
    }
}

void DbSchema::createKvDataTable(DbHandle& db) {
    try {
        db.exec(
            "CREATE TABLE IF NOT EXISTS kvdata ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL, category TEXT NOT NULL, "
            "key TEXT NOT NULL, value TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
            "UNIQUE(chat_id, category, key))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_chat_id ON kvdata (chat_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_category ON kvdata (category)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_key ON kvdata (key)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_chat_category ON kvdata (chat_id, category)");
    } catch (...) {
        logFailure("DbService._createKvDataTable - 创建KV数据表失败: ");
        throw;
    }
}

void DbSchema::migrateMessagesAddUuidAndFlags(DbHandle& db) {
    try {
        if (!columnExists(db, "messages", "uuid")) db.exec("ALTER TABLE messages ADD COLUMN uuid TEXT");
        if (!columnExists(db, "messages", "is_deleted"))
            db.exec("ALTER TABLE messages ADD COLUMN is_deleted INTEGER DEFAULT 0");
        if (!columnExists(db, "messages", "is_synced"))
            db.exec("ALTER TABLE messages ADD COLUMN is_synced INTEGER DEFAULT 0");
        const auto rows = db.query("SELECT id FROM messages WHERE uuid IS NULL OR uuid = ?", {""});
        for (const auto& row : rows)
            db.run("UPDATE messages SET uuid = ?, is_deleted = 0, is_synced = 0 WHERE id = ?",
                   {toStd(newUuidV4()), row["id"]});
        db.run("UPDATE messages SET is_deleted = 0 WHERE is_deleted IS NULL");
        db.run("UPDATE messages SET is_synced = 0 WHERE is_synced IS NULL");
    } catch (...) {
        logFailure("DbService._migrateMessagesAddUuidAndFlags - 迁移失败: ");
        throw;
    }
}

void DbSchema::postCreateMessagesIndexes(DbHandle& db) {
    static const char* const kIndexes[] = {
        "CREATE INDEX IF NOT EXISTS idx_messages_chat_id ON messages (chat_id)",
        "CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages (timestamp)",
        "CREATE INDEX IF NOT EXISTS idx_messages_is_deleted ON messages (is_deleted)",
        "CREATE INDEX IF NOT EXISTS idx_messages_uuid ON messages (uuid)",
        kPagingIndex,
    };
    for (const char* sql : kIndexes) {
        try {
            db.exec(sql);
        } catch (...) {
            logFailure("DbService._postCreateMessagesIndexes - 创建索引失败: ");
        }
    }
}

void DbSchema::createLivePagesTable(DbHandle& db) {
    try {
        db.exec(
            "CREATE TABLE IF NOT EXISTS live_pages ("
            "id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, icon TEXT, "
            "show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT NULL, data_define TEXT, data_demo TEXT, "
            "note TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_live_pages_slug ON live_pages (slug)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_live_pages_name ON live_pages (name)");
    } catch (...) {
        logFailure("DbService._createLivePagesTable - 创建LivePage表失败: ");
        throw;
    }
}

void DbSchema::addLivePageDataDemoField(DbHandle& db) {
    if (columnExists(db, "live_pages", "data_demo")) return;
    try {
        db.exec("ALTER TABLE live_pages ADD COLUMN data_demo TEXT");
    } catch (...) {
        logFailure("DbService._addLivePageDataDemoField - 添加字段失败: ");
        if (!isDuplicateColumn()) throw;
    }
}

void DbSchema::createMessageSearchIndex(DbHandle& db) {
    try {
        dropDerivedIndexes(db);
        for (const char* sql : kSearchIndexSchema) db.exec(sql);
        // The messages stored so far wait for the index, which takes them in while the connection is
        // idle: an upgrade does not hold the open for as long as indexing every text would take.
        db.exec("INSERT INTO messages_trigram_pending (id) SELECT id FROM messages");
    } catch (...) {
        logFailure("DbService._createMessageSearchIndex - 创建消息搜索索引失败: ");
        throw;
    }
}

bool DbSchema::hasMessageSearchIndex(DbHandle& db) {
    return tableExists(db, kSearchIndexTable) && tableExists(db, kSearchPendingTable);
}

void DbSchema::dropDerivedIndexes(DbHandle& db) {
    for (const char* statement :
         {"DROP TRIGGER IF EXISTS messages_trigram_insert", "DROP TRIGGER IF EXISTS messages_trigram_delete",
          "DROP TRIGGER IF EXISTS messages_trigram_update", "DROP TABLE IF EXISTS messages_trigram",
          "DROP TABLE IF EXISTS messages_trigram_pending"})
        db.exec(statement);
}

std::optional<qint64> DbSchema::beginBulkMessageInsert(DbHandle& db) {
    if (!hasMessageSearchIndex(db)) return std::nullopt;
    // Row ids only grow (AUTOINCREMENT), so the rows written from here on are those above this one.
    const DbRow last = db.queryFirst("SELECT coalesce(max(id), 0) AS id FROM messages");
    db.exec("DROP TRIGGER IF EXISTS messages_trigram_insert");
    return last.is_object() ? qint64(last.value("id", int64_t(0))) : qint64(0);
}

void DbSchema::endBulkMessageInsert(DbHandle& db, std::optional<qint64> lastIdBefore) {
    if (!lastIdBefore) return;
    db.run("INSERT OR IGNORE INTO messages_trigram_pending (id) SELECT id FROM messages WHERE id > ?",
           {*lastIdBefore});
    for (const char* sql : kSearchIndexSchema) db.exec(sql);
}

DbSchema::IndexedRows DbSchema::indexWaitingRows(DbHandle& db, int limit) {
    if (!hasMessageSearchIndex(db)) return {};
    DbTransaction transaction(db);
    // The oldest waiting rows, up to the `limit`-th: one statement indexes them all (FTS5 writes
    // what one statement adds as one segment, so a statement per row would cost many times more).
    const DbRow last = db.queryFirst("SELECT id FROM messages_trigram_pending ORDER BY id LIMIT 1 OFFSET ?",
                                     {std::max(limit, 1) - 1});
    const qint64 upTo = last.is_object() ? qint64(last.value("id", int64_t(0))) : std::numeric_limits<qint64>::max();
    IndexedRows done;
    // CROSS JOIN keeps the waiting list as the outer loop: the planner would otherwise walk every message.
    done.rows = db.run(
        "INSERT INTO messages_trigram (rowid, content) SELECT m.id, m.content FROM messages_trigram_pending p "
        "CROSS JOIN messages m ON m.id = p.id WHERE p.id <= ?",
        {upTo});
    // Pending ids whose row is gone go too (a hard delete takes its id off the list itself).
    db.run("DELETE FROM messages_trigram_pending WHERE id <= ?", {upTo});
    transaction.commit();
    done.more = last.is_object() && db.queryFirst("SELECT 1 AS pending FROM messages_trigram_pending LIMIT 1").is_object();
    return done;
}

bool DbSchema::columnExists(DbHandle& db, const std::string& table, const std::string& column) {
    // table_info takes its argument as a bound value, so no name is ever spliced into the statement.
    for (const auto& row : db.query("SELECT name FROM pragma_table_info(?)", {table}))
        if (row["name"].is_string() && row["name"].get<std::string>() == column) return true;
    return false;
}

bool DbSchema::tableExists(DbHandle& db, const std::string& name) {
    return !db.query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {name}).empty();
}

void DbSchema::checkMissingTables(DbHandle& db) {
    if (!tableExists(db, "mcp_servers")) createMcpServerTable(db);
    if (!tableExists(db, "kvdata")) createKvDataTable(db);
    if (!tableExists(db, "live_pages")) createLivePagesTable(db);
    // A file written before the paging index existed gets it once; a failure only costs speed.
    try {
        if (tableExists(db, "messages")) db.exec(kPagingIndex);
    } catch (...) {
        logFailure("DbService._postCreateMessagesIndexes - 创建索引失败: ");
    }
    try {
        if (tableExists(db, "moments")) db.exec(kMomentsPagingIndex);
    } catch (...) {
        logFailure("DbService._createMomentsTablesAndIndexes - 创建索引失败: ");
    }
}

QString DbSchema::ftsModule(DbHandle& db) {
    const DbRow row = db.queryFirst("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", {kFtsTable});
    if (row.is_object() && row["sql"].is_string() &&
        row["sql"].get<std::string>().find("USING fts5") != std::string::npos)
        return QStringLiteral("fts5");
    return {};
}

void DbSchema::ensureFtsCompatibility(DbHandle& db) {
    try {
        if (ftsModule(db) == QLatin1String("fts5")) return;
        db.exec("DROP TABLE IF EXISTS fts_messages_v5");
        createFtsVirtualTable(db);
    } catch (...) {
        logFailure("DbService._ensureFtsCompatibility - 处理失败: ");
    }
}

}  // namespace vorel
