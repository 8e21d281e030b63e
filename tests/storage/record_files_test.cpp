/*
 * Exercises the records that the storage service keeps as files below the documents folder: event
 * books, stories and knowledge books. The tests write files by hand to see how old or damaged ones
 * are read, and read files back to pin down what a save writes. A knowledge book is spread over
 * several places that have to agree: its text file, a vector file beside it, and its metadata and
 * selection in the preferences. Coroutine calls are waited for one at a time, so each step sees
 * the finished result of the one before.
 */
#include "storage/storage_service.h"
#include "storage_test_support.h"

#include <QTest>

using namespace vorel;

namespace {

class RecordFilesTest : public test::AppTest {
protected:
    // Builds a new service over the environment's preferences and secure store, both of which it
    // takes by pointer, so the environment must outlive it.
    StorageService store() { return StorageService(&env->preferences(), &env->secureStore()); }
    QString docs() { return env->documentsPath(); }
};

}  // namespace

TEST_F(RecordFilesTest, EventBooksNormaliseOldFilesAndWriteOnlyTheirThreeKeys) {
    auto s = store();
    // old has no meta, so one is built from its top-level name with the other fields empty; bad is
    // not valid JSON and is left out, which makes two books of three files.
    test::writeFile(docs() + "/eventbooks/old.json", R"({"id":"old","name":"Legacy"})");
    test::writeFile(docs() + "/eventbooks/bad.json", "{");
    test::writeFile(docs() + "/eventbooks/partial.json", R"({"id":"p","meta":{"name":"Kept"},"events":[1]})");
    Json books = QCoro::waitFor(s.getEventBooks());
    ASSERT_EQ(books.size(), 2u);
    // Sorted by id so that the checks do not depend on the order in which the files are listed.
    std::sort(books.begin(), books.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(books[0].dump(),
              R"({"id":"old","meta":{"name":"Legacy","author":"","author_link":"","desp":""},"events":[]})");
    EXPECT_EQ(books[1].dump(), R"({"id":"p","meta":{"name":"Kept"},"events":[1]})")
        << "an existing meta is not completed on read";

    // Saving completes the meta: desp stays, the missing name gets a default, and the author is
    // taken from the top level. The key extra is not written to the file.
    Json book = Json::parse(R"({"id":"b1","extra":true,"author":"Ann","meta":{"desp":"d"}})");
    ASSERT_TRUE(QCoro::waitFor(s.saveEventBook(book)));
    EXPECT_EQ(
        test::fileBytes(docs() + "/eventbooks/b1.json").toStdString(),
        R"({"id":"b1","meta":{"desp":"d","name":"Unnamed Event Book","author":"Ann","author_link":""},"events":[]})");
    EXPECT_TRUE(book.contains("extra")) << "the caller's map keeps its other keys";
    // The save also fills in the caller's own object, which had no events before.
    EXPECT_EQ(book["events"], Json::array());

    Json noId = Json::parse(R"({"meta":{}})");
    EXPECT_FALSE(QCoro::waitFor(s.saveEventBook(noId))) << "a failed write is reported";
    ASSERT_TRUE(QCoro::waitFor(s.clearEventBooks()));
    // Clearing removes the books but leaves their folder in place.
    EXPECT_TRUE(QDir(docs() + "/eventbooks").exists());
    EXPECT_TRUE(QCoro::waitFor(s.getEventBooks()).empty());
}

TEST_F(RecordFilesTest, StoriesAreSummarisedFromMetaThenTopLevel) {
    auto s = store();
    // In s1 the name in meta wins over the top-level title, and the number 7 becomes text. s2 has
    // no meta, so its top-level keys are used and the missing title is empty. Neither file holds
    // an id; it comes from the file name.
    test::writeFile(docs() + "/stories/s1.json", R"({"meta":{"name":"Meta","author":7,"detail":"D"},"title":"Top"})");
    test::writeFile(docs() + "/stories/s2.json", R"({"author":"A","description":"Desc"})");
    Json list = QCoro::waitFor(s.getStoryConfigs());
    ASSERT_EQ(list.size(), 2u);
    std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(list[0]["title"], "Meta");
    EXPECT_EQ(list[0]["author"], "7");
    // content carries the whole file as JSON text inside the entry, hence the escaped quotes.
    EXPECT_EQ(
        list[1].dump(),
        R"({"id":"s2","title":"","author":"A","description":"Desc","content":"{\"author\":\"A\",\"description\":\"Desc\"}"})");

    const QString id = QCoro::waitFor(s.addStoryConfig(Json::object()));
    EXPECT_EQ(test::fileBytes(docs() + "/stories/" + id + ".json"), "{}");
    // The id is a clock reading in milliseconds, and the bound is just a moment in the past. The
    // next story must get another id even if it is added within the same millisecond.
    EXPECT_GT(id.toLongLong(), 1700000000000LL);
    EXPECT_NE(QCoro::waitFor(s.addStoryConfig(Json::object())), id);
    EXPECT_EQ(test::failureOf(s.deleteStoryConfig(Json::object())), "Story ID is null");
    QCoro::waitFor(s.deleteStoryConfig(Json::parse(R"({"id":"s1"})")));
    EXPECT_FALSE(QFile::exists(docs() + "/stories/s1.json"));
}

TEST_F(RecordFilesTest, KnowledgeBooksListingMetaAndSelection) {
    auto s = store();
    const QString dir = docs() + "/vectorBook";
    // The vector file is not a book although its name ends in .json, and E.TXT is left out because
    // the extension is matched by case.
    for (const char* name : {"a.txt", "b.md", "c.json", "c.json.vector.json", "d.pdf", "E.TXT"})
        test::writeFile(dir + "/" + name, "x");
    QStringList books = QCoro::waitFor(s.getKnowledgeBooks());
    books.sort();
    EXPECT_EQ(books, (QStringList{"a.txt", "b.md", "c.json"}));

    s.saveSelectedKnowledgeBooks({"a.txt", "b.md", "gone.txt"});
    // gone.txt has no file, so it is missing from the result, and after this call from the stored
    // selection as well.
    EXPECT_EQ(QCoro::waitFor(s.getSelectedKnowledgeBooks()), (QStringList{"a.txt", "b.md"}));
    EXPECT_EQ(env->preferences().getString("selected_knowledge_books"), QString(R"(["a.txt","b.md"])"));

    QCoro::waitFor(s.createEmptyKnowledgeBook("a.txt"));
    s.updateKnowledgeBookMeta("a.txt", QString("lore"));
    const Json meta1 = Json::parse(env->preferences().getString("knowledge_books_meta")->toStdString())["a.txt"];
    // Without the pause both changes could fall into the same millisecond, and updatedAt would
    // look unchanged.
    QTest::qWait(2);
    QCoro::waitFor(s.updateKnowledgeBookContent("a.txt", "new text"));
    const Json meta2 = Json::parse(env->preferences().getString("knowledge_books_meta")->toStdString())["a.txt"];
    EXPECT_EQ(meta2["group"], "lore");
    EXPECT_EQ(meta2["createdAt"], meta1["createdAt"]);
    EXPECT_NE(meta2["updatedAt"], meta1["updatedAt"]);
    // Creating a book that already exists leaves its text alone.
    QCoro::waitFor(s.createEmptyKnowledgeBook("a.txt"));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("a.txt")), "new text");

    test::writeFile(env->temporaryPath() + "/import/lore.md", "imported");
    QCoro::waitFor(s.addKnowledgeBook(env->temporaryPath() + "/import/lore.md", QString("world")));
    const Json withMeta = QCoro::waitFor(s.getKnowledgeBooksWithMeta());
    const auto lore =
        std::find_if(withMeta.begin(), withMeta.end(), [](const Json& b) { return b["fileName"] == "lore.md"; });
    // Stops the test here if the book is missing, since the iterator is dereferenced next.
    ASSERT_NE(lore, withMeta.end());
    EXPECT_EQ((*lore)["group"], "world");
    EXPECT_EQ(QCoro::waitFor(s.getFileSize("lore.md")), 8);

    QCoro::waitFor(s.deleteKnowledgeBook("c.json", /*keepVectorFile=*/true));
    EXPECT_TRUE(QFile::exists(dir + "/c.json.vector.json"));
    // Deleting a book also takes it out of the selection, so b.md alone remains. The size of a
    // missing file is 0, not an error.
    QCoro::waitFor(s.deleteKnowledgeBook("a.txt"));
    EXPECT_EQ(QCoro::waitFor(s.getSelectedKnowledgeBooks()), QStringList{"b.md"});
    EXPECT_EQ(QCoro::waitFor(s.getFileSize("a.txt")), 0);
}

