// The archive of a world: its index, what it carries and what it never carries.
#include "backup_fixture.h"

#include "storage/backup/archive_database.h"
#include "storage/backup/backup_paths_p.h"
#include "storage/backup/zip_extractor.h"
#include "support/store_seeds.h"

#include <sys/stat.h>

using namespace vorel;
using namespace vorel::test;

namespace {

// Makes archives of a seeded world, opens them again and compares their entries with what was
// seeded. SetUp fills the world through seedSource, createArchive runs the creator, and entriesOf
// unpacks the result into bytes by name, from which the tests parse index.json or write out the
// database to query it. Besides the contents, the tests cover what must stay out: keys in an
// archive without a password, pictures from outside the documents folder, the search index, and
// leftover working folders.
class BackupCreatorTest : public AppTest {
protected:
    // The base class goes first, since seedSource needs the env it sets up.
    void SetUp() override {
        AppTest::SetUp();
        seedSource(*env);
    }

    // Every entry of an archive, by name, as its bytes.
    static QHash<QString, QByteArray> entriesOf(const QString& archive, const QString& password = {}) {
        // The result is a hash, so the archive's order is lost in it; a test that cares about
        // order reads zip.entries() itself. Folder entries are left out.
        ZipExtractor zip(archive, password.toUtf8());
        QHash<QString, QByteArray> out;
        for (const auto& e : zip.entries())
            if (!e.isDir) out.insert(e.name, zip.read(e.name, qint64(1) << 30));
        return out;
    }
};

TEST_F(BackupCreatorTest, IndexHoldsTypedPreferencesFilesAndMemoriesInOrder) {
    const QString archive = createArchive(*env);
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith(QStringLiteral("vorel_backup_")));
    const auto entries = entriesOf(archive);
    const QByteArray indexText = entries.value(QStringLiteral("index.json"));
    const Json index = Json::parse(indexText.toStdString());

    // Order counts in the index: these two checks look at the first and second key, not just at
    // whether they exist.
    EXPECT_EQ(index.begin().key(), "shared_preferences");
    EXPECT_EQ((++index.begin()).key(), "files");
    const Json& prefs = index["shared_preferences"];
    // Each preference is wrapped with the name of its type, here the int 12 that seedSource
    // stored.
    EXPECT_EQ(prefs["history_count"].dump(), R"({"type":"int","value":12})");
    EXPECT_EQ(prefs["enable_temperature"].dump(), R"({"type":"bool","value":true})");
    EXPECT_EQ(prefs["system_prompt"].dump(), R"({"type":"String","value":"Be kind"})");
    // A real keeps its fraction, so that it comes back as a real.
    EXPECT_TRUE(indexText.contains(R"("temperature":{"type":"double","value":3.0})"));
    // seedSource does store this string list, so its absence shows that the creator leaves it out.
    EXPECT_FALSE(prefs.contains("shortcut_favorites"));

    // Pictures get in by being named: alice.png, bg.jpg and me.PNG by role and mask records,
    // pic1.png and pic2.png by messages. The seeded unused.png is named nowhere, and broken.json
    // is not valid JSON; neither may appear.
    const QStringList expectedFiles{"chats/c1/history/h1.json",
                                    "stories/1718000000000_1234.json",
                                    "stories/1718000000001_5678.json",
                                    "vectorBook/lore.txt",
                                    "vectorBook/lore.txt.vector.json",
                                    "vectorBook/my_book.txt",
                                    "memories/c1.json",
                                    "memories/c2.json",
                                    "image_cache/alice.png",
                                    "backgrounds/bg.jpg",
                                    "masks/me.PNG",
                                    "database/vorel_chat.db",
                                    "eventbooks/eb1.json",
                                    "image_cache/pic1.png",
                                    "image_cache/pic2.png"};
    EXPECT_EQ(jsonStringList(index["files"]), expectedFiles);
    // The count is the length of the list in the file: c1.json holds two items and gives 2.
    // c2.json holds an object, which counts as 0, yet the file is carried.
    EXPECT_EQ(index["memories"].dump(), R"([{"chatId":"c1","fileName":"c1.json","count":2,"path":"memories/c1.json"},)"
                                        R"({"chatId":"c2","fileName":"c2.json","count":0,"path":"memories/c2.json"}])");
    // The 15 listed files and index.json make 16 entries, so an entry missing from the index would
    // show here.
    EXPECT_EQ(entries.size(), expectedFiles.size() + 1);
    EXPECT_EQ(entries.value("image_cache/pic1.png"), fileBytes(docs(*env, "image_cache/pic1.png")));
    EXPECT_EQ(entries.value("masks/me.PNG"), fileBytes(docs(*env, "masks/me.PNG")));
}

