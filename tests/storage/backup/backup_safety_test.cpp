// Hostile archives and failing or killed restores: the live state stays exactly as it was.
#include "backup_fixture.h"
#include "storage/db_chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QProcessEnvironment>

using namespace vorel;
using namespace vorel::test;

namespace {

using Kind = BackupError::Kind;

// The generated archives are made once for the suite and shared through a static, so tests read
// them and leave them unchanged; what a test builds itself goes onto its own shelf.
class BackupSafetyTest : public AppTest {
protected:
    static void SetUpTestSuite() {
        s_hostile = new QTemporaryDir;
        QString output;
        ASSERT_EQ(runTool("python3", {QStringLiteral(BACKUP_TEST_DATA "/make_hostile_archives.py"), s_hostile->path()},
                          &output),
                  0)
            << output.toStdString();
    }
    static void TearDownTestSuite() {
        delete s_hostile;
        s_hostile = nullptr;
    }
    static QString hostile(const char* name) { return s_hostile->path() + "/" + QString::fromLatin1(name); }

    static QTemporaryDir* s_hostile;
    ArchiveShelf shelf;
};

QTemporaryDir* BackupSafetyTest::s_hostile = nullptr;

// The state is taken once, before the first archive, and all cases run against the same world. A
// case that changes something fails its own comparison and those after it.
TEST_F(BackupSafetyTest, HostileArchivesAreRefusedWithTheirKindAndChangeNothing) {
    seedSource(*env);
    const QString locked = shelf.keep(createArchive(*env, QStringLiteral("right")), "locked.zip");
    const QByteArray whole = fileBytes(locked);
    // A ZIP keeps its central directory at the end, so the first half of the file has entry data
    // but no directory to find it by. That is why this case expects Damaged although its password
    // is the right one.
    writeFile(shelf.path("half.zip"), whole.left(whole.size() / 2));
    const QString before = stateOf(*env);
    struct Case {
        QString archive;
        std::optional<QString> password;
        Kind restore;
        std::optional<Kind> preview;  // nullopt: the preview describes what it can
    };
    // Empty braces mean no password. The same locked.zip stands here twice: with "wrong" it must
    // give WrongPassword, with nullopt PasswordNeeded. Rows ending in nullopt are refused by the
    // restore although their preview works, so a good preview does not promise a good restore.
    const std::vector<Case> cases = {
        {hostile("dotdot.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("absolute.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("backslash.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("symlink.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("duplicate.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("nul.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("zeros.zip"), {}, Kind::TooLarge, std::nullopt},
        {hostile("understated.zip"), {}, Kind::Damaged, Kind::Damaged},
        {locked, QStringLiteral("wrong"), Kind::WrongPassword, Kind::WrongPassword},
        {locked, std::nullopt, Kind::PasswordNeeded, Kind::PasswordNeeded},
        {shelf.path("half.zip"), QStringLiteral("right"), Kind::Damaged, Kind::Damaged},
        {hostile("notzip.zip"), {}, Kind::Damaged, Kind::Damaged},
        {hostile("noindex.zip"), {}, Kind::NoIndex, Kind::NoIndex},
        {hostile("indexpath.zip"), {}, Kind::RefusedEntry, Kind::RefusedEntry},
        {hostile("eventbook.zip"), {}, Kind::RefusedEntry, std::nullopt},
        {hostile("chatid.zip"), {}, Kind::RefusedEntry, std::nullopt},
        {hostile("trigger.zip"), {}, Kind::Damaged, std::nullopt},
        {hostile("damagedmessages.zip"), {}, Kind::Damaged, std::nullopt},
        {hostile("damagedoldmessages.zip"), {}, Kind::Damaged, std::nullopt},
        {hostile("damagedindex.zip"), {}, Kind::Damaged, std::nullopt},
        {hostile("damagedchats.zip"), {}, Kind::Damaged, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QFileInfo(c.archive).fileName().toStdString());
        const auto result = restoreAll(*env, c.archive, c.password);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.kind, c.restore) << result.message.toStdString();
        // An expected nullopt matches only a preview that reported no failure, so those rows also
        // check that the preview still works.
        EXPECT_EQ(previewFailure(*env, c.archive, c.password), c.preview);
        EXPECT_EQ(stateOf(*env), before);
        // A refused restore may leave no folder of its own here; one left behind would make this
        // list longer than the single expected name.
        EXPECT_EQ(QDir(docs(*env, ".backup_work")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                  QStringList{"archives"});
    }
    // The table compares kinds only, so the wording of this one message is checked separately.
    const auto noIndex = restoreAll(*env, hostile("noindex.zip"));
    EXPECT_EQ(noIndex.message, "Invalid backup file: no index file");
}

// A world the restore changes in every way it can: files it merges, files it replaces, settings
// it overwrites, rows it updates.
void seedLive(TestEnv& env) {
    writeFile(docs(env, "eventbooks/eb1.json"),
              R"({"id":"eb1","meta":{"name":"Live"},"events":[{"id":"e1","v":"live"}]})");
    writeFile(docs(env, "vectorBook/lore.txt.vector.json"), R"([{"content":"live"}])");
    writeFile(docs(env, "stories/1718000000000_1234.json"), R"({"title":"Live tale","x":1})");
    writeFile(docs(env, "image_cache/alice.png"), "live picture");
    PreferenceStore& p = env.stores().preferenceStore();
    p.setInt("history_count", 3);
    // The second role has no id, so the restore also meets an entry it cannot match by id.
    p.setString("role_configs", R"([{"id":"r1","name":"Live Alice"},{"name":"id-less"}])");
    p.setString("custom_prompts", R"({"b":"live"})");
    sql(env,
        "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
        "('c1', 'cat', 'k1', 'live', 'x', 'x')");
    sql(env,
        "INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
        "VALUES ('mo1', 'r1', 'Alice', 'live', 't', 't', 't')");
    // Callers take the state or close this world right after seeding, so the settings must be
    // written out by then.
    env.preferences().flush();
}

// The same world is used for all the failing runs, so each one starts from what the failure before
// it left behind. The closing restore has no hooks and must succeed on that world.
TEST_F(BackupSafetyTest, AFailureAfterAnyWriteLeavesTheStateAsBefore) {
    seedSource(*env);
    const QString archive = shelf.keep(createArchive(*env));
    // The source world is destroyed before the live one is made, so the two never exist together.
    // The archive is already on the shelf by then.
    env.reset();
    env = std::make_unique<TestEnv>();
    seedLive(*env);
    const QString before = stateOf(*env);
    // Every file and setting write in turn fails, and last the database commit.
    int n = 1;
    // Run n fails after write n. Once n is past the last write, afterWrite no longer throws, the
    // restore gets to beforeCommit, and that run ends the loop. With 25 writes, runs 1 to 25 fail
    // at a write, run 26 fails at the commit, and n ends as 27.
    for (bool reachedCommit = false; !reachedCommit; ++n) {
        SCOPED_TRACE(n);
        BackupRestorer::Hooks hooks;
        hooks.afterWrite = [n](int w) {
            if (w == n) throw std::runtime_error("injected failure");
        };
        // The flag is captured by reference and set before the throw, because it is what ends the
        // loop.
        hooks.beforeCommit = [&reachedCommit] {
            reachedCommit = true;
            throw std::runtime_error("injected failure");
        };
        const auto result = restoreInto(*env, archive, BackupSelection::allCategories(), Json::object(), {}, hooks);
        // These are ASSERTs because a run that succeeded or changed something would spoil the
        // starting state of the runs after it.
        ASSERT_FALSE(result.ok);
        ASSERT_EQ(stateOf(*env), before);
    }
    // n ends two above the number of writes, so this asks for at least 19 of them. It keeps the
    // test from passing on an archive that writes next to nothing.
    EXPECT_GT(n, 20);
    EXPECT_TRUE(restoreAll(*env, archive).ok);
    // The restore does change this world, so the equal states in the loop were not equal merely
    // because there was nothing to change.
    EXPECT_NE(stateOf(*env), before);
}

// ---- A restore killed half-way, settled at the next start ----

const char* const kKillRoot = "VOREL_BACKUP_KILL_ROOT";
// Holds a write number in decimal such as "7", or "commit" for just before the database commit, or
// "committed" for just after it.
const char* const kKillAt = "VOREL_BACKUP_KILL_AT";
const char* const kKillArchive = "VOREL_BACKUP_KILL_ARCHIVE";

// Runs in a child process of the test below: restores into the world at its root and kills
// itself at the point it is told, as a crash or a power cut would.
TEST(BackupKillChild, RestoresUntilKilled) {
    const QString root = qEnvironmentVariable(kKillRoot);
    if (root.isEmpty()) GTEST_SKIP() << "runs only as the child of the kill test";
    const QString at = qEnvironmentVariable(kKillAt);
    TestEnv env(root);
    // SIGKILL cannot be caught, so no destructor, rollback or flush runs. The throwing hooks of
    // the test above still let the restorer clean up; this does not.
    auto die = [] { ::kill(::getpid(), SIGKILL); };
    BackupRestorer::Hooks hooks;
    hooks.afterWrite = [at, die](int n) {
        if (at == QString::number(n)) die();
    };
    hooks.beforeCommit = [at, die] {
        if (at == QLatin1String("commit")) die();
    };
    hooks.afterCommit = [at, die] {
        if (at == QLatin1String("committed")) die();
    };
    // The result is not looked at: if the kill point is never reached, the child ends normally and
    // the parent's check for a crash exit fails.
    restoreInto(env, qEnvironmentVariable(kKillArchive), BackupSelection::allCategories(), Json::object(), {}, hooks);
}

// The commit is the dividing line. A restore killed before it must be undone to the state the
// world had, and one killed after it must end like an undisturbed restore. The reference world,
// seeded the same way, supplies that second state.
TEST(BackupKillTest, AKilledRestoreIsSettledAtTheNextStart) {
    ArchiveShelf shelf;
    QString archive;
    QTemporaryDir source;
    {
        TestEnv env(source.path());
        seedSource(env);
        archive = shelf.keep(createArchive(env));
    }
    QString after;
    QTemporaryDir reference;
    {
        TestEnv env(reference.path());
        seedLive(env);
        ASSERT_TRUE(restoreAll(env, archive).ok);
        ASSERT_TRUE(waitForDetachedWork()) << "the search index catches up after the restore";
        after = stateOf(env);
    }
    for (const QString& at :
         {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("commit"), QStringLiteral("committed")}) {
        SCOPED_TRACE(at.toStdString());
        QTemporaryDir root;
        QString before;
        {
            // The inner block closes this world before the child process opens the same folder.
            TestEnv env(root.path());
            seedLive(env);
            before = stateOf(env);
        }
        QProcess child;
        // The child needs the parent's environment as well, so the three variables are added to a
        // copy of it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kKillRoot, root.path());
        environment.insert(kKillAt, at);
        environment.insert(kKillArchive, archive);
        child.setProcessEnvironment(environment);
        // The child is this same test binary, with the filter narrowing it to the one test that
        // restores and dies.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupKillChild.*"});
        ASSERT_TRUE(child.waitForFinished(120000));
        // Qt reports a process ended by a signal as CrashExit, so this proves that the kill point
        // was reached.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

        TestEnv restarted(root.path());
        // Settling comes before any state is read, since until then the folder is as the killed
        // process left it.
        sync(BackupRestorer::settleInterruptedRestore(restarted.chat().stores));
        if (at == QLatin1String("committed")) {
            // Killed before the search index caught up: a search still finds the restored messages
            // (it indexes what waits first), and the index is then the finished restore's.
            DbChatRowStore rows(restarted.stores().database());
            EXPECT_EQ(sync(rows.searchChatMessages(QStringLiteral("c2"), QStringLiteral("nice"))).size(), 1u);
        }
        // For "1", "7" and "commit" the old state is expected, for "committed" the restored one.
        EXPECT_EQ(stateOf(restarted), at == QLatin1String("committed") ? after : before);
        EXPECT_FALSE(QFileInfo::exists(restarted.documentsPath() + "/.backup_work/journal"));
        EXPECT_EQ(integrityOf(restarted), "ok");
    }
}

}  // namespace
