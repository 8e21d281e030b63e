// Creating, upgrading and repairing the database file.
#include "storage/db/db_error.h"
#include "storage/db/db_registry.h"
#include "support/db_test_support.h"

#include <QRegularExpression>
#include <set>

using namespace vorel;
using namespace vorel::test;

namespace {

// Compared as one string with the sorted output of names(), so a new table has to be entered at
// its sorted place, not at the end.
const std::string kTables =
    QStringList{"chats",           "fts_messages_v5", "kvdata",           "live_pages",
                "mcp_servers",     "messages",        "messages_trigram", "messages_trigram_pending",
                "moment_comments", "moment_images",   "moment_likes",     "moments"}
        .join(',')
        .toStdString();
// Sorted like kTables. Two of these, idx_messages_chat_page and idx_moments_role_time, appear in
// no fixture below, so on an upgraded file they can come only from the code that opens it.
const std::string kIndexes = QStringList{"idx_kvdata_category",         "idx_kvdata_chat_category",
                                         "idx_kvdata_chat_id",          "idx_kvdata_key",
                                         "idx_live_pages_name",         "idx_live_pages_slug",
                                         "idx_mcp_servers_is_active",   "idx_mcp_servers_name",
                                         "idx_messages_chat_id",        "idx_messages_chat_page",
                                         "idx_messages_is_deleted",     "idx_messages_timestamp",
                                         "idx_messages_uuid",           "idx_moment_comments_moment_id",
                                         "idx_moment_images_moment_id", "idx_moment_likes_moment_id",
                                         "idx_moments_role_id",         "idx_moments_role_time",
                                         "idx_moments_timestamp"}
                                 .join(',')
                                 .toStdString();

// The schema as it stood at an older version, with a little data, written the way older builds did.
QString fixtureSql(int version, bool momentsHaveRelated = false, bool pagesHaveDemo = false) {
    // The script is cumulative: each block guarded by a version adds what files of that version
    // and later contain, while chats and messages are there from version 1. The two flags put a
    // later column into an earlier version.
    QString sql = QStringLiteral(
        "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);\n");
    // Version 8 brought uuid, is_deleted and is_synced. Below it the table lacks them, and the
    // upgrade has to add them to rows that already exist.
    if (version >= 8)
        sql +=
            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, "
            "timestamp TEXT, sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, "
            "is_synced INTEGER DEFAULT 0, FOREIGN KEY (chat_id) REFERENCES chats (id));\n";
    else
        sql +=
            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, "
            "timestamp TEXT, sender TEXT, sender_avatar TEXT, FOREIGN KEY (chat_id) REFERENCES chats (id));\n";
    sql +=
        "INSERT INTO chats VALUES ('c1', 'One', '2024-01-01T10:00:00.000', '2024-01-02T10:00:00.000', "
        "'{\"id\":\"c1\",\"title\":\"One\",\"updated_at\":\"2024-01-02T10:00:00.000\"}');\n";
    // The first two messages share a timestamp, so time alone does not order them. The third is
    // exactly three characters long, the shortest text a trigram index can find; the upgrade test
    // searches for it.
    sql +=
        "INSERT INTO messages (chat_id, role, content, timestamp) VALUES "
        "('c1', 'user', 'hello', '2024-01-01T10:00:00.000'), "
        "('c1', 'assistant', 'hi there', '2024-01-01T10:00:00.000'), "
        "('c1', 'user', '第三条', '2024-01-01T10:00:05.000');\n";
    // These are 32 hex digits without dashes, so they do not have the form of a version 4 uuid. A
    // uuid kept from the file can thus be told from one made during the upgrade.
    if (version >= 8) sql += "UPDATE messages SET uuid = lower(hex(randomblob(16)));\n";
    if (version >= 2) {
        // The placeholder becomes the related_chat_records column from version 3 on, or in a
        // version 2 file when momentsHaveRelated asks for it; otherwise it vanishes.
        sql += QStringLiteral(
                   "CREATE TABLE moments (id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, "
                   "role_avatar TEXT, content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL%1);\n")
                   .arg(version >= 3 || momentsHaveRelated ? ", related_chat_records TEXT" : "");
        // The insert into moments names its columns, so it works with and without
        // related_chat_records. Its single row is what the upgrade test counts to see that data
        // survived.
        sql +=
            "CREATE TABLE moment_images (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, "
            "image_url TEXT NOT NULL, image_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);\n"
            "CREATE TABLE moment_likes (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, "
            "user_name TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE(moment_id, user_name));\n"
            "CREATE TABLE moment_comments (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, "
            "user_name TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL);\n"
            "INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) VALUES "
            "('m1', 'r1', 'Role', 'post', '2024-01-01T09:00:00.000', '2024-01-01T09:00:00.000', "
            "'2024-01-01T09:00:00.000');\n"
            "CREATE INDEX idx_moments_role_id ON moments (role_id);"
            "CREATE INDEX idx_moments_timestamp ON moments (timestamp DESC);"
            "CREATE INDEX idx_moment_images_moment_id ON moment_images (moment_id);"
            "CREATE INDEX idx_moment_likes_moment_id ON moment_likes (moment_id);"
            "CREATE INDEX idx_moment_comments_moment_id ON moment_comments (moment_id);\n";
    }
    // The one row here tells a kept table from a rebuilt one: after the upgrade it is gone for
    // version 4 and still there from version 5 on.
    if (version >= 4)
        sql +=
            "CREATE VIRTUAL TABLE fts_messages_v5 USING fts5(chat_id, message_id, role, content, processed_content, "
            "timestamp);\nINSERT INTO fts_messages_v5 VALUES ('c1', '1', 'user', 'hello', 'hello', 't');\n";
    if (version >= 6)
        sql +=
            "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, headers TEXT, "
            "is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
            "INSERT INTO mcp_servers VALUES ('s1', 'srv', 'http://127.0.0.1/mcp', NULL, 1, 'a', 'a');\n"
            "CREATE INDEX idx_mcp_servers_name ON mcp_servers (name);"
            "CREATE INDEX idx_mcp_servers_is_active ON mcp_servers (is_active);\n";
    if (version >= 7)
        sql +=
            "CREATE TABLE kvdata (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL, category TEXT NOT NULL, "
            "key TEXT NOT NULL, value TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
            "UNIQUE(chat_id, category, key));\n"
            "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
            "('c1', 'scene', 'place', '{\"name\":\"inn\"}', 'a', 'a');\n"
            "CREATE INDEX idx_kvdata_chat_id ON kvdata (chat_id); CREATE INDEX idx_kvdata_category ON kvdata (category);"
            "CREATE INDEX idx_kvdata_key ON kvdata (key);"
            "CREATE INDEX idx_kvdata_chat_category ON kvdata (chat_id, category);\n";
    if (version >= 8)
        sql +=
            "CREATE INDEX idx_messages_chat_id ON messages (chat_id);"
            "CREATE INDEX idx_messages_timestamp ON messages (timestamp);"
            "CREATE INDEX idx_messages_is_deleted ON messages (is_deleted);"
            "CREATE INDEX idx_messages_uuid ON messages (uuid);\n";
    // The placeholder adds data_demo from version 10 on, or in a version 9 file when pagesHaveDemo
    // is set. It sits between data_define and note, the same place it has in a new file.
    if (version >= 9)
        sql += QStringLiteral(
                   "CREATE TABLE live_pages (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, "
                   "icon TEXT, show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT NULL, data_define TEXT, "
                   "%1note TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);\n"
                   "INSERT INTO live_pages (id, name, slug, html_code, created_at, updated_at) VALUES "
                   "('p1', 'Page', 'page', '<p>x</p>', 1, 2);\n"
                   "CREATE INDEX idx_live_pages_slug ON live_pages (slug);"
                   "CREATE INDEX idx_live_pages_name ON live_pages (name);\n")
                   .arg(pagesHaveDemo || version >= 10 ? "data_demo TEXT, " : "");
    // The trigger sees only messages inserted after it was created, and the three above are
    // already stored, so 'rebuild' has to read them into the index from the messages table.
    if (version >= 11)
        // The substring index as version 11 kept it: with the trigrams' positions, filled.
        sql +=
            "CREATE VIRTUAL TABLE messages_trigram USING fts5(content, content='messages', content_rowid='id', "
            "tokenize='trigram', columnsize=0);\n"
            "CREATE TABLE messages_trigram_pending (id INTEGER PRIMARY KEY);\n"
            "CREATE TRIGGER messages_trigram_insert AFTER INSERT ON messages BEGIN "
            "INSERT INTO messages_trigram (rowid, content) VALUES (new.id, new.content); END;\n"
            "INSERT INTO messages_trigram (messages_trigram) VALUES ('rebuild');\n";
    // The stored number has to agree with the tables written above, as it is the file's own
    // statement of which version it has.
    sql += QStringLiteral("PRAGMA user_version = %1;\n").arg(version);
    return sql;
}

// Sorted names joined by commas (what the command line printed, one per line).
std::string names(const QString& cliOutput) {
    // Dropping empty parts removes the one a trailing newline leaves, and sorting makes the result
    // independent of the order in which sqlite_master lists its entries.
    QStringList out = cliOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    out.sort();
    return out.join(QLatin1Char(',')).toStdString();
}

}  // namespace