// The archive in the test data was written of the same seeded world by an earlier version: this
// version writes the same entries in the same order with the same bytes, and its database holds
// the same rows (the database file itself carries the time it was made).
TEST_F(BackupCreatorTest, TheArchiveIsWhatAnEarlierVersionWroteOfTheSameWorld) {
    // This ties the test to seedSource: a change to any seeded text, size or random seed changes
    // the entries, and the stored archive then no longer matches.
    const QString earlier = QStringLiteral(BACKUP_TEST_DATA "/earlier_archive.zip");
    const QString made = createArchive(*env);
    auto namesOf = [](const QString& archive) {
        ZipExtractor zip(archive, {});
        QStringList names;
        for (const auto& e : zip.entries()) names << e.name;
        return names;
    };
    EXPECT_EQ(namesOf(made), namesOf(earlier));
    const auto madeEntries = entriesOf(made);
    const auto earlierEntries = entriesOf(earlier);
    // Goes through the earlier entries only; an additional entry in the new archive is caught by
    // the comparison of names above.
    for (auto it = earlierEntries.begin(); it != earlierEntries.end(); ++it) {
        if (it.key() == backuppaths::kDatabaseEntry) continue;
        EXPECT_EQ(madeEntries.value(it.key()), it.value()) << it.key().toStdString();
    }

    QTemporaryDir unpacked;
    // The database is opened by path, so its bytes are first written to a file. The two calls use
    // different names and so do not overwrite each other.
    auto rowsIn = [&unpacked](const QByteArray& database, const QString& name) {
        const QString path = unpacked.filePath(name);
        writeFile(path, database);
        ArchiveDatabase db(path);
        Json tables = Json::object();
        for (const Json& table : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            const std::string tableName = table["name"].get<std::string>();
            QStringList rows;
            for (const Json& row : db.query("SELECT * FROM \"" + tableName + "\"")) rows << dumpCompact(row);
            // Sorted, because a SELECT without ORDER BY promises no order. Equal rows stay as
            // separate items, so a doubled row still makes a difference.
            rows.sort();
            tables[tableName] = toStd(rows.join(QLatin1Char('\n')));
        }
        return tables;
    };
    EXPECT_EQ(rowsIn(madeEntries.value(backuppaths::kDatabaseEntry), QStringLiteral("made.db")),
              rowsIn(earlierEntries.value(backuppaths::kDatabaseEntry), QStringLiteral("earlier.db")));
}

TEST_F(BackupCreatorTest, OnlyAProtectedArchiveCarriesKeys) {
    // Two places are tried: the secure store, and a preference whose name starts with the same
    // word. Neither may reach an archive, with or without a password.
    env->secureStore().values.insert("cloud_key", "cloud-secret");
    env->stores().preferenceStore().setString("cloud_key#lunar-kx7q-r2", "old-cloud-params");
    const QString plain = createArchive(*env);
    // Searches the unpacked bytes of every entry, the database included; in the compressed file a
    // secret could go unseen.
    for (const QByteArray& bytes : entriesOf(plain)) {
        for (const char* secret :
             {"sk-main-secret", "emb-secret", "unsplash-secret", "cloud-secret", "old-cloud-params"})
            EXPECT_FALSE(bytes.contains(secret)) << secret;
    }
    const Json plainIndex = Json::parse(entriesOf(plain).value("index.json").toStdString());
    // The configurations themselves are still carried without a password; just their keys are
    // missing.
    EXPECT_TRUE(plainIndex["shared_preferences"].contains("api_configs"));

    const QString locked = createArchive(*env, QStringLiteral("pw"));
    EXPECT_EQ(previewFailure(*env, locked), BackupError::Kind::PasswordNeeded);
    const Json index = Json::parse(entriesOf(locked, "pw").value("index.json").toStdString());
    // The preference's value is JSON text inside a JSON string, so it takes a second parse.
    const Json configs = Json::parse(index["shared_preferences"]["api_configs"]["value"].get<std::string>());
    EXPECT_EQ(configs[0]["apiKey"], "sk-main-secret");
    EXPECT_EQ(configs[1]["embeddingApiKey"], "emb-secret");
    EXPECT_EQ(index["shared_preferences"]["moments_unsplash_access_key"]["value"], "unsplash-secret");
    EXPECT_FALSE(index["shared_preferences"].contains("cloud_key#lunar-kx7q-r2"));
    for (const QByteArray& bytes : entriesOf(locked, "pw")) EXPECT_FALSE(bytes.contains("cloud-secret"));
}

