/*
 * Builds the world that backup tests start from, runs the archive operations on it and reads the
 * outcome back in forms that can be compared. seedSource fills a TestEnv; createArchive, previewOf
 * and restoreInto each wait until their coroutine has ended; stateOf reduces a whole world to one
 * text, while filesOf, rowsOf and prefList look at single parts. An ArchiveShelf holds archives in
 * a folder of its own, so that they can pass from one world to the next. The seeded content has
 * fixed values throughout, which lets archives of separate runs be compared byte by byte.
 */
#pragma once

// A world full of what a backup carries, the state of a world as one comparable text, and the
// archive operations driven to their end.
#include "core/crypto.h"
#include "platform/preference_store.h"
#include "plugins/json_preference_store.h"
#include "storage/backup/backup_creator.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_previewer.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/zip_writer.h"
#include "storage/chat_services.h"
#include "storage/db/db_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "support/db_test_support.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

namespace vorel::test {

// A xorshift generator: the same size and seed give the same bytes in every run. The added 1 makes
// seed 0 start at 1, because from a state of 0 the shifts would yield zeros forever.
inline QByteArray randomBytes(int size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each state is used. From a state of 1 the three shifts give 8193,
        // 8193 and 270369, so the first byte is 0x21.
        out[i] = char(x & 0xFF);
    }
    return out;
}

// Bytes that begin as a PNG picture does: a restore brings back a record's picture only when it is one.
inline QByteArray pictureBytes(int size, quint32 seed) { return QByteArray("\x89PNG\r\n\x1a\n", 8) + randomBytes(size - 8, seed); }

// Returns when the statement has been executed, so the next call already sees its effect.
inline void sql(TestEnv& env, const std::string& statement, DbParams params = {}) {
    sync(env.stores().database().execute(toQ(statement), std::move(params)));
}

// Joins text only: the path is relative, without a leading slash, and nothing is created or
// checked.
inline QString docs(TestEnv& env, const QString& relative) { return env.documentsPath() + QLatin1Char('/') + relative; }

