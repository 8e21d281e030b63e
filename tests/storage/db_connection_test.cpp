// One shared connection per file, its ordered queue, transactions and closing.
#include "core/toast_utils.h"
#include "storage/db/db_error.h"
#include "storage/db/db_registry.h"
#include "storage/stores/chat_store.h"
#include "support/db_test_support.h"

#include <sqlite3.h>
#include <QThread>
#include <atomic>
#include <limits>
#include <semaphore>
#include <thread>

using namespace vorel;
using namespace vorel::test;

class DbConnectionTest : public DbTest {};

TEST_F(DbConnectionTest, ConcurrentFirstOpensShareOneConnection) {
    DbService other;
    auto first = db->database();
    auto second = other.database();
    const auto a = sync(std::move(first));
    const auto b = sync(std::move(second));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->path(), dbPath());
    EXPECT_TRUE(DbRegistry::instance().contains(dbPath()));
    // A third holder made later gets the same connection without running the schema steps again.
    DbService third;
    EXPECT_EQ(sync(third.database()).get(), a.get());
}

TEST_F(DbConnectionTest, JobsRunInCallOrderAndResumeOnTheCallersThread) {
    const QString chat = QStringLiteral("c");
    // Started without waiting: each write is queued at its call, so none can overtake another.
    std::vector<QCoro::Task<qint64>> appends;
    for (int i = 0; i < 50; ++i)
        appends.push_back(chatRows.appendChatMessage(
            chat, Json{{"role", "user"}, {"content", std::to_string(i)}, {"timestamp", "2025-01-01T00:00:00.000"}}));
    auto update = chatRows.updateChatMessage(chat, QStringLiteral("1"), Json{{"content", "changed"}});
    auto count = chatRows.getChatMessagesCount(chat);
    EXPECT_EQ(sync(std::move(count)), 50);
    qint64 previous = 0;
    for (auto& task : appends) {
        const qint64 id = sync(std::move(task));
        EXPECT_GT(id, previous);
        previous = id;
    }
    sync(std::move(update));
    EXPECT_EQ(sync(chatRows.getChatMessages(chat))[0]["content"], "changed");

    QThread* resumedOn = nullptr;
    auto probe = [](DbChatRowStore* s, QThread** where) -> QCoro::Task<void> {
        co_await s->getChatMessagesCount(QStringLiteral("c"));
        *where = QThread::currentThread();
    };
    sync(probe(&chatRows, &resumedOn));
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST_F(DbConnectionTest, TransactionHoldsTheQueueAndRollsBackOnFailure) {
    auto slow = db->transaction([](DbHandle& h) {
        h.run("INSERT INTO chats (id, data) VALUES ('t1', '{}')");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        h.run("INSERT INTO chats (id, data) VALUES ('t2', '{}')");
    });
    // Posted while the transaction runs: it sees both rows or neither, never half.
    auto read = db->query(QStringLiteral("SELECT count(*) AS n FROM chats"));
    EXPECT_EQ(sync(std::move(read))[0]["n"], 2);
    sync(std::move(slow));

    const QString error = failureOf(db->transaction([](DbHandle& h) {
        h.run("INSERT INTO chats (id, data) VALUES ('t3', '{}')");
        h.run("INSERT INTO chats (id, data) VALUES ('t1', '{}')");  // primary key taken
    }));
    EXPECT_TRUE(error.contains("UNIQUE")) << error.toStdString();
    EXPECT_EQ(sync(db->query(QStringLiteral("SELECT count(*) AS n FROM chats")))[0]["n"], 2);
}

TEST_F(DbConnectionTest, CloseEndsTheSharedConnectionForEveryHolder) {
    DbService other;
    sync(other.database());
    sync(db->database());
    sync(db->close());
    EXPECT_FALSE(DbRegistry::instance().contains(dbPath()));
    EXPECT_EQ(failureOf(DbChatRowStore(other).getChatMessagesCount(QStringLiteral("c"))), "error database_closed");
    // The closing instance, and any new one, open the file again.
    EXPECT_EQ(sync(DbChatRowStore(*db).getChatMessagesCount(QStringLiteral("c"))), 0);
    DbService fresh;
    EXPECT_EQ(sync(fresh.database()).get(), sync(db->database()).get());
}

TEST_F(DbConnectionTest, StatementsBindValuesInsteadOfSplicingThem) {
    const QString hostile = QStringLiteral("x'); DROP TABLE chats; --");
    sync(chatRows.saveChatMetaDataFromRecord(Json{{"id", toStd(hostile)}, {"title", toStd(hostile)}}));
    const Json chat = sync(chatRows.getChatRecord(hostile));
    EXPECT_EQ(chat["title"], toStd(hostile));
    EXPECT_EQ(cli("SELECT count(*) FROM chats;"), "1");
    EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok");
}

// A damaged page met while paging back through a chat reaches the caller as the damaged-database
// error, with what to do; the person is told once; the connection stops, so nothing more is written
// into the file.
TEST_F(DbConnectionTest, ADamagedPageStopsTheConnectionAndSaysWhatToDo) {
    ChatStore& chats = env->stores().chats();
    sync(chats.saveChatMetaData(Json{{"id", "c"}, {"title", "T"}}));
    sync(db->execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
        "SELECT 'c', 'user', 'message ' || i || ' ' || hex(randomblob(150)), printf('2024-01-01T%08d', i), 'u' || i, 0, 0 "
        "FROM n")));
    // The leaf page of the oldest messages, overwritten with bytes that are no page at all.
    const Json leaf = sync(db->query(QStringLiteral(
        "SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1")));
    const qint64 pageSize = sync(db->query(QStringLiteral("PRAGMA page_size")))[0]["page_size"].get<qint64>();
    ASSERT_EQ(leaf.size(), 1u);
    sync(db->close());
    {
        QFile file(dbPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((leaf[0]["pageno"].get<qint64>() - 1) * pageSize));
        file.write(QByteArray(int(pageSize), char(0xAB)));
    }
    ToastUtils::clearSnackBars();

    QString failure;
    std::optional<qint64> before;
    int pages = 0;
    for (; pages < 100 && failure.isEmpty(); ++pages) {
        try {
            const Json page = sync(chats.getChatMessagesPaginated(QStringLiteral("c"), 100, before));
            if (page.empty()) break;
            before = jsonText(page[0], "id").toLongLong();
        } catch (const DbDamagedError& e) {
            failure = e.message();
        }
    }
    EXPECT_GT(pages, 1) << "the newer pages read";
    ASSERT_FALSE(failure.isEmpty()) << "paging stopped without an error";
    EXPECT_TRUE(failure.contains(dbPath())) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("Writing to it has stopped"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("restore a backup"))) << failure.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return ToastUtils::rememberedText() == failure; }));

    // Writes stop: a new message is refused with the same error and never reaches the file.
    EXPECT_TRUE(failureOf(chats.appendChatMessage(QStringLiteral("c"), Json{{"role", "user"}, {"content", "after"}}))
                    .contains(failure));
    EXPECT_EQ(failureOf(db->execute(QStringLiteral("INSERT INTO chats (id, title) VALUES ('d', 'D')"))), failure);
    EXPECT_EQ(cli(QStringLiteral("SELECT count(*) FROM messages WHERE id > 3000;")), QStringLiteral("0"));
    EXPECT_EQ(cli(QStringLiteral("SELECT count(*) FROM chats WHERE id = 'd';")), QStringLiteral("0"));
}