TEST_F(RecordFilesTest, KnowledgeSegmentsAndVectorSideFiles) {
    auto s = store();
    const QString sep = StorageService::knowledgeSegmentSeparator();
    QCoro::waitFor(s.createEmptyKnowledgeBook("k.txt"));
    // Separators go between segments only: the file is still empty here, so nothing is put before
    // "one", while the next append starts with a separator because text is already there.
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"one", "two"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "one" + sep + "two");
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"three"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "one" + sep + "two" + sep + "three");
    // This text already ends in a separator, so the append must not add a second: x, separator and
    // y are the result.
    QCoro::waitFor(s.updateKnowledgeBookContent("k.txt", "x" + sep));
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"y"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "x" + sep + "y");

    EXPECT_EQ(test::failureOf(s.readVectorizedContent("k.txt")),
              "Failed to read vectorized content: Vector file not found");
    QCoro::waitFor(s.appendVectorizedContent("k.txt", Json::parse(R"([{"content":"one","embeddings":[0.5,1]}])")));
    // The second append extends the array in the file, so the result is one JSON list of two
    // entries and not two lists in a row.
    QCoro::waitFor(s.appendVectorizedContent("k.txt", Json::parse(R"([{"content":"two","embeddings":[2]}])")));
    EXPECT_EQ(test::fileBytes(docs() + "/vectorBook/k.txt.vector.json"),
              R"([{"content":"one","embeddings":[0.5,1]},{"content":"two","embeddings":[2]}])");
    // Takes the names of the books; the vector file's ending is added by the service. No book
    // named k2.txt is needed for it.
    QCoro::waitFor(s.renameVectorizedFile("k.txt", "k2.txt"));
    EXPECT_FALSE(QCoro::waitFor(s.isVectorized("k.txt")));
    EXPECT_EQ(QCoro::waitFor(s.readVectorizedContent("k2.txt")).size(), 2u);
}