// What an archive should carry: records of every category, with pictures, keys and rows.
inline void seedSource(TestEnv& env) {
    // ASSERT_TRUE below returns from this function only, and for that the function must return
    // void. After such a failure the rest of the world is not seeded.
    AppStores& s = env.stores();
    ASSERT_TRUE(sync(test::storeApiConfigs(
        s.apiConfigs(),
        Json::parse(
            R"([{"id":"api1","name":"Main","apiKey":"sk-main-secret","chatModel":"m1","isActive":"true"},
            {"id":"api2","name":"Second","apiKey":"sk-second-secret","embeddingApiKey":"emb-secret","chatModel":"m2","isActive":"false"}])"))));
    // Alice's two pictures are files of the documents folder. Bob's avatar is a web address, so
    // there is no file to carry for it.
    test::storeRoles(
        s.roles(),
        Json::parse(
            R"([{"id":"r1","name":"Alice","avatar":"rel://image_cache/alice.png","background":"rel://backgrounds/bg.jpg","desp":"hers"},
            {"id":"r2","name":"Bob","avatar":"https://example.com/bob.png"}])"));
    test::storeMasks(s.roles(),
                     Json::parse(R"([{"id":"m1","name":"Me","avatar":"rel://masks/me.PNG","isActive":"true"}])"));
    // The sizes include the 8 bytes of the PNG signature: 3000 means 8 and then 2992 random ones.
    // bg.jpg starts as a PNG too, despite its name.
    writeFile(docs(env, "image_cache/alice.png"), pictureBytes(3000, 1));
    writeFile(docs(env, "backgrounds/bg.jpg"), pictureBytes(4000, 2));
    writeFile(docs(env, "masks/me.PNG"), pictureBytes(2000, 3));
    PreferenceStore& p = s.preferenceStore();
    p.setString("system_prompt", "Be kind");
    p.setInt("history_count", 12);
    p.setInt("max_tokens", 8000);
    p.setBool("enable_temperature", true);
    // A real without a fraction is the hard case: written as plain 3, it would come back as an
    // int.
    p.setDouble("temperature", 3.0);
    p.setString("custom_prompts", R"({"a":"x","b":"y"})");
    p.setString("injected_prompts",
                R"([{"id":"p1","title":"T1","content":"c"},{"id":"p2","name":"P2","content":"d"}])");
    p.setStringList("shortcut_favorites", {"x"});
    p.setString("home_api_urls",
                R"([{"url":"https://a.example/oc","order":0},{"url":"https://b.example/oc","order":1}])");
    ASSERT_TRUE(sync(s.preferences().saveMomentsConfig(true, 30, QString("api1"), std::nullopt, "unsplash-secret")));

    sql(env, "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
        {"c1", "First", "2024-01-01T00:00:00.000", "2024-01-01T00:00:00.000",
         R"({"title":"First","role":{"name":"Alice"}})"});
    sql(env, "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
        {"c2", "Second", "2024-01-02T00:00:00.000", "2024-01-02T00:00:00.000", R"({"title":"Second"})"});
    // The last bound value is is_deleted, which is 1 for the message "gone" alone.
    const char* insertMessage =
        "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, 0)";
    sql(env, insertMessage,
        {"c1", "user", "hello ![Image](rel://image_cache/pic1.png)", "2024-01-01T00:00:01", "u1", 0});
    sql(env, insertMessage, {"c1", "assistant", "hi", "2024-01-01T00:00:02", "u2", 0});
    sql(env, insertMessage, {"c1", "user", "gone", "2024-01-01T00:00:03", "u3", 1});
    sql(env, insertMessage, {"c2", "user", "![Image](rel://image_cache/pic2.png)", "2024-01-02T00:00:01", "u4", 0});
    sql(env, insertMessage, {"c2", "assistant", "nice", "2024-01-02T00:00:02", "u5", 0});
    // Pictures named by messages are plain random bytes without the PNG start, unlike those of the
    // records above.
    writeFile(docs(env, "image_cache/pic1.png"), randomBytes(5000, 4));
    writeFile(docs(env, "image_cache/pic2.png"), randomBytes(6000, 5));
    // No record or message names this file, so a test can tell carrying what is used from carrying
    // the whole folder.
    writeFile(docs(env, "image_cache/unused.png"), randomBytes(100, 6));
    sql(env,
        "INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, updated_at) "
        "VALUES ('mo1', 'r1', 'Alice', '', 'sunny day', 't', 't', 't')");
    sql(env,
        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES ('mo1', 'Bob', 'nice', 't')");
    sql(env, "INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES ('mo1', 'Bob', 't')");
    sql(env, "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES ('mo1', 'u', 0, 't')");
    sql(env,
        "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
        "('c1', 'cat', 'k1', 'v1', 't', 't'), ('c2', 'cat', 'k2', 'v2', 't', 't')");

    writeFile(docs(env, "chats/c1/history/h1.json"), R"({"id":"h1","title":"old topic","messages":[]})");
    writeFile(docs(env, "stories/1718000000000_1234.json"),
              R"({"meta":{"id":"1718000000000_1234"},"title":"Tale","author":"Ann","roles":[],"talks":[]})");
    writeFile(docs(env, "stories/1718000000001_5678.json"), R"({"meta":{"id":"1718000000001_5678"},"title":"Saga"})");
    writeFile(docs(env, "vectorBook/lore.txt"), "lore text");
    writeFile(docs(env, "vectorBook/lore.txt.vector.json"), R"([{"content":"lore","embeddings":[0.5]}])");
    writeFile(docs(env, "vectorBook/my_book.txt"), "my book");
    writeFile(docs(env, "memories/c1.json"), R"(["m1","m2"])");
    writeFile(docs(env, "memories/c2.json"), R"({"not":"a list"})");
    // Valid JSON but not a list, next to broken.json, which does not parse at all: two different
    // kinds of bad memory file.
    writeFile(docs(env, "memories/broken.json"), "{not json");
    writeFile(
        docs(env, "eventbooks/eb1.json"),
        R"({"id":"eb1","meta":{"name":"Quest","author":"","author_link":"","desp":""},"events":[{"id":"e1"},{"id":"e2"}]})");
    env.preferences().flush();
}

inline QString sha(const QByteArray& bytes) { return QString::fromLatin1(crypto::sha256(bytes).toHex()); }

// The documents tree (every file with a digest of its content, every folder), the database's
// dump, every preference and every secret, as one text: equal texts, equal worlds.
inline QString stateOf(TestEnv& env) {
    sync(env.stores().database().database());  // a world's database exists once it is used
    QStringList lines;
    const QString root = env.documentsPath();
    // Hidden entries are included, so a forgotten dot file also makes two worlds differ.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        // The database is compared by its dump further down, as files with equal rows can differ
        // in their bytes. The working folder belongs to the archive operations and not to the
        // world.
        if (rel.startsWith(QLatin1String(".backup_work")) || rel.startsWith(QLatin1String("database"))) continue;
        const QFileInfo info(path);
        // The letter in front tells a folder from a file, and an empty folder gets a line as well.
        lines << (info.isDir() ? QStringLiteral("D ") + rel
                               : QStringLiteral("F ") + rel + QLatin1Char(' ') + sha(fileBytes(path)));
    }
    // The iterator promises no order, so without sorting two equal trees could give different
    // texts.
    std::sort(lines.begin(), lines.end());
    // Uses the sqlite3 program, which a test can look for with hasTool before it calls this.
    QProcess dump;
    dump.start(QStringLiteral("sqlite3"), {env.stores().documents().databasePath(), QStringLiteral(".dump")});
    dump.waitForFinished(30000);
    lines << QString::fromUtf8(dump.readAllStandardOutput());
    PreferenceStore& prefs = env.stores().preferenceStore();
    QStringList keys = prefs.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) {
        const auto value = prefs.get(key);
        // The letter in front keeps the type in the text: the string "1", the bool true and the
        // int 1 become s:1, b:1 and i:1. A restore that changed a type would therefore show.
        QString text;
        if (const auto* s = std::get_if<QString>(&*value)) text = QStringLiteral("s:") + *s;
        if (const auto* b = std::get_if<bool>(&*value)) text = QStringLiteral("b:") + (*b ? "1" : "0");
        if (const auto* i = std::get_if<qint64>(&*value)) text = QStringLiteral("i:") + QString::number(*i);
        // 17 significant digits are enough to tell any two doubles apart.
        if (const auto* d = std::get_if<double>(&*value)) text = QStringLiteral("d:") + QString::number(*d, 'g', 17);
        if (const auto* l = std::get_if<QStringList>(&*value)) text = QStringLiteral("l:") + l->join(u'|');
        lines << QStringLiteral("P ") + key + QLatin1Char('=') + text;
    }
    QStringList secrets;
    for (auto s = env.secureStore().values.constBegin(); s != env.secureStore().values.constEnd(); ++s)
        secrets << QStringLiteral("S ") + s.key() + QLatin1Char('=') + s.value();
    std::sort(secrets.begin(), secrets.end());
    return (lines + secrets).join(QLatin1Char('\n'));
}

// Hands out a share in the stores, which is what the creator, the previewer and the restorer are
// built from.
inline std::shared_ptr<AppStores> storesOf(TestEnv& env) { return env.chat().stores; }

// The default empty password makes an archive that opens without one. The creator is a temporary,
// but it lives to the end of the statement and thus until sync has its result.
inline QString createArchive(TestEnv& env, const QString& password = {}) {
    return sync(BackupCreator(storesOf(env)).createBackup(password));
}

// No password (nullopt) and an empty one are different arguments here; the default passes none.
inline Json previewOf(TestEnv& env, const QString& archive, std::optional<QString> password = std::nullopt) {
    return sync(BackupPreviewer(storesOf(env)).getBackupPreview(archive, password));
}

// The kind of failure of a preview (nullopt when it succeeds).
inline std::optional<BackupError::Kind> previewFailure(TestEnv& env, const QString& archive,
                                                       std::optional<QString> password = std::nullopt,
                                                       QString* message = nullptr) {
    // Only a BackupError counts as an expected failure; another exception leaves the function and
    // fails the test. The message is written on failure and otherwise left as it was.
    try {
        previewOf(env, archive, password);
    } catch (const BackupError& e) {
        if (message) *message = e.message();
        return e.kind();
    }
    return std::nullopt;
}

inline BackupRestorer::Result restoreInto(TestEnv& env, const QString& archive, const Json& options,
                                          const Json& detailed, std::optional<QString> password = std::nullopt,
                                          BackupRestorer::Hooks hooks = {}, std::optional<ExtractLimits> limits = {}) {
    // Without given limits the restorer gets a default ExtractLimits. It is a named local because
    // the coroutine runs on it and it must live until the wait below is over.
    BackupRestorer restorer(storesOf(env), limits.value_or(ExtractLimits{}), std::move(hooks));
    return QCoro::waitFor(restorer.restore(archive, options, detailed, password));
}

// Every category on, no item choices.
inline BackupRestorer::Result restoreAll(TestEnv& env, const QString& archive,
                                         std::optional<QString> password = std::nullopt) {
    return restoreInto(env, archive, BackupSelection::allCategories(), Json::object(), password);
}

// An archive copied out of the world that made it, so that the next world can read it.
class ArchiveShelf {
public:
    QString keep(const QString& archive, const QString& name = {}) {
        const QString target =
            m_dir.path() + QLatin1Char('/') + (name.isEmpty() ? QFileInfo(archive).fileName() : name);
        // QFile::copy does not overwrite: it fails when the target exists. Removing it first lets
        // a name be used again, and the later archive then replaces the earlier one.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(archive, target));
        return target;
    }
    // Gives a path without looking whether there is a file, so it also serves for one that is
    // still to be written.
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

private:
    // The folder and all archives in it are deleted with the shelf, so the shelf must outlive
    // every world that reads from it.
    QTemporaryDir m_dir;
};

inline bool hasTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Runs a tool; its exit code and what it printed.
inline int runTool(const QString& program, const QStringList& args, QString* output = nullptr,
                   const QString& workDir = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    // Error output is merged into the normal output, so the text handed back has both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the program as they are, without a shell, so spaces and quotes in them
    // need no escaping.
    p.start(program, args);
    // Gives -1 when the tool could not start or ran longer than 120000 ms, two minutes; output is
    // then left untouched. A tool that crashes also gives -1, but with its output.
    if (!p.waitForFinished(120000)) return -1;
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Prefers 7zz and otherwise names 7z without checking for it, so a test that needs the tool should
// ask hasTool first.
inline QString sevenZip() { return hasTool("7zz") ? QStringLiteral("7zz") : QStringLiteral("7z"); }

}  // namespace vorel::test

namespace vorel::test {

// The files of the documents folder (relative, sorted), leaving out the database and the
// archive operations' working folder.
inline QStringList filesOf(TestEnv& env) {
    QStringList out;
    const QString root = env.documentsPath();
    // Files only: an empty folder does not show here, though it does in stateOf.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = it.next().mid(root.size() + 1);
        // The slash makes this test narrower than the one in stateOf: a file "database.txt" beside
        // the folder would be listed here and passed over there.
        if (!rel.startsWith(QLatin1String(".backup_work")) && !rel.startsWith(QLatin1String("database/"))) out << rel;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each row is an object with its values under the column names, which is how integrityOf finds its
// answer.
inline Json rowsOf(TestEnv& env, const QString& statement) { return sync(env.stores().database().query(statement)); }

// Keeps the order of the list and any repeated ids. Anything but an array gives an empty result.
inline QStringList idsOf(const Json& list, const char* key = "id") {
    QStringList out;
    if (list.is_array())
        for (const Json& item : list) out << jsonText(item, key);
    return out;
}

// An absent preference gives null and a stored empty list gives [], so a test can tell the two
// apart. Text that is not JSON makes the parse throw.
inline Json prefList(TestEnv& env, const char* key) {
    const auto text = env.stores().preferenceStore().getString(QString::fromLatin1(key));
    return text ? Json::parse(text->toStdString()) : Json();
}

// SQLite answers with a single row "ok" for a sound database and otherwise with rows of problems,
// of which the first is returned. No row at all gives an empty string, so a test should compare
// with "ok".
inline QString integrityOf(TestEnv& env) {
    const Json rows = rowsOf(env, "PRAGMA integrity_check");
    return rows.empty() ? QString() : jsonText(rows[0], "integrity_check");
}

}  // namespace vorel::test
