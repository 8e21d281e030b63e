// What a restore brings back, and what it leaves as it was.
#include "backup_fixture.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/story_store.h"
#include "support/store_seeds.h"

#include <cstring>
#include <functional>

using namespace vorel;
using namespace vorel::test;

namespace {

// Tests here work on two environments in turn: one that is seeded and archived, and an empty one
// that receives the restore. What must outlive the change is held by the fixture and not by env.
class BackupRestoreTest : public AppTest {
protected:
    // An archive of a seeded world, kept outside it, and its preview; the test then goes on in a
    // fresh, empty world.
    QString archiveOfSeededWorld(const QString& password = {}) {
        // The order matters: the archive is moved to the shelf and previewed while the seeded
        // environment still exists, because freshWorld destroys it.
        seedSource(*env);
        const QString archive = shelf.keep(createArchive(*env, password));
        preview = previewOf(*env, archive, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
        freshWorld();
        return archive;
    }
    void freshWorld() {
        // The old environment is destroyed before the new one is built. Assigning directly would
        // construct the second while the first is still alive. References to stores taken before
        // this call are dangling after it.
        env.reset();
        env = std::make_unique<TestEnv>();
    }
    // Only `category` on, and only its item of id `id` ticked.
    std::pair<Json, Json> onlyItem(const char* category, const QString& id) const {
        Json options = BackupSelection::allCategories();
        // Turns the map of categories into one where a single entry is true: the comparison gives
        // false for all the other keys.
        for (auto it = options.begin(); it != options.end(); ++it) *it = it.key() == category;
        Json detailed = BackupSelection::allItems(preview);
        // Keys look like "api2:Second", so the part before the colon is compared with the id. Two
        // keys with the same id, such as a book and its side file, are both ticked. Ticks of the
        // other categories stay on, but their switches are off.
        for (auto it = detailed[category].begin(); it != detailed[category].end(); ++it)
            *it = BackupSelection::idPart(toQ(it.key())) == id;
        return {options, detailed};
    }

    // Holds the archive files for the length of the test, apart from the environment they were
    // made in.
    ArchiveShelf shelf;
    // Filled by archiveOfSeededWorld and read by onlyItem, so that call has to come first. It
    // survives freshWorld.
    Json preview;
};

// The seeded world's archive, as this version writes it and as an earlier version wrote it (the
// archive in the test data, of the same world): each brings everything back.
TEST_F(BackupRestoreTest, EverythingComesBackIntoAnEmptyWorld) {
    const QString made = archiveOfSeededWorld();
    for (const QString& archive : {made, QStringLiteral(BACKUP_TEST_DATA "/earlier_archive.zip")}) {
        SCOPED_TRACE(archive.toStdString());
        // Needed for the second pass, which would otherwise restore over the result of the first
        // and merge instead of filling an empty world.
        freshWorld();
        const auto result = restoreAll(*env, archive);
        ASSERT_TRUE(result.ok) << result.message.toStdString();

        EXPECT_EQ(idsOf(prefList(*env, "api_configs")), QStringList({"api1", "api2"}));
        // The archive was made without a password, so the config comes back with an empty key
        // field.
        EXPECT_EQ(prefList(*env, "api_configs")[0]["apiKey"], "");
        EXPECT_EQ(idsOf(prefList(*env, "role_configs")), QStringList({"r1", "r2"}));
        EXPECT_EQ(idsOf(prefList(*env, "mask_configs")), QStringList({"m1"}));
        PreferenceStore& prefs = env->stores().preferenceStore();
        EXPECT_EQ(prefs.getInt("history_count"), 12);
        // Compared as a typed value: a preference stored as a real must come back as a real and
        // not as the integer 3.
        EXPECT_EQ(prefs.get("temperature"), PrefValue(3.0));
        EXPECT_EQ(prefs.getString("custom_prompts"), QString(R"({"a":"x","b":"y"})"));
        EXPECT_EQ(prefs.getInt("moments_max_chat_records"), 30);
        EXPECT_FALSE(prefs.contains("shortcut_favorites"));

        // The complete list of files, so a stray extra file fails the test as much as a lost one.
        // The chats themselves are rows in the database; only the topic h1 of c1 is a file here.
        EXPECT_EQ(filesOf(*env),
                  QStringList({"backgrounds/bg.jpg", "chats/c1/history/h1.json", "eventbooks/eb1.json",
                               "image_cache/alice.png", "image_cache/pic1.png", "image_cache/pic2.png", "masks/me.PNG",
                               "memories/c1.json", "memories/c2.json", "stories/1718000000000_1234.json",
                               "stories/1718000000001_5678.json", "vectorBook/lore.txt",
                               "vectorBook/lore.txt.vector.json", "vectorBook/my_book.txt"}));
        // The expected bytes are made again from a size and a seed number. They must match both
        // the seeding code and the stored earlier archive, so changing the seeded pictures breaks
        // the second pass.
        EXPECT_EQ(fileBytes(docs(*env, "image_cache/pic2.png")), randomBytes(6000, 5));
        EXPECT_EQ(fileBytes(docs(*env, "masks/me.PNG")), pictureBytes(2000, 3));

        EXPECT_EQ(rowsOf(*env, "SELECT id, title FROM chats ORDER BY id").dump(),
                  R"([{"id":"c1","title":"First"},{"id":"c2","title":"Second"}])");
        // The message marked deleted, u3, comes back with its mark. Leaving it out or clearing the
        // mark would change what the chat holds.
        EXPECT_EQ(rowsOf(*env, "SELECT chat_id, uuid, is_deleted FROM messages ORDER BY id").dump(),
                  R"([{"chat_id":"c1","uuid":"u1","is_deleted":0},{"chat_id":"c1","uuid":"u2","is_deleted":0},)"
                  R"({"chat_id":"c1","uuid":"u3","is_deleted":1},{"chat_id":"c2","uuid":"u4","is_deleted":0},)"
                  R"({"chat_id":"c2","uuid":"u5","is_deleted":0}])");
        EXPECT_EQ(rowsOf(*env, "SELECT key, value FROM kvdata ORDER BY key").size(), 2u);
        EXPECT_EQ(rowsOf(*env, "SELECT COUNT(*) AS n FROM moment_comments")[0]["n"], 1);
        EXPECT_EQ(integrityOf(*env), "ok");
        // Nothing of the restore is left behind: no marker, no journal, no unpacked archive.
        EXPECT_TRUE(rowsOf(*env, "SELECT name FROM sqlite_master WHERE name = 'restore_commits'").empty());
        // Even the folder for archives is absent, because this environment has made none itself.
        EXPECT_EQ(QDir(docs(*env, ".backup_work")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }
}

// A restore writes past the stores' own operations, as one undoable step; each store then tells
// what it changed, as after any other write, so that open lists show the restored records.
TEST_F(BackupRestoreTest, EachStoreAnnouncesWhatTheRestoreChangedInIt) {
    const QString archive = archiveOfSeededWorld();
    // Taken after archiveOfSeededWorld, which replaces the environment; a reference from before
    // would point into the destroyed one.
    AppStores& s = env->stores();
    // One store signal with the lines it should log. The expected lines must be written in sorted
    // order, because the logged ones are sorted before the comparison.
    struct Watch {
        const char* name;
        std::unique_ptr<NoticeLog> log;
        QStringList expected;
    };
    // Messages are announced once for each chat with an empty message part: c1 gets three rows but
    // a single "c1::added". Stores that keep files, as well as moments and the notebook, say
    // "updated" even though the world was empty, while configs, prompts and chats say "added".
    Watch watches[] = {
        {"api",
         std::make_unique<NoticeLog>(s.apiConfigs(), &ApiConfigStore::apiConfigChanged),
         {"api1:added", "api2:added"}},
        {"roles", std::make_unique<NoticeLog>(s.roles(), &RoleStore::roleChanged), {"r1:added", "r2:added"}},
        {"masks", std::make_unique<NoticeLog>(s.roles(), &RoleStore::maskChanged), {"m1:added"}},
        {"injected",
         std::make_unique<NoticeLog>(s.prompts(), &PromptStore::injectedPromptChanged),
         {"p1:added", "p2:added"}},
        {"overrides",
         std::make_unique<NoticeLog>(s.prompts(), &PromptStore::customPromptChanged),
         {"a:added", "b:added"}},
        {"chats", std::make_unique<NoticeLog>(s.chats(), &ChatStore::chatChanged), {"c1:added", "c2:added"}},
        {"messages", std::make_unique<NoticeLog>(s.chats(), &ChatStore::messageChanged), {"c1::added", "c2::added"}},
        {"topics",
         std::make_unique<NoticeLog>(s.chatHistories(), &ChatHistoryStore::historyChanged),
         {"c1:h1:updated"}},
        {"stories",
         std::make_unique<NoticeLog>(s.stories(), &StoryStore::storyChanged),
         {"1718000000000_1234:updated", "1718000000001_5678:updated"}},
        {"books",
         std::make_unique<NoticeLog>(s.knowledgeBooks(), &KnowledgeBookStore::knowledgeBookChanged),
         {"lore.txt:updated", "my_book.txt:updated"}},
        {"vectors",
         std::make_unique<NoticeLog>(s.knowledgeBooks(), &KnowledgeBookStore::vectorsChanged),
         {"lore.txt:updated"}},
        {"event books",
         std::make_unique<NoticeLog>(s.eventBooks(), &EventBookStore::eventBookChanged),
         {"eb1:updated"}},
        {"moments", std::make_unique<NoticeLog>(s.moments(), &MomentStore::momentChanged), {"mo1:updated"}},
        {"notebook",
         std::make_unique<NoticeLog>(s.notebook(), &NotebookStore::entryChanged),
         {"c1:cat:k1:updated", "c2:cat:k2:updated"}},
    };
    // Kept out of the table because it is checked differently: the listed keys must be among its
    // lines, but other lines are allowed.
    NoticeLog settings(s.preferences(), &PreferenceValueStore::valueChanged);
    const auto result = restoreAll(*env, archive);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Lets the notices reach the logs before they are read; the logs are complete only after this
    // call.
    deliverNotices();
    for (Watch& watch : watches) {
        SCOPED_TRACE(watch.name);
        // Sorting makes the check independent of the order in which the records are announced,
        // while doubled or missing notices still show.
        QStringList lines = watch.log->lines;
        lines.sort();
        EXPECT_EQ(lines, watch.expected);
    }
    for (const char* key :
         {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature",
          "moments_max_chat_records", "moments_enable_image_generation", "moments_selected_api_id", "home_api_urls"})
        EXPECT_TRUE(settings.lines.contains(QString::fromLatin1(key) + ":added")) << key;
}

TEST_F(BackupRestoreTest, TickingOneItemBringsBackExactlyThatItem) {
    const QString archive = archiveOfSeededWorld();
    // The item's id is read from the preview instead of being written down here. Index 1 is the
    // entry with key k2, which the check in the table expects.
    const QString kvId = jsonText(preview["kvdata"][1], "id");
    // The files are the complete list expected in the world afterwards, not just those of the
    // category. A null check means that the files alone decide.
    struct Case {
        const char* category;
        QString id;
        QStringList files;
        std::function<void(TestEnv&)> check;
    };
    // Some items bring more than themselves: role r1 comes with its avatar and background, chat c2
    // with its picture and its memory file, and the book "lore" with its vectors. Nothing
    // belonging to the items left out, such as pic1.png or c1.json, may appear.
    const std::vector<Case> cases = {
        {"apiConfigs",
         "api2",
         {},
         [](TestEnv& e) { EXPECT_EQ(idsOf(prefList(e, "api_configs")), QStringList{"api2"}); }},
        {"roleConfigs",
         "r1",
         {"backgrounds/bg.jpg", "image_cache/alice.png"},
         [](TestEnv& e) { EXPECT_EQ(idsOf(prefList(e, "role_configs")), QStringList{"r1"}); }},
        {"maskConfigs",
         "m1",
         {"masks/me.PNG"},
         [](TestEnv& e) { EXPECT_EQ(idsOf(prefList(e, "mask_configs")), QStringList{"m1"}); }},
        {"chats",
         "c2",
         {"image_cache/pic2.png", "memories/c2.json"},
         [](TestEnv& e) {
             // The whole table is read without a condition, so a c1 row that slipped in would
             // show.
             EXPECT_EQ(rowsOf(e, "SELECT id FROM chats").dump(), R"([{"id":"c2"}])");
             // Two of the five archived messages belong to c2.
             EXPECT_EQ(rowsOf(e, "SELECT COUNT(*) AS n FROM messages")[0]["n"], 2);
         }},
        {"stories", "1718000000001_5678", {"stories/1718000000001_5678.json"}, nullptr},
        {"knowledgeBooks", "lore", {"vectorBook/lore.txt", "vectorBook/lore.txt.vector.json"}, nullptr},
        {"injectedPrompts",
         "p1",
         {},
         [](TestEnv& e) { EXPECT_EQ(idsOf(prefList(e, "injected_prompts")), QStringList{"p1"}); }},
        {"eventBooks", "eb1", {"eventbooks/eb1.json"}, nullptr},
        {"momentsConfigs",
         "moments_config",
         {},
         [](TestEnv& e) {
             // The moments category has two independent items, the settings and the posts. This
             // one must bring the preferences and leave the table empty; the next case checks the
             // reverse.
             EXPECT_EQ(e.stores().preferenceStore().getInt("moments_max_chat_records"), 30);
             EXPECT_TRUE(rowsOf(e, "SELECT id FROM moments").empty());
         }},
        {"momentsConfigs",
         "moments_data",
         {},
         [](TestEnv& e) {
             EXPECT_FALSE(e.stores().preferenceStore().contains("moments_max_chat_records"));
             EXPECT_EQ(rowsOf(e, "SELECT id FROM moments").dump(), R"([{"id":"mo1"}])");
         }},
        {"kvdata",
         kvId,
         {},
         [](TestEnv& e) { EXPECT_EQ(rowsOf(e, "SELECT key FROM kvdata").dump(), R"([{"key":"k2"}])"); }},
        {"homeSettings",
         "1",
         {},
         [](TestEnv& e) {
             // The stored addresses are compared by "url". The ticked id "1" is the place in the
             // archived list, so it names the second address.
             EXPECT_EQ(idsOf(prefList(e, "home_api_urls"), "url"), QStringList{"https://b.example/oc"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " " + c.id.toStdString());
        // Each case needs an empty world, since both the file list and the checks look at
        // everything that is there.
        freshWorld();
        const auto [options, detailed] = onlyItem(c.category, c.id);
        ASSERT_TRUE(restoreInto(*env, archive, options, detailed).ok);
        EXPECT_EQ(filesOf(*env), c.files);
        // An empty std::function throws when called, so the cases without a check are passed over
        // here.
        if (c.check) c.check(*env);
    }
}

TEST_F(BackupRestoreTest, ItemsListedButNoneTickedRestoreNothing) {
    const QString archive = archiveOfSeededWorld();
    // A snapshot of the empty world, taken before the restore, so that anything written anywhere
    // in it shows as a difference.
    const QString before = stateOf(*env);
    Json options = BackupSelection::allCategories();
    options["systemPrompt"] = false;  // no items to choose: the switch alone decides
    options["customPrompts"] = false;
    Json detailed = BackupSelection::allItems(preview);
    // The items stay listed with false instead of being removed. An emptied category would count
    // as having no item choices and would be restored whole.
    for (auto& items : detailed)
        for (auto& ticked : items) ticked = false;
    ASSERT_TRUE(restoreInto(*env, archive, options, detailed).ok);
    EXPECT_EQ(stateOf(*env), before);
}

TEST_F(BackupRestoreTest, TheSameArchiveTwiceChangesNothing) {
    const QString archive = archiveOfSeededWorld();
    // The live book shares its id with the archived one but holds an event, e0, that the archive
    // lacks. The first restore therefore has to merge, and the second has to find nothing left to
    // merge.
    writeFile(docs(*env, "eventbooks/eb1.json"), R"({"id":"eb1","meta":{"name":"Live"},"events":[{"id":"e0"}]})");
    // A role without an id cannot be matched with an archived one. It must stay in the list once,
    // and a second restore must not add or drop entries because of it.
    env->stores().preferenceStore().setString("role_configs", R"([{"name":"id-less live role"}])");
    ASSERT_TRUE(restoreAll(*env, archive).ok);
    // The state is taken after the first restore, which does change the world. Only the second one
    // has to be without effect.
    const QString once = stateOf(*env);
    ASSERT_TRUE(restoreAll(*env, archive).ok);
    EXPECT_EQ(stateOf(*env), once);
    EXPECT_EQ(integrityOf(*env), "ok");
}

TEST_F(BackupRestoreTest, KeysGoToTheSecureStoreOnlyFromAProtectedArchive) {
    const QString locked = archiveOfSeededWorld(QStringLiteral("pw"));
    // The live key of api1 stays where the archive holds none; every other key comes from it.
    ASSERT_TRUE(sync(test::storeApiConfigs(
        env->stores().apiConfigs(),
        Json::parse(R"([{"id":"api1","name":"Main","apiKey":"","summaryApiKey":"live-summary"}])"))));
    ASSERT_TRUE(restoreAll(*env, locked, QStringLiteral("pw")).ok);
    // Reads the secure entry itself and not the config from its store, to show where the keys were
    // written.
    const auto keys = [this](const char* id) {
        return Json::parse(env->secureStore().values.value(ApiConfigStore::secureEntry(id)).toStdString());
    };
    // The merge works field by field within one config: the live summary key comes first because
    // it was there, and the archived main key is added after it.
    EXPECT_EQ(keys("api1").dump(), R"({"summaryApiKey":"live-summary","apiKey":"sk-main-secret"})");
    EXPECT_EQ(keys("api2").dump(), R"({"apiKey":"sk-second-secret","embeddingApiKey":"emb-secret"})");
    EXPECT_EQ(sync(env->stores().preferences().getMomentsUnsplashAccessKey()), "unsplash-secret");
    // The keys must not also land in the ordinary preference file, so its raw text is searched for
    // them.
    const QString prefsText = preferenceFileText(*env);
    for (const char* secret : {"sk-main-secret", "emb-secret", "unsplash-secret"})
        EXPECT_FALSE(prefsText.contains(secret)) << secret;

    // An unprotected archive holds no key and keeps the keys the user has.
    ArchiveShelf plainShelf;
    // A second round with an archive made without a password. The world is seeded only to make
    // that archive and is then replaced by an empty one.
    freshWorld();
    seedSource(*env);
    const QString plain = plainShelf.keep(createArchive(*env));
    freshWorld();
    ASSERT_TRUE(sync(test::storeApiConfigs(env->stores().apiConfigs(),
                                           Json::parse(R"([{"id":"api1","name":"Main","apiKey":"live-key"}])"))));
    ASSERT_TRUE(sync(env->stores().preferences().saveMomentsUnsplashAccessKey("live-unsplash")));
    ASSERT_TRUE(restoreAll(*env, plain).ok);
    // The archived api1 carries an empty key field. The merge must not take that for a value and
    // overwrite the live key with it.
    EXPECT_EQ(sync(env->stores().apiConfigs().getApiConfigs())[0]["apiKey"], "live-key");
    EXPECT_EQ(sync(env->stores().preferences().getMomentsUnsplashAccessKey()), "live-unsplash");
}

// An archive written by hand: index.json with the given preferences and files, then the files.
QString handMadeArchive(const QString& path, const Json& prefs,
                        const std::vector<std::pair<QString, QByteArray>>& files) {
    Json index = Json::object();
    index["shared_preferences"] = prefs;
    index["files"] = Json::array();
    std::vector<ZipEntrySource> entries;
    for (const auto& [name, bytes] : files) {
        index["files"].push_back(toStd(name));
        entries.push_back({name, {}, bytes});
    }
    // The index can be written only after the loop has listed all the names, yet it goes to the
    // front, so it is the first entry of the zip.
    entries.insert(entries.begin(), {"index.json", {}, dumpCompact(index).toUtf8()});
    ZipWriter::write(path, entries, {});
    return path;
}

// A restore's keys wait in the secure store from before its commit: keys that cannot be written
// right after it are written at the next start instead of being lost; a restore that fails before
// its commit leaves none behind.
TEST_F(BackupRestoreTest, KeysThatMissTheCommitAreWrittenAtTheNextStart) {
    const QString locked = archiveOfSeededWorld(QStringLiteral("pw"));
    BackupRestorer::Hooks hooks;
    // The secure store starts to fail once the commit is done. The restore still counts as
    // successful, because the data is committed and the keys are staged to be written later.
    hooks.afterCommit = [this] { env->secureStore().failing = true; };
    ASSERT_TRUE(
        restoreInto(*env, locked, BackupSelection::allCategories(), Json::object(), QStringLiteral("pw"), hooks).ok);
    env->secureStore().failing = false;
    EXPECT_FALSE(env->secureStore().values.contains(ApiConfigStore::secureEntry("api1"))) << "not written yet";
    // Stands in for the next start: it is called by hand on the same environment, after the secure
    // store works again. It has to write the staged keys and then clear what the restore left for
    // it.
    sync(BackupRestorer::settleInterruptedRestore(storesOf(*env)));
    // The entry holds the main key alone, as archived, with no trace of its having been staged.
    EXPECT_EQ(Json::parse(env->secureStore().values.value(ApiConfigStore::secureEntry("api1")).toStdString()).dump(),
              R"({"apiKey":"sk-main-secret"})");
    EXPECT_EQ(sync(env->stores().preferences().getMomentsUnsplashAccessKey()), "unsplash-secret");
    // The journal marks a restore that still has work to do. Left in place, it would make a later
    // start settle the same restore again.
    EXPECT_FALSE(QFileInfo::exists(docs(*env, ".backup_work/journal")));
    // Staged entries are recognised by "pending" in their names. None may remain, or keys would
    // stay stored twice.
    const QStringList left = env->secureStore().values.keys();
    for (const QString& entry : left) EXPECT_FALSE(entry.contains(QStringLiteral("pending"))) << entry.toStdString();

    // Failed before its commit: nothing written, nothing staged.
    freshWorld();
    BackupRestorer::Hooks failing;
    // The exception must not leave the restore: it comes back as a result that is not ok.
    failing.beforeCommit = [] { throw std::runtime_error("disk full"); };
    EXPECT_FALSE(
        restoreInto(*env, locked, BackupSelection::allCategories(), Json::object(), QStringLiteral("pw"), failing).ok);
    // The world is new and had no keys of its own, so an empty store shows that the staged ones
    // were removed again.
    EXPECT_TRUE(env->secureStore().values.isEmpty()) << env->secureStore().values.keys().join(u',').toStdString();
}

TEST_F(BackupRestoreTest, RestoredMessagesAreSearchableBesideTheLiveOnes) {
    // The side index learns of the restored messages after they are written and catches up with
    // them in the background: then it holds them and the live ones, and indexes the next message as
    // before. A restore that fails at its commit leaves the index, its trigger and the table's own
    // indexes (taken away while the rows go in) as they were; a restore that commits puts every one
    // of them back.
    const QString archive = archiveOfSeededWorld();
    // Reads names and SQL text from the schema, so an index that came back with a different
    // definition is noticed, not just one that is missing.
    const auto messageIndexes = [this] {
        return rowsOf(*env, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE tbl_name = 'messages' AND "
                                           "type IN ('index', 'trigger') ORDER BY name"));
    };
    const Json indexesBefore = messageIndexes();
    // Guards the comparisons below: without it, two empty lists would also count as equal.
    ASSERT_GE(indexesBefore.size(), 5u);
    // A live chat with one message of its own. Its text shares the word "hello" with an archived
    // message, so the hits can be counted up step by step.
    sql(*env, "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('live', 'L', 't', 't', '{}')");
    sql(*env, "INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('live', 'user', 'hello live', 't')");
    // The rows the index itself holds for a word: those holding every trigram of it.
    const auto hits = [this](const char* word) {
        QStringList trigrams;
        // The word "hello" has five letters, so i runs from 0 to 2 and gives "hel", "ell" and
        // "llo", each quoted as a phrase and joined with AND. A word shorter than three letters
        // gives no trigram, and so an empty MATCH expression.
        for (qsizetype i = 0; i + 3 <= qsizetype(std::strlen(word)); ++i)
            trigrams << QLatin1Char('"') + QLatin1String(word + i, 3) + QLatin1Char('"');
        return rowsOf(*env, QStringLiteral("SELECT count(*) AS n FROM messages_trigram WHERE messages_trigram MATCH '%1'")
                                .arg(trigrams.join(QStringLiteral(" AND "))))[0]["n"];
    };
    // The integrity-check command of FTS5; with rank 1 it also compares the index with the texts
    // of the table it serves. The statement fails on a mismatch.
    const auto indexMatchesTexts = [this] {
        sync(env->stores().database().execute(
            QStringLiteral("INSERT INTO messages_trigram (messages_trigram, rank) VALUES ('integrity-check', 1)")));
    };
    BackupRestorer::Hooks failing;
    failing.beforeCommit = [] { throw std::runtime_error("disk full"); };
    EXPECT_FALSE(restoreInto(*env, archive, BackupSelection::allCategories(), Json::object(), {}, failing).ok);
    // The indexes are taken away inside the work that was rolled back, so they must be back with
    // the same definitions.
    EXPECT_EQ(messageIndexes(), indexesBefore);
    EXPECT_EQ(hits("hello"), 1);
    // Written after the failed restore, with nothing else indexing it: the hit count can rise from
    // 1 to 2 only if the trigger exists and works.
    sql(*env, "INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('live', 'user', 'hello again', 't')");
    EXPECT_EQ(hits("hello"), 2) << "the trigger is back after the rollback";

    ASSERT_TRUE(restoreAll(*env, archive).ok);
    EXPECT_EQ(messageIndexes(), indexesBefore);
    // The catch-up runs after restoreAll has returned, so counting at once could give too few
    // hits. An empty pending table means that no message is waiting.
    EXPECT_TRUE(waitUntil([&] {
        return rowsOf(*env, QStringLiteral("SELECT count(*) AS n FROM messages_trigram_pending"))[0]["n"] == 0;
    })) << "the index catches up after the restore";
    indexMatchesTexts();
    // Two live messages and one from the archive. The word "nice" occurs in an archived message
    // alone, so its single hit shows that restored rows are really indexed.
    EXPECT_EQ(hits("hello"), 3);
    EXPECT_EQ(hits("nice"), 1);
    // Checked without waiting: after the catch-up, a new message has to be in the index as soon as
    // its insert is done.
    sql(*env, "INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('live', 'user', 'nice too', 't')");
    EXPECT_EQ(hits("nice"), 2) << "each new message is indexed as it is written again";
    indexMatchesTexts();
}

TEST_F(BackupRestoreTest, TheConnectionIsAsBeforeWhetherTheRestoreCommitsOrNot) {
    // A restore writes through a rollback journal with the archive attached to the connection and
    // its schema untrusted; whatever its end, the connection goes on with its log and its syncs,
    // its own schema alone and its own trust, and can restore again.
    const QString archive = archiveOfSeededWorld();
    // Joins four readings into one text: the journal mode, the sync level, the names of the
    // attached databases and the trust in the schema. A change in any one of them makes the texts
    // differ.
    const auto connection = [this] {
        return rowsOf(*env, QStringLiteral("PRAGMA journal_mode"))[0].dump() +
               rowsOf(*env, QStringLiteral("PRAGMA synchronous"))[0].dump() +
               rowsOf(*env, QStringLiteral("SELECT name FROM pragma_database_list ORDER BY seq")).dump() +
               rowsOf(*env, QStringLiteral("PRAGMA trusted_schema"))[0].dump();
    };
    const std::string before = connection();
    // The check means something only if the connection starts in WAL mode. Had it used a rollback
    // journal from the beginning, a restore that forgot to switch back would go unnoticed.
    ASSERT_NE(before.find(R"("wal")"), std::string::npos) << before;
    BackupRestorer::Hooks failing;
    failing.beforeCommit = [] { throw std::runtime_error("disk full"); };
    struct Case {
        const char* name;
        BackupRestorer::Hooks hooks;
        bool ok;
    };
    // The failing restore runs first and on the same environment, so the second case also shows
    // that the connection can restore after a rollback. Swapping the two would lose that.
    for (const Case& c : {Case{"fails at its commit", failing, false}, Case{"commits", {}, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restoreInto(*env, archive, BackupSelection::allCategories(), Json::object(), {}, c.hooks).ok, c.ok);
        EXPECT_EQ(connection(), before);
    }
    // Three messages of c1 and two of c2, each once: the failed attempt left no rows behind, and
    // the second one added them a single time.
    EXPECT_EQ(rowsOf(*env, QStringLiteral("SELECT count(*) AS n FROM messages"))[0]["n"], 5);
    EXPECT_EQ(integrityOf(*env), "ok");
}

TEST_F(BackupRestoreTest, AWorldLetGoWhileTheIndexCatchesUpGoesAtOnceAndTheCatchUpEndsWithoutIt) {
    // A person who quits while the search index still catches up with a large restore: the world
    // goes when its owner lets it go (the catch-up is the connection's own work and holds nothing
    // of it), and the connection finishes the catch-up all the same. Enough messages for many steps.
    seedSource(*env);
    // A recursive query makes the 20000 rows in one statement. Each gets its own uuid, 'f1' to
    // 'f20000', and a text with the word "filler", by which the index is searched at the end.
    sql(*env,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
        "SELECT 'c1', 'user', 'filler line ' || i, '2024-01-03T00:00:00', 'f' || i, 0, 0 FROM n");
    const QString archive = shelf.keep(createArchive(*env));
    freshWorld();
    ASSERT_TRUE(restoreAll(*env, archive).ok);
    // Opened while the world still exists, since the path comes from its stores. The queries below
    // go through it once the world is gone.
    DbService file(storesOf(*env)->database().getDatabasePath());

    // A weak pointer watches the stores without keeping them alive. A shared one held here would
    // itself prevent what the test checks.
    const std::weak_ptr<AppStores> world = storesOf(*env);
    env.reset();
    // Checked directly after the reset and without waiting: if the catch-up held the stores, they
    // would still be alive at this point.
    EXPECT_TRUE(world.expired()) << "nothing keeps the world";
    EXPECT_TRUE(waitUntil([&] {
        return sync(file.query(QStringLiteral("SELECT count(*) AS n FROM messages_trigram_pending")))[0]["n"] == 0;
    })) << "the catch-up ends without its world";
    // Two trigrams of "filler" are enough to find the added rows. The count must be exactly 20000,
    // so no row was lost or skipped when the world went away.
    EXPECT_EQ(sync(file.query(QStringLiteral("SELECT count(*) AS n FROM messages_trigram WHERE messages_trigram MATCH "
                                             "'\"fil\" AND \"ler\"'")))[0]["n"],
              20000);
    // The reset left env empty; a new environment gives the fixture a valid one again for the end
    // of the test.
    env = std::make_unique<TestEnv>();
}

// The live side and the archive overlap in part, in each kind of data that is merged. Where both
// hold the same id or key, the archive wins; what only the live side holds stays in its place;
// what only the archive holds is added at the end.
TEST_F(BackupRestoreTest, MergesKeepWhatOnlyTheLiveSideHolds) {
    QTemporaryDir dir;
    // Preferences carry their type by name. The values include an integral number under "double"
    // and a type name that is not known, to show how each of them is read.
    const Json prefs = Json::parse(R"({
        "api_configs":{"type":"String","value":"[{\"id\":\"1\",\"name\":\"A2\"},{\"id\":\"2\",\"name\":\"C\"}]"},
        "custom_prompts":{"type":"String","value":"{\"b\":\"z\",\"c\":\"w\"}"},
        "temperature":{"type":"double","value":1},
        "history_count":{"type":"int","value":5},
        "max_tokens":{"type":"weird","value":5}})");
    const QString archive = handMadeArchive(
        dir.path() + "/merge.zip", prefs,
        {{"chats/cx/history/h.json", R"({"id":"h","title":"archived"})"},
         {"chats/cx.json",
          R"({"id":"cx","title":"b","y":2,"messages":[{"id":"1","content":"new"},{"id":"2","content":"b"}]})"},
         {"stories/s1.json", R"([{"id":1,"v":"b"},{"v":"d"}])"},
         {"stories/s2.json", R"([1,2])"},
         {"vectorBook/a.txt.vector.json", R"([{"content":"backup"}])"}});
    PreferenceStore& p = env->stores().preferenceStore();
    // One config shares its id with an archived one, and one has no id at all and so cannot be
    // matched.
    p.setString("api_configs", R"([{"id":"1","name":"A"},{"name":"B"}])");
    p.setString("custom_prompts", R"({"a":"x","b":"y"})");
    p.setInt("max_tokens", 9);
    // Message 1 is on both sides, 3 is live only and 2 is archived only. The fields x and y show
    // the same for the chat object around them.
    writeFile(
        docs(*env, "chats/cx.json"),
        R"({"id":"cx","title":"a","x":1,"messages":[{"id":"1","content":"old"},{"id":"3","content":"live only"}]})");
    writeFile(docs(*env, "chats/cx/history/h.json"), R"({"id":"h","title":"live"})");
    writeFile(docs(*env, "stories/s1.json"), R"([{"id":1,"v":"a"},{"v":"c"}])");
    writeFile(docs(*env, "stories/s2.json"), R"({"kept":true})");
    writeFile(docs(*env, "vectorBook/a.txt.vector.json"), R"([{"content":"live"}])");

    ASSERT_TRUE(restoreAll(*env, archive).ok);
    // Config 1 is replaced where it stands, the one without an id keeps second place, and config 2
    // is appended.
    EXPECT_EQ(p.getString("api_configs"), QString(R"([{"id":"1","name":"A2"},{"name":"B"},{"id":"2","name":"C"}])"));
    // Overrides merge by key: a is live only and stays, b takes the archived "z", and c is added.
    EXPECT_EQ(p.getString("custom_prompts"), QString(R"({"a":"x","b":"z","c":"w"})"));
    EXPECT_EQ(p.get("temperature"), PrefValue(1.0));  // an integral number under "double" is a real
    EXPECT_EQ(p.getInt("history_count"), 5);
    EXPECT_EQ(p.getInt("max_tokens"), 9);  // an unknown type is skipped
    // The bytes are compared, so the order counts too. The title comes from the archive but keeps
    // its place, x stays, and y goes behind the messages. In the list, message 1 has the new
    // content, 3 stays second and 2 comes last.
    EXPECT_EQ(fileBytes(docs(*env, "chats/cx.json")),
              R"({"id":"cx","title":"b","x":1,"messages":[{"id":"1","content":"new"},{"id":"3","content":"live only"},)"
              R"({"id":"2","content":"b"}],"y":2})");
    EXPECT_EQ(fileBytes(docs(*env, "chats/cx/history/h.json")), R"({"id":"h","title":"archived"})");
    // Entries without an id are never matched with each other: both "c" and "d" stay, while the
    // entry with id 1 takes the archived value.
    EXPECT_EQ(fileBytes(docs(*env, "stories/s1.json")), R"([{"id":1,"v":"b"},{"v":"c"},{"v":"d"}])");
    EXPECT_EQ(fileBytes(docs(*env, "stories/s2.json")), R"({"kept":true})");  // kinds differ: live kept
    // Vectors are replaced as a whole, unlike the story lists above: the live entry is gone and
    // not merged with the archived one.
    EXPECT_EQ(fileBytes(docs(*env, "vectorBook/a.txt.vector.json")), R"([{"content":"backup"}])");
}

TEST_F(BackupRestoreTest, PicturesFollowTheRestoredRecords) {
    QTemporaryDir dir;
    // Role r1 names its picture by an absolute address that does not exist here, and r2 by a path
    // relative to the documents folder. The archived mask list is valid; the live one is broken
    // below.
    const Json prefs = Json::parse(R"({
        "role_configs":{"type":"String","value":"[{\"id\":\"r1\",\"name\":\"A\",\"avatar\":\"file:///gone/elsewhere/pic.png\"},{\"id\":\"r2\",\"name\":\"B\",\"avatar\":\"rel://image_cache/b.PNG\"}]"},
        "mask_configs":{"type":"String","value":"[{\"id\":\"m1\",\"name\":\"M\"}]"}})");
    // The last picture is named by no record. It is there to show that being in the archive is not
    // enough for a picture to be restored.
    const QString archive = handMadeArchive(
        dir.path() + "/media.zip", prefs,
        {{"media/pic.png", pictureBytes(64, 7)}, {"image_cache/b.PNG", "b"}, {"media/unrelated.png", "other"}});
    // Text that is not valid JSON, so there is no list to merge the archived mask into.
    // Overwriting it would lose whatever the user had there.
    env->stores().preferenceStore().setString("mask_configs", "{broken");
    Json options = Json::object();
    options["roleConfigs"] = true;
    options["maskConfigs"] = true;
    // Only roles have item choices, with r2 unticked. Masks are not listed, which means all of
    // them.
    const Json detailed = Json::parse(R"({"roleConfigs":{"r1:A":true,"r2:B":false}})");
    ASSERT_TRUE(restoreInto(*env, archive, options, detailed).ok);
    // A picture that lived outside the documents folder elsewhere comes into its "media" folder.
    EXPECT_EQ(prefList(*env, "role_configs").dump(), R"([{"id":"r1","name":"A","avatar":"rel://media/pic.png"}])");
    // Of three archived pictures one is written: b.PNG belongs to the unticked r2, and
    // unrelated.png to nobody.
    EXPECT_EQ(filesOf(*env), QStringList{"media/pic.png"});
    // A stored list that cannot be read is kept as it is.
    EXPECT_EQ(env->stores().preferenceStore().getString("mask_configs"), QString("{broken"));
}

// A selective restore of roles touches pictures only: a picture field naming another record's file
// (an event book, a story) or an entry that is no picture brings nothing back, and the live files
// of the categories left out stay exactly as they were.
TEST_F(BackupRestoreTest, PictureFieldsRestoreOnlyPicturesAndOnlyTheChosenCategories) {
    QTemporaryDir dir;
    // The live texts are kept in variables so that the files can be compared byte for byte
    // afterwards. Even a merge that only rewrote them would be noticed.
    const QByteArray liveBook =
        R"({"id":"eb1","meta":{"name":"Quest","author":"","author_link":"","desp":""},"events":[{"id":"e1"}]})";
    const QByteArray liveStory = R"({"meta":{"id":"s1"},"title":"Tale"})";
    writeFile(docs(*env, "eventbooks/eb1.json"), liveBook);
    writeFile(docs(*env, "stories/s1.json"), liveStory);
    // The live file has a picture's name but no picture's content, so the name alone cannot show
    // whether it may be replaced.
    writeFile(docs(*env, "avatar_2.png"), "live text named like a picture");
    // Role r1 points at a book and a story, r2 at an archived text named like a picture and at the
    // live one from above, and r3 at a real picture with no live file in its way.
    const Json prefs = Json::parse(
        R"({"role_configs":{"type":"String","value":"[)"
        R"({\"id\":\"r1\",\"name\":\"A\",\"avatar\":\"rel://eventbooks/eb1.json\",\"background\":\"rel://stories/s1.json\"},)"
        R"({\"id\":\"r2\",\"name\":\"B\",\"avatar\":\"rel://avatar_1.png\",\"background\":\"rel://avatar_2.png\"},)"
        R"({\"id\":\"r3\",\"name\":\"C\",\"avatar\":\"rel://avatar_3.png\"}]"}})");
    const QString archive = handMadeArchive(dir.path() + "/roles.zip", prefs,
                                            {{"eventbooks/eb1.json", "junk"},
                                             {"stories/s1.json", "junk"},
                                             {"avatar_1.png", "not a picture"},
                                             {"avatar_2.png", pictureBytes(64, 8)},
                                             {"avatar_3.png", pictureBytes(64, 9)}});
    Json options = Json::object();
    options["roleConfigs"] = true;
    // The empty object means no item choices, so all three roles are taken and each picture field
    // is really looked at.
    ASSERT_TRUE(restoreInto(*env, archive, options, Json::object()).ok);
    EXPECT_EQ(fileBytes(docs(*env, "eventbooks/eb1.json")), liveBook);
    EXPECT_EQ(fileBytes(docs(*env, "stories/s1.json")), liveStory);
    // The archived entry is a real picture here. What keeps the live file is its own content,
    // which is not one.
    EXPECT_EQ(fileBytes(docs(*env, "avatar_2.png")), "live text named like a picture") << "kept: no picture";
    EXPECT_FALSE(QFileInfo::exists(docs(*env, "avatar_1.png")));
    // The counterpart to the refusals: an archived picture that a role names is written, so the
    // checks above do not pass merely because no picture is restored.
    EXPECT_EQ(fileBytes(docs(*env, "avatar_3.png")), pictureBytes(64, 9));
    // A refused picture does not hold back its role: all three records are in the list.
    EXPECT_EQ(prefList(*env, "role_configs").size(), 3u);
}

TEST_F(BackupRestoreTest, EventBooksMergeEventByEventAndRowsFollowTheirRules) {
    const QString archive = archiveOfSeededWorld();
    // The live book shares e1 with the archive and has e3 to itself; the archived book has e1 and
    // e2. The extra field "v" on the live e1 shows whether an event is replaced or merged field by
    // field.
    writeFile(docs(*env, "eventbooks/eb1.json"),
              R"({"id":"eb1","meta":{"name":"Live"},"events":[{"id":"e1","v":"live"},{"id":"e3"}]})");
    // Has the id of an archived chat but another title and a single message, so that any mixing of
    // the two would show.
    sql(*env, "INSERT INTO chats (id, title, data) VALUES ('c1', 'Live c1', '{}')");
    sql(*env, "INSERT INTO messages (chat_id, role, content, uuid) VALUES ('c1', 'user', 'live', 'lu')");
    // The same moment id as in the archive, with older content that the restore has to replace.
    sql(*env,
        "INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
        "VALUES ('mo1', 'r1', 'Alice', 'old', 't', 't', 't')");
    sql(*env,
        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES ('mo1', 'Me', 'live', 't')");
    // A comment on a moment that the archive does not have. Replacing mo1 must not touch the
    // comments of others.
    sql(*env,
        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES ('mo9', 'X', 'other', 't')");
    // The entry k1 matches an archived one in chat, category and key, while k9 exists on the live
    // side only.
    sql(*env,
        "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
        "VALUES ('c1', 'cat', 'k1', 'live', 'x', 'x'), ('c1', 'cat', 'k9', 'only live', 'x', 'x')");
    ASSERT_TRUE(restoreAll(*env, archive).ok);

    // Event e1 is replaced whole, so "v" is gone; e3 stays where it was and e2 is appended. The
    // name in the book's meta data remains the live one, in contrast to the title of a chat file,
    // which the archive overwrites.
    EXPECT_EQ(fileBytes(docs(*env, "eventbooks/eb1.json")),
              R"({"id":"eb1","meta":{"name":"Live"},"events":[{"id":"e1"},{"id":"e3"},{"id":"e2"}]})");
    // A chat that exists is left whole.
    EXPECT_EQ(rowsOf(*env, "SELECT title FROM chats WHERE id = 'c1'")[0]["title"], "Live c1");
    // No archived message joins a chat that is already there, not even one with a uuid that the
    // live chat lacks.
    EXPECT_EQ(rowsOf(*env, "SELECT content FROM messages WHERE chat_id = 'c1'").dump(), R"([{"content":"live"}])");
    EXPECT_EQ(rowsOf(*env, "SELECT content FROM moments")[0]["content"], "sunny day");
    // The moment took its archived content, yet the live comment on it survives and the archived
    // one is added after it. Replacing the row must therefore not take its comments along.
    EXPECT_EQ(rowsOf(*env, "SELECT moment_id, content FROM moment_comments ORDER BY id").dump(),
              R"([{"moment_id":"mo1","content":"live"},{"moment_id":"mo9","content":"other"},)"
              R"({"moment_id":"mo1","content":"nice"}])");
    // Entries are overwritten one by one: k1 takes the archived value, k2 is new and k9 stays.
    EXPECT_EQ(rowsOf(*env, "SELECT key, value FROM kvdata ORDER BY key").dump(),
              R"([{"key":"k1","value":"v1"},{"key":"k2","value":"v2"},{"key":"k9","value":"only live"}])");
}

TEST_F(BackupRestoreTest, AVersionOneDatabaseImports) {
    // An old archive's database: the first version's schema, without uuids, and free pages where
    // a dropped table was (archives used to keep the pages of the search index they left out).
    QTemporaryDir dir;
    const QString db = dir.path() + "/v1.db";
    // Built with the sqlite3 command line tool, so that the app's own code cannot bring the schema
    // up to date first. The message with the later time is inserted first, which makes the order
    // after the import tell whether it follows the time or the row id.
    ASSERT_EQ(
        runTool("sqlite3", {db,
                            "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, "
                            "data TEXT);"
                            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, "
                            "content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT);"
                            "INSERT INTO chats VALUES ('old', 'Old chat', 'c', 'u', '{}');"
                            "INSERT INTO messages (chat_id, role, content, timestamp) VALUES "
                            "('old', 'user', 'second', '2'), ('old', 'user', 'first', '1');"
                            "CREATE TABLE gone (t TEXT);"
                            "INSERT INTO gone WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 100) SELECT hex(randomblob(1000)) FROM n;"
                            "DROP TABLE gone;"
                            "PRAGMA user_version = 1;"}),
        0);
    QString freePages;
    ASSERT_EQ(runTool("sqlite3", {db, "PRAGMA freelist_count"}, &freePages), 0);
    // Proves that the file has the free pages the test is about. The dropped table held 100 rows
    // of 2000 characters each, far more than one page; without this check, a tool that shrank the
    // file would leave the case untested.
    ASSERT_GT(freePages.trimmed().toInt(), 0);
    // The database is the sole content: the index has no preferences and lists this one file, so
    // the import cannot lean on other parts of a backup.
    const QString archive =
        handMadeArchive(dir.path() + "/v1.zip", Json::object(), {{"database/vorel_chat.db", fileBytes(db)}});
    ASSERT_TRUE(restoreAll(*env, archive).ok);
    const Json rows = rowsOf(*env, "SELECT content, uuid, is_deleted, is_synced FROM messages ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["content"], "first");  // in time order
    // The old rows have no uuid, so the import has to make one; its usual text form with hyphens
    // is 36 characters long.
    EXPECT_EQ(jsonText(rows[0], "uuid").size(), 36);
    // This column is absent from the old schema too. The row must get 0, so that an imported
    // message does not count as deleted.
    EXPECT_EQ(rows[1]["is_deleted"], 0);
    EXPECT_EQ(integrityOf(*env), "ok");
}

}  // namespace