class DbSchemaTest : public DbTest {
protected:
    // The patterns drop SQLite's own tables and the shadow tables FTS5 keeps beside each virtual
    // table, such as messages_trigram_data. The pending table matches the last pattern too
    // although it is an ordinary table; AND binds tighter than OR, so the final condition brings
    // it back.
    std::string tables() const {
        return names(
            cli("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                "AND name NOT LIKE 'fts_messages_v5_%' AND name NOT LIKE 'messages_trigram_%' "
                "OR name = 'messages_trigram_pending';"));
    }
    // SQLite makes the sqlite_autoindex entries itself for UNIQUE and PRIMARY KEY constraints;
    // what remains are the indexes created by name.
    std::string indexes() const {
        return names(cli("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%';"));
    }
    // One entry per column, so contains() compares whole names and count() shows whether a column
    // is there twice.
    QStringList columns(const QString& table) const {
        return cli(QStringLiteral("SELECT name FROM pragma_table_info('%1');").arg(table)).split(QLatin1Char('\n'));
    }
};

TEST_F(DbSchemaTest, NewFileHasVersionTwelveAndExactlyTheSchema) {
    // Opening is enough to create the schema. The checks then read the file through the command
    // line instead of the connection, so they see what was really committed.
    sync(db->database());
    EXPECT_EQ(cli("PRAGMA user_version;"), "12");
    EXPECT_EQ(tables(), kTables);
    EXPECT_EQ(indexes(), kIndexes);
    EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok");
    // An ordinary table of the same name would pass the name check above; the stored CREATE
    // statement shows that it is a full-text one.
    EXPECT_TRUE(cli("SELECT sql FROM sqlite_master WHERE name='fts_messages_v5';").contains("USING fts5"));
    // The columns in their documented order.
    EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM pragma_table_info('live_pages');"),
              "id,name,slug,icon,show_icon,html_code,data_define,data_demo,note,created_at,updated_at");
    EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM pragma_table_info('messages');"),
              "id,chat_id,role,content,timestamp,sender,sender_avatar,uuid,is_deleted,is_synced");
}

