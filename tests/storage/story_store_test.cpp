// Story files.
#include "storage/stores/story_store.h"

#include "support/storage_test_support.h"

#include <QTest>

using namespace vorel;

namespace {

class StoryStoreTest : public test::StoreTest {
protected:
    QString docs() { return env->documentsPath(); }
};

}  // namespace

TEST_F(StoryStoreTest, StoriesAreSummarisedFromMetaThenTopLevel) {
    auto& s = stores().stories();
    test::writeFile(docs() + "/stories/s1.json", R"({"meta":{"name":"Meta","author":7,"detail":"D"},"title":"Top"})");
    test::writeFile(docs() + "/stories/s2.json", R"({"author":"A","description":"Desc"})");
    Json list = QCoro::waitFor(s.getStoryConfigs());
    ASSERT_EQ(list.size(), 2u);
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(list[0]["title"], "Meta");
    EXPECT_EQ(list[0]["author"], "7");
    EXPECT_EQ(
        list[1].dump(),
        R"({"id":"s2","title":"","author":"A","description":"Desc","content":"{\"author\":\"A\",\"description\":\"Desc\"}"})");

    const QString id = QCoro::waitFor(s.addStoryConfig(Json::object()));
    EXPECT_EQ(test::fileBytes(docs() + "/stories/" + id + ".json"), "{}");
    EXPECT_GT(id.toLongLong(), 1700000000000LL);
    EXPECT_NE(QCoro::waitFor(s.addStoryConfig(Json::object())), id);
    EXPECT_EQ(test::failureOf(s.deleteStoryConfig(Json::object())), "Story ID is null");
    QCoro::waitFor(s.deleteStoryConfig(Json::parse(R"({"id":"s1"})")));
    EXPECT_FALSE(QFile::exists(docs() + "/stories/s1.json"));
}