TEST_F(DbConnectionTest, CommitsGoToALogCopiedIntoTheFileWhenTheQueueIdles) {
    EXPECT_EQ(sync(db->query(QStringLiteral("PRAGMA journal_mode"))), Json::parse(R"([{"journal_mode":"wal"}])"));
    EXPECT_EQ(sync(db->query(QStringLiteral("PRAGMA synchronous"))), Json::parse(R"([{"synchronous":1}])"))
        << "NORMAL";
    // Some 6 MB in one commit: past the log's checkpoint size, copied into the file once nothing waits.
    sync(db->transaction([](DbHandle& h) {
        const std::string text(4000, 'x');
        for (int i = 0; i < 1500; ++i)
            h.run("INSERT INTO messages (chat_id, role, content) VALUES ('c', 'user', ?)", {text + std::to_string(i)});
    }));
    EXPECT_TRUE(waitUntil([this] { return QFileInfo(dbPath()).size() > 6'000'000; }, 30000))
        << QFileInfo(dbPath()).size();
    EXPECT_EQ(sync(db->query(QStringLiteral("SELECT count(*) AS n FROM messages"))), Json::parse(R"([{"n":1500}])"));
    // The last holder's close copies the rest and removes the log.
    sync(db->close());
    EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    EXPECT_EQ(sqliteCli(dbPath(), QStringLiteral("SELECT count(*) FROM messages;")), "1500");
}