TEST_F(DbSchemaTest, EveryOlderVersionUpgradesWithItsData) {
    // The third group starts with 4, the uuid version, and the fourth with 8, 9, a or b, the
    // variant bits; random hex in the right grouping would mostly fail here.
    const QRegularExpression uuidV4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int version = 1; version <= 11; ++version) {
        SCOPED_TRACE(version);
        // Each round starts from a file of its own. That relies on the close at the end of the
        // previous round, since an open connection would go on using the removed file.
        QFile::remove(dbPath());
        writeFixture(fixtureSql(version));
        // Has to be read before the first store call, which opens and upgrades the file.
        const QString uuidBefore = version >= 8 ? cli("SELECT uuid FROM messages WHERE id = 1;") : QString();

        // This first use opens the file and runs the upgrade before the query, so all checks on
        // the file have to come after it.
        Json messages = sync(chatRows.getAllChatMessages(QStringLiteral("c1")));
        EXPECT_EQ(cli("PRAGMA user_version;"), "12");
        EXPECT_EQ(tables(), kTables);
        EXPECT_EQ(indexes(), kIndexes);
        EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok");

        ASSERT_EQ(messages.size(), 3u);
        std::set<std::string> uuids;
        for (const auto& m : messages) {
            ASSERT_TRUE(m["uuid"].is_string());
            // Checked below version 8 only, where the upgrade had to make the uuids; later
            // fixtures carry plain hex ones that must stay as they are.
            if (version < 8) EXPECT_TRUE(uuidV4.match(toQ(m["uuid"].get<std::string>())).hasMatch()) << m.dump();
            EXPECT_EQ(m["is_deleted"], 0);
            uuids.insert(m["uuid"].get<std::string>());
        }
        EXPECT_EQ(uuids.size(), 3u) << "every old message gets its own uuid";
        if (version >= 8) EXPECT_EQ(toQ(messages[0]["uuid"].get<std::string>()), uuidBefore) << "a stored uuid stays";
        // NULL equals nothing in SQL, so a count of 3 also proves that the added columns hold 0 in
        // the old rows and were not left NULL.
        EXPECT_EQ(cli("SELECT count(*) FROM messages WHERE is_synced = 0 AND is_deleted = 0;"), "3");
        EXPECT_EQ(messages[2]["content"], "第三条");

        EXPECT_TRUE(columns("moments").contains("related_chat_records"));
        EXPECT_TRUE(columns("live_pages").contains("data_demo"));
        // A count of 1 means the fixture's row survived, and 0 that the upgrade created the table
        // empty. Version 1, for example, has no moments table, so it expects 0.
        EXPECT_EQ(cli("SELECT count(*) FROM moments;"), version >= 2 ? "1" : "0");
        // Below version 5 the full-text table is rebuilt empty; from 5 on its rows stay.
        EXPECT_EQ(cli("SELECT count(*) FROM fts_messages_v5;"), version >= 5 ? "1" : "0");
        EXPECT_EQ(cli("SELECT count(*) FROM kvdata;"), version >= 7 ? "1" : "0");
        EXPECT_EQ(cli("SELECT count(*) FROM live_pages;"), version >= 9 ? "1" : "0");
        // The messages stored before the substring index (or before its present form) existed wait
        // for it, and the connection takes them in on its own.
        EXPECT_TRUE(cli("SELECT sql FROM sqlite_master WHERE name = 'messages_trigram';").contains("detail=none"));
        // The index is filled in the background after the open, so the two index checks below
        // would race with that work if they did not wait for the pending list to empty.
        EXPECT_TRUE(waitUntil([&] { return cli("SELECT count(*) FROM messages_trigram_pending;") == "0"; }));
        // With detail=none FTS5 keeps no token positions and cannot match phrases of several
        // tokens. Three characters make a single trigram, so this search works, and it must find
        // the third message.
        EXPECT_EQ(cli("SELECT rowid FROM messages_trigram WHERE messages_trigram MATCH '\"第三条\"';"), "3");
        // Rank 1 makes FTS5 compare the index with the messages table it takes its content from,
        // not just check its inner structure. A mismatch is an error; success prints nothing.
        EXPECT_EQ(cli("INSERT INTO messages_trigram (messages_trigram, rank) VALUES ('integrity-check', 1);"), "");
        // Ends the shared connection for this path, so the next round opens the new file instead
        // of meeting the old connection.
        sync(db->close());
    }
}

