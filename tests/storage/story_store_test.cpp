// Story files.
#include "storage/stores/story_store.h"

#include "storage/storage_error.h"
#include "support/storage_test_support.h"
#include "support/task_failure.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace vorel;

namespace {

class StoryStoreTest : public test::StoreTest {
protected:
    QString docs() { return env->documentsPath(); }
};

}  // namespace

TEST_F(StoryStoreTest, StoriesAreSummarisedFromMetaThenTopLevel) {
    auto& s = stores().stories();
    // The name in meta wins over the top-level title, and the numeric author 7 has to come out as
    // the text "7".
    test::writeFile(docs() + "/stories/s1.json", R"({"meta":{"name":"Meta","author":7,"detail":"D"},"title":"Top"})");
    test::writeFile(docs() + "/stories/s2.json", R"({"author":"A","description":"Desc"})");
    Json list = QCoro::waitFor(s.getStoryConfigs());
    ASSERT_EQ(list.size(), 2u);
    // The test doesn't rely on the order of the listing, so it sorts by id before using indexes.
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(list[0]["title"], "Meta");
    EXPECT_EQ(list[0]["author"], "7");
    // Without meta the top-level fields are used. The missing title becomes an empty string, and
    // content carries the file's text.
    EXPECT_EQ(
        list[1].dump(),
        R"({"id":"s2","title":"","author":"A","description":"Desc","content":"{\"author\":\"A\",\"description\":\"Desc\"}"})");

    // With no id in the record the store makes one up and returns it; with no content it writes an
    // empty object.
    const QString id = QCoro::waitFor(s.addStoryConfig(Json::object()));
    EXPECT_EQ(test::fileBytes(docs() + "/stories/" + id + ".json"), "{}");
    EXPECT_GT(id.toLongLong(), 1700000000000LL);
    // Two additions in quick succession must still get different ids, or the second would
    // overwrite the first story.
    EXPECT_NE(QCoro::waitFor(s.addStoryConfig(Json::object())), id);
    EXPECT_EQ(test::failureOf(s.deleteStoryConfig(Json::object())), "Story ID is null");
    QCoro::waitFor(s.deleteStoryConfig(Json::parse(R"({"id":"s1"})")));
    EXPECT_FALSE(QFile::exists(docs() + "/stories/s1.json"));
}

// What the list shows of a folder with every kind of file in it; the deep one once ended the
// process while its name was turned into text.
TEST_F(StoryStoreTest, TheListingSkipsWhatIsNoStory) {
    test::writeFile(docs() + "/stories/meta.json", R"({"meta":{"name":5,"author":"M"},"title":"Top"})");
    test::writeFile(docs() + "/stories/top.json", R"({"title":"T","author":"A","description":"D"})");
    test::writeFile(docs() + "/stories/notes.txt", R"({"title":"text file"})");
    test::writeFile(docs() + "/stories/list.json", R"([{"title":"a list"}])");
    // A meta that is not an object drops the whole file; the usable title beside it doesn't save
    // it.
    test::writeFile(docs() + "/stories/metatext.json", R"({"meta":"x","title":"T"})");
    test::writeFile(docs() + "/stories/broken.json", R"({"title":)");
    // The brackets are balanced, so only the depth of 100000 levels sets this file apart from a
    // story with an odd name.
    test::writeFile(docs() + "/stories/deep.json",
                    "{\"meta\":{\"name\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}");
    Json list = QCoro::waitFor(stores().stories().getStoryConfigs());
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    // Seven files were written and two are listed. The numeric name 5 still counts as a name and
    // is shown as text.
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["id"], "meta");
    EXPECT_EQ(list[0]["title"], "5");
    EXPECT_EQ(list[0]["author"], "M");
    EXPECT_EQ(list[1]["id"], "top");
    EXPECT_EQ(list[1]["description"], "D");
}

// Writes of a story file come in bursts: one runs at a time, the newest waiting one replaces the
// others, and every caller learns when its content (or newer) is on disk.
TEST(StoryWriteQueueTest, ABurstEndsWithTheNewestContentAfterFewWrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.json");
    // Atomic because the writer may run on another thread than the test.
    std::atomic<int> writes = 0;
    StoryWriteQueue queue([&](const QString& p, const std::optional<QByteArray>& bytes) {
        ++writes;
        // Keeps the first write busy while the loop below queues the rest, so that they really
        // have to wait.
        QThread::msleep(5);
        if (bytes)
            test::writeFile(p, *bytes);
        else
            QFile::remove(p);
    });
    std::vector<QCoro::Task<void>> pending;
    // All 200 writes are started before the first is awaited; awaiting each in turn would never
    // form a burst.
    for (int i = 1; i <= 200; ++i) pending.push_back(queue.write(path, QByteArray::number(i)));
    // Tasks whose content was replaced by a newer one must finish too, or this loop would hang.
    for (auto& task : pending) QCoro::waitFor(std::move(task));
    EXPECT_EQ(test::fileBytes(path), "200");
    // Two writes are enough, contents 1 and 200. The bound leaves room for one more in case the
    // first ends while the loop is still queueing.
    EXPECT_LE(writes.load(), 3) << "the first, then the newest of those that waited";
    EXPECT_TRUE(queue.isIdle());

    // A removal goes through the same writer function, which gets no bytes and deletes the file.
    QCoro::waitFor(queue.remove(path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(StoryWriteQueueTest, AFailedWriteReachesItsCallersAndTheNextOneRuns) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.json");
    std::atomic<bool> fail = true;
    StoryWriteQueue queue([&](const QString& p, const std::optional<QByteArray>& bytes) {
        if (fail) throw StorageError(QStringLiteral("disk full"));
        test::writeFile(p, *bytes);
    });
    // The text of the error thrown in the writer must arrive at the caller who awaits the write.
    EXPECT_EQ(test::failureOf(queue.write(path, "a")), "disk full");
    fail = false;
    // An empty text means the task ended without a failure, so the earlier error has not blocked
    // the queue for this path.
    EXPECT_EQ(test::failureOf(queue.write(path, "b")), "");
    EXPECT_EQ(test::fileBytes(path), "b");
}