TEST_F(DbConnectionTest, IdleWorkGoesAStepAtATimeBetweenJobsAndRestsWhenDone) {
    // A connection of its own with a counting idle work. A job posted while a step runs goes right
    // after that step; once the work is done it is asked again only after a job, once per job; a
    // step that throws stops the work until the next job; a closed connection does no more.
    std::atomic<int> steps{0};
    std::atomic<int> stepsWanted{std::numeric_limits<int>::max()};
    std::atomic<bool> holdNext{false};
    std::atomic<bool> throwNext{false};
    std::binary_semaphore entered(0);
    std::binary_semaphore gate(0);
    const QString path = QDir(env->documentsPath()).filePath(QStringLiteral("idle.db"));
    const auto opener = [](const QString& p) { return std::make_unique<DbHandle>(p); };
    DbConnection connection(path, opener, [&](DbHandle&) {
        if (throwNext.exchange(false)) throw std::runtime_error("step failed");
        if (holdNext.exchange(false)) {
            entered.release();
            gate.acquire();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return ++steps < stepsWanted;
    });
    const auto countNow = [](std::atomic<int>* counter) { return [counter](DbHandle&) { return counter->load(); }; };
    for (int round = 0; round < 3; ++round) {
        holdNext = true;
        sync(connection.run([](DbHandle&) {}));  // its look at the work starts the steps
        entered.acquire();
        const int held = steps;
        auto job = connection.run(countNow(&steps));  // posted while that step runs
        gate.release();
        EXPECT_EQ(sync(std::move(job)), held + 1) << "the job went right after the step it waited for";
    }

    stepsWanted = steps + 10;
    EXPECT_TRUE(waitUntil([&] { return steps >= stepsWanted; }));
    const auto askedOncePerJob = [&](int jobs) {
        const int before = steps;
        // Each job's look at the work is awaited before the next job goes in: a job already waiting
        // when the worker would look makes it skip that look, and a loaded machine would merge two.
        for (int i = 0; i < jobs; ++i) {
            sync(connection.run([](DbHandle&) {}));
            EXPECT_TRUE(waitUntil([&] { return steps >= before + i + 1; }));
        }
        // One job more proves the worker rests; its own look at the work is the one step more.
        sync(connection.run([](DbHandle&) {}));
        EXPECT_TRUE(waitUntil([&] { return steps >= before + jobs + 1; }));
        EXPECT_EQ(steps, before + jobs + 1) << "no step without a job before it";
    };
    askedOncePerJob(3);

    throwNext = true;
    stepsWanted = std::numeric_limits<int>::max();
    const int before = steps;
    sync(connection.run([](DbHandle&) {}));  // its look at the work throws
    EXPECT_TRUE(waitUntil([&] { return !throwNext; }));
    EXPECT_EQ(steps, before);
    sync(connection.run([](DbHandle&) {}));  // this one's look starts the steps again
    EXPECT_TRUE(waitUntil([&] { return steps >= before + 50; })) << "the work goes on after a job";
    sync(connection.close());
    const int atClose = steps;
    sync(DbConnection(path, opener).run([](DbHandle&) {}));
    EXPECT_EQ(steps, atClose) << "a closed connection does no more work";
}

TEST_F(DbConnectionTest, AJobInterruptsTheIdleStepUnderWay) {
    // An idle step inside a statement of minutes: a job posted meanwhile does not wait for it; the
    // step's statement fails as interrupted, and the job runs at once.
    std::atomic<bool> entered{false};
    std::atomic<int> interrupted{0};
    const QString path = QDir(env->documentsPath()).filePath(QStringLiteral("interrupt.db"));
    DbConnection connection(
        path, [](const QString& p) { return std::make_unique<DbHandle>(p); },
        [&](DbHandle& h) {
            if (interrupted) return false;
            entered = true;
            try {
                (void)h.queryFirst("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000000) "
                             "SELECT count(*) AS n FROM c");
            } catch (const DbError& e) {
                interrupted = e.code();
            }
            return false;
        });
    EXPECT_TRUE(waitUntil([&] { return entered.load(); }));
    EXPECT_EQ(sync(connection.run([](DbHandle& h) { return h.queryFirst("SELECT 7 AS n")["n"].get<int>(); })), 7);
    EXPECT_EQ(interrupted, SQLITE_INTERRUPT);
}