TEST_F(DbSchemaTest, UpgradeToleratesColumnsThatAlreadyExist) {
    struct Case {
        const char* name;
        QString sql;
    };
    // Each file already has the column that a coming step adds: related_chat_records on the way to
    // version 3, data_demo on the way to 10. SQLite refuses to add a column twice, so a step that
    // did not look first would fail the whole upgrade.
    const Case cases[] = {
        {"version 2 with related_chat_records", fixtureSql(2, /*momentsHaveRelated=*/true)},
        {"version 9 with data_demo", fixtureSql(9, false, /*pagesHaveDemo=*/true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbPath());
        writeFixture(c.sql);
        sync(db->database());
        EXPECT_EQ(cli("PRAGMA user_version;"), "12");
        // Both columns are checked for both files, because each runs through to version 12
        // whichever column it started with.
        EXPECT_EQ(columns("moments").count("related_chat_records"), 1);
        EXPECT_EQ(columns("live_pages").count("data_demo"), 1);
        sync(db->close());
    }
}

TEST_F(DbSchemaTest, FailingUpgradeStepRollsBackAndTheNextOpenRetries) {
    // A stray live_pages table without a slug column makes the version-9 step fail after step 8
    // already added the message columns.
    writeFixture(fixtureSql(7) + "CREATE TABLE live_pages (id TEXT);\n");
    // The store call opens the file first, so the failed upgrade surfaces as the failure of an
    // ordinary read.
    const std::string error = failureOf(chatRows.getChatMessages(QStringLiteral("c1"))).toStdString();
    EXPECT_NE(error.find("slug"), std::string::npos) << error;
    // The steps share one transaction: though step 8 had succeeded, the version goes back to 7 and
    // not to 8.
    EXPECT_EQ(cli("PRAGMA user_version;"), "7");
    EXPECT_FALSE(columns("messages").contains("uuid")) << "step 8 was rolled back with the failing step";
    // These two tables came with the version 7 fixture, so the rollback must leave them; it undoes
    // the upgrade's own changes and nothing older.
    EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name='mcp_servers' OR name='kvdata';"), "2");

    // The same instance retries the whole sequence at its next use.
    EXPECT_FALSE(failureOf(chatRows.getChatMessages(QStringLiteral("c1"))).isEmpty());
    // Removes the cause from outside. The same chatRows object must then succeed, which shows that
    // a failed open is not remembered as final.
    cli("DROP TABLE live_pages;");
    const Json messages = sync(chatRows.getChatMessages(QStringLiteral("c1")));
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(cli("PRAGMA user_version;"), "12");
    EXPECT_TRUE(columns("messages").contains("uuid"));
}

TEST_F(DbSchemaTest, OnOpenRepairsCurrentVersionFiles) {
    struct Case {
        const char* name;
        // The script builds the file, check is a query run on it after opening, and expected is
        // the exact text that query must print.
        QString sql;
        const char* check;
        const char* expected;
    };
    // Every file already claims version 12, so no upgrade step is due and whatever changes is the
    // work of the repair done at each open. The second case expects "0|1": no rows left, and a
    // table that now uses fts5. The third leaves kvdata with its two columns although the full
    // schema has more.
    const Case cases[] = {
        {"missing side tables",
         "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
         "CREATE VIRTUAL TABLE fts_messages_v5 USING fts5(chat_id, message_id, role, content, processed_content, timestamp);"
         "PRAGMA user_version = 12;",
         "SELECT count(*) FROM sqlite_master WHERE name IN ('mcp_servers', 'kvdata', 'live_pages', "
         "'idx_kvdata_chat_category', 'idx_live_pages_name', 'idx_mcp_servers_is_active');",
         "6"},
        {"full-text table of another module",
         "CREATE TABLE fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp);"
         "INSERT INTO fts_messages_v5 VALUES ('c', '1', 'user', 'x', 'x', 't'); PRAGMA user_version = 12;",
         "SELECT (SELECT count(*) FROM fts_messages_v5) || '|' || "
         "(SELECT instr(sql, 'USING fts5') > 0 FROM sqlite_master WHERE name = 'fts_messages_v5');",
         "0|1"},
        {"existing table is never altered",
         "CREATE TABLE kvdata (id INTEGER PRIMARY KEY, chat_id TEXT); PRAGMA user_version = 12;",
         "SELECT group_concat(name) FROM pragma_table_info('kvdata');", "id,chat_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbPath());
        writeFixture(c.sql);
        // The open has to succeed even for files that lack most tables or hold a kvdata table too
        // narrow for the usual indexes.
        sync(db->database());
        EXPECT_EQ(cli(c.check), c.expected);
        EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok");
        sync(db->close());
    }
}

TEST_F(DbSchemaTest, UnreadableFileIsReportedAndLeftUntouched) {
    struct Case {
        const char* name;
        // A function and not ready bytes, because several cases build a real database at dbPath()
        // first. It has to run inside the loop, after the previous case's file is removed.
        std::function<QByteArray()> content;
        // Set by the newer-version case alone, whose error must also name the cause; the others
        // are held to the three general parts of the message.
        const char* reason = "";
    };
    // Leaves the fixture at dbPath() as well as returning its bytes; the loop then overwrites that
    // file with the content under test.
    const auto fixtureBytes = [this](const QString& sql) {
        writeFixture(sql);
        QFile f(dbPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const Case cases[] = {
        {"text file", [] { return QByteArray("my notes, not a database\n").repeated(200); }},
        {"database of a newer version",
         [&] { return fixtureBytes(fixtureSql(10) + QStringLiteral("PRAGMA user_version = 99;")); },
         "written by a newer version of Vorel (version 99"},
        {"half a database",
         [&] {
             // The header at the start stays intact, so the file still presents itself as a
             // database while the pages in its second half are gone.
             const QByteArray whole = fixtureBytes(fixtureSql(10));
             return whole.left(whole.size() / 2);
         }},
        {"database with a garbled schema page",
         [this] {
             writeFixture(fixtureSql(10));
             QFile f(dbPath());
             f.open(QIODevice::ReadOnly);
             QByteArray bytes = f.readAll();
             // The first 100 bytes are the SQLite header and stay valid, so the damage is met only
             // when the schema page behind it is read. Byte 100 becomes 0xA5 ^ 0x64 = 0xC1, which
             // is no b-tree page type.
             for (int i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
             return bytes;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbPath());
        const QByteArray original = c.content();
        // The text case writes no fixture, so nothing before this has made sure that the directory
        // exists.
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        {
            // The inner scope closes the file, and with that flushes it, before the database code
            // opens the same path.
            QFile f(dbPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(original);
        }
        const std::string error = failureOf(db->database()).toStdString();
        EXPECT_NE(error.find("Cannot open the database"), std::string::npos) << error;
        EXPECT_NE(error.find(dbPath().toStdString()), std::string::npos) << error;
        EXPECT_NE(error.find("The file was left unchanged"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The readers that answer neutrally still report a file that cannot be opened.
        EXPECT_FALSE(failureOf(chatRows.searchChatMessages(QStringLiteral("c1"), QStringLiteral("x"))).isEmpty());
        // Read again only after two failed opens, the direct one and the one made by the search,
        // so neither may have changed a byte.
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), original) << "nothing of the user's file is overwritten";
        // A failed open must leave no entry behind, or later users of the path would share a
        // connection that never worked.
        EXPECT_FALSE(DbRegistry::instance().contains(dbPath()));
    }
}