TEST_F(BackupCreatorTest, RoleAndMaskPicturesOnlyFromInsideTheDocumentsFolder) {
    QTemporaryDir outside;
    writeFile(outside.path() + "/secret.png", "outside the documents folder");
    // The link lies inside the documents folder and its target outside, so a check of the written
    // path alone would let it through.
    QFile::link(outside.path() + "/secret.png", docs(*env, "image_cache/link.png"));
    // Roles a to c each try another way out: an absolute path, climbing with "..", and a link.
    // Role d names the database as its picture. Roles e and f name one allowed picture, once
    // relative and once by its full path.
    test::storeRoles(
        env->stores().roles(),
        Json::array({
            {{"id", "a"}, {"name", "outside"}, {"avatar", toStd("file://" + outside.path() + "/secret.png")}},
            {{"id", "b"}, {"name", "climbs"}, {"avatar", "rel://../../secret.png"}},
            {{"id", "c"}, {"name", "link"}, {"avatar", "rel://image_cache/link.png"}},
            {{"id", "d"}, {"name", "database"}, {"avatar", "rel://database/vorel_chat.db"}},
            {{"id", "e"}, {"name", "inside"}, {"avatar", "rel://image_cache/alice.png"}},
            {{"id", "f"}, {"name", "same"}, {"background", toStd("file://" + docs(*env, "image_cache/alice.png"))}},
        }));
    const auto entries = entriesOf(createArchive(*env));
    const Json index = Json::parse(entries.value("index.json").toStdString());
    const QStringList files = jsonStringList(index["files"]);
    EXPECT_EQ(files.count("image_cache/alice.png"), 2);  // two records, one entry
    for (const QString& name : entries.keys())
        EXPECT_FALSE(name.contains("secret") || name.contains("link")) << name.toStdString();
    // The database is listed once, for itself; role d's avatar adds no second mention.
    EXPECT_EQ(files.count("database/vorel_chat.db"), 1);
}

TEST_F(BackupCreatorTest, WorkingFoldersGoAndTheArchiveIsPrivate) {
    std::vector<double> progress;
    const QString archive =
        sync(BackupCreator(storesOf(*env)).createBackup({}, [&progress](double d) { progress.push_back(d); }));
    test::endEventLoopTurn();  // the last report, posted just before the end
    ASSERT_FALSE(progress.empty());
    // Reports may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    const QString work = docs(*env, ".backup_work");
    // Only the folder with the finished archive may remain; any other folder there would be a
    // leftover of the work.
    EXPECT_EQ(QDir(work).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"archives"});
    EXPECT_EQ(QFileInfo(archive).absolutePath(), work + "/archives");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
    // The mask drops the file type bits from the mode. 0600 lets the owner read and write and
    // gives others nothing; the working folder needs 0700, since a folder must also be entered.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackupCreatorTest, TheArchiveDatabaseHoldsTheRowsCompactWithoutTheSearchIndex) {
    // The search index is derived from the rows and about as large as them: the archive leaves it
    // out without leaving the pages it took behind as free space, which every restore would unpack
    // and check for nothing.
    if (!hasTool("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    QTemporaryDir dir;
    const QString db = dir.path() + "/archived.db";
    writeFile(db, entriesOf(sync(BackupCreator(storesOf(*env)).createBackup({}))).value("database/vorel_chat.db"));
    QString out;
    // The four statements print one line each: 0 for search index tables, triggers and views, 0
    // for free pages, 1 because there are messages, and ok from the integrity check. The third
    // guards against an empty database passing the others.
    ASSERT_EQ(runTool("sqlite3", {db,
                                  "SELECT count(*) FROM sqlite_master WHERE name LIKE 'messages_trigram%' OR "
                                  "type IN ('trigger', 'view'); PRAGMA freelist_count; "
                                  "SELECT count(*) > 0 FROM messages; PRAGMA quick_check;"},
                      &out),
              0);
    EXPECT_EQ(out.split(u'\n', Qt::SkipEmptyParts), QStringList({"0", "0", "1", "ok"}));
}

}  // namespace
