// Event-book files.
#include "storage/stores/event_book_store.h"

#include "support/storage_test_support.h"

#include <QTest>

using namespace vorel;

namespace {

class EventBookStoreTest : public test::StoreTest {
protected:
    QString docs() { return env->documentsPath(); }
};

}  // namespace

TEST_F(EventBookStoreTest, EventBooksNormaliseOldFilesAndWriteOnlyTheirThreeKeys) {
    auto& s = stores().eventBooks();
    test::writeFile(docs() + "/eventbooks/old.json", R"({"id":"old","name":"Legacy"})");
    test::writeFile(docs() + "/eventbooks/bad.json", "{");
    test::writeFile(docs() + "/eventbooks/partial.json", R"({"id":"p","meta":{"name":"Kept"},"events":[1]})");
    // A copy nested 100,000 deep (every chat that opens lists the books) is skipped like any
    // unreadable file, not copied until the stack runs out.
    test::writeFile(docs() + "/eventbooks/deep.json",
                    "{\"id\":\"deep\",\"events\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    Json books = QCoro::waitFor(s.getEventBooks());
    ASSERT_EQ(books.size(), 2u);
    std::sort(books.begin(), books.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(books[0].dump(),
              R"({"id":"old","meta":{"name":"Legacy","author":"","author_link":"","desp":""},"events":[]})");
    EXPECT_EQ(books[1].dump(), R"({"id":"p","meta":{"name":"Kept"},"events":[1]})")
        << "an existing meta is not completed on read";

    Json book = Json::parse(R"({"id":"b1","extra":true,"author":"Ann","meta":{"desp":"d"}})");
    ASSERT_TRUE(QCoro::waitFor(s.saveEventBook(book)));
    EXPECT_EQ(
        test::fileBytes(docs() + "/eventbooks/b1.json").toStdString(),
        R"({"id":"b1","meta":{"desp":"d","name":"Unnamed Event Book","author":"Ann","author_link":""},"events":[]})");
    EXPECT_TRUE(book.contains("extra")) << "the caller's map keeps its other keys";
    EXPECT_EQ(book["events"], Json::array());

    Json noId = Json::parse(R"({"meta":{}})");
    EXPECT_FALSE(QCoro::waitFor(s.saveEventBook(noId))) << "a failed write is reported";
    ASSERT_TRUE(QCoro::waitFor(s.clearEventBooks()));
    EXPECT_TRUE(QDir(docs() + "/eventbooks").exists());
    EXPECT_TRUE(QCoro::waitFor(s.getEventBooks()).empty());
}

TEST_F(EventBookStoreTest, ABookReadAgainIsAsItsFileIsNow) {
    // Books are read once and kept while their files stay as they were: a file changed elsewhere,
    // one the store wrote, an edit, a removal and a change of the file's length all read anew.
    auto& s = stores().eventBooks();
    const QString path = docs() + "/eventbooks/b1.json";
    const auto names = [&s] {
        QStringList out;
        for (const Json& b : QCoro::waitFor(s.getEventBooks())) out << jsonText(b["meta"], "name");
        out.sort();
        return out;
    };
    test::writeFile(path, R"({"id":"b1","meta":{"name":"One"},"events":[]})");
    EXPECT_EQ(names(), QStringList{"One"});
    EXPECT_EQ(names(), QStringList{"One"});
    // Another program rewrote it, longer.
    test::writeFile(path, R"({"id":"b1","meta":{"name":"Uno, again"},"events":[]})");
    EXPECT_EQ(names(), QStringList{"Uno, again"});
    Json book = Json::parse(R"({"id":"b1","meta":{"name":"Two"}})");
    ASSERT_TRUE(QCoro::waitFor(s.saveEventBook(book)));
    EXPECT_EQ(names(), QStringList{"Two"});
    ASSERT_TRUE(s.editEventBook(QStringLiteral("b1"), [](Json& b) {
        b["meta"]["name"] = "Tre";
        return true;
    }));
    EXPECT_EQ(jsonText((*QCoro::waitFor(s.getEventBook(QStringLiteral("b1"))))["meta"], "name"), "Tre");
    EXPECT_EQ(names(), QStringList{"Tre"});
    ASSERT_TRUE(QCoro::waitFor(s.deleteEventBook(QStringLiteral("b1"))));
    EXPECT_TRUE(names().isEmpty());
}
