// Knowledge-book files, their vector side files, metadata and selection.
#include "storage/stores/knowledge_book_store.h"

#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QTest>

using namespace vorel;

namespace {

// Adds one shortcut to the shared store fixture: the documents folder, under which the store keeps
// its books in vectorBook.
class KnowledgeBookStoreTest : public test::StoreTest {
protected:
    QString docs() { return env->documentsPath(); }
};

}  // namespace

TEST_F(KnowledgeBookStoreTest, KnowledgeBooksListingMetaAndSelection) {
    auto& s = stores().knowledgeBooks();
    const QString dir = docs() + "/vectorBook";
    // The files are written behind the store's back, so the listing has to come from the folder
    // itself. Of the six names three remain: c.json.vector.json is left out although it ends in
    // .json, d.pdf has an extension that is not listed, and the upper-case E.TXT does not count as
    // .txt.
    for (const char* name : {"a.txt", "b.md", "c.json", "c.json.vector.json", "d.pdf", "E.TXT"})
        test::writeFile(dir + "/" + name, "x");
    QStringList books = QCoro::waitFor(s.getKnowledgeBooks());
    // Sorted here so that the check does not depend on the order in which the folder is read.
    books.sort();
    EXPECT_EQ(books, (QStringList{"a.txt", "b.md", "c.json"}));

    // gone.txt has no file, so it must drop out both of the selection read back and of the stored
    // preference. The preference is looked at after the getter ran, so either the save or the read
    // may do the pruning.
    test::storeSelectedKnowledgeBooks(s, {"a.txt", "b.md", "gone.txt"});
    EXPECT_EQ(QCoro::waitFor(s.getSelectedKnowledgeBooks()), (QStringList{"a.txt", "b.md"}));
    EXPECT_EQ(env->preferences().getString("selected_knowledge_books"), QString(R"(["a.txt","b.md"])"));

    QCoro::waitFor(s.createEmptyKnowledgeBook("a.txt"));
    s.updateKnowledgeBookMeta("a.txt", QString("lore"));
    const Json meta1 = Json::parse(env->preferences().getString("knowledge_books_meta")->toStdString())["a.txt"];
    // updatedAt must differ below; without the wait both writes could fall into the same
    // millisecond and carry equal stamps.
    test::waitForNextMillisecond();
    QCoro::waitFor(s.updateKnowledgeBookContent("a.txt", "new text"));
    const Json meta2 = Json::parse(env->preferences().getString("knowledge_books_meta")->toStdString())["a.txt"];
    EXPECT_EQ(meta2["group"], "lore");
    EXPECT_EQ(meta2["createdAt"], meta1["createdAt"]);
    EXPECT_NE(meta2["updatedAt"], meta1["updatedAt"]);
    // Creating a book whose name is taken keeps the existing text instead of emptying it.
    QCoro::waitFor(s.createEmptyKnowledgeBook("a.txt"));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("a.txt")), "new text");

    test::writeFile(env->temporaryPath() + "/import/lore.md", "imported");
    QCoro::waitFor(s.addKnowledgeBook(env->temporaryPath() + "/import/lore.md", QString("world")));
    const Json withMeta = QCoro::waitFor(s.getKnowledgeBooksWithMeta());
    const auto lore =
        std::find_if(withMeta.begin(), withMeta.end(), [](const Json& b) { return b["fileName"] == "lore.md"; });
    // Fatal on purpose: the iterator is dereferenced on the next line.
    ASSERT_NE(lore, withMeta.end());
    EXPECT_EQ((*lore)["group"], "world");
    // "imported" has 8 bytes, so the file was copied in whole under its own name.
    EXPECT_EQ(QCoro::waitFor(s.getFileSize("lore.md")), 8);

    QCoro::waitFor(s.deleteKnowledgeBook("c.json", /*keepVectorFile=*/true));
    EXPECT_TRUE(QFile::exists(dir + "/c.json.vector.json"));
    QCoro::waitFor(s.deleteKnowledgeBook("a.txt"));
    // Deleting the book also takes it out of the selection, and the size of a file that is gone
    // reads as 0 rather than failing.
    EXPECT_EQ(QCoro::waitFor(s.getSelectedKnowledgeBooks()), QStringList{"b.md"});
    EXPECT_EQ(QCoro::waitFor(s.getFileSize("a.txt")), 0);
}

TEST_F(KnowledgeBookStoreTest, KnowledgeSegmentsAndVectorSideFiles) {
    auto& s = stores().knowledgeBooks();
    const QString sep = KnowledgeBookStore::knowledgeSegmentSeparator();
    QCoro::waitFor(s.createEmptyKnowledgeBook("k.txt"));
    // The first append to an empty book puts no separator in front; later ones put one between the
    // old text and the new segment.
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"one", "two"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "one" + sep + "two");
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"three"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "one" + sep + "two" + sep + "three");
    // Text that already ends in the separator gets no second one, which would leave an empty
    // segment between x and y.
    QCoro::waitFor(s.updateKnowledgeBookContent("k.txt", "x" + sep));
    QCoro::waitFor(s.appendKnowledgeBookContent("k.txt", {"y"}));
    EXPECT_EQ(QCoro::waitFor(s.readKnowledgeBookContent("k.txt")), "x" + sep + "y");

    EXPECT_EQ(test::failureOf(s.readVectorizedContent("k.txt")),
              "Failed to read vectorized content: Vector file not found");
    QCoro::waitFor(s.appendVectorizedContent("k.txt", Json::parse(R"([{"content":"one","embeddings":[0.5,1]}])")));
    QCoro::waitFor(s.appendVectorizedContent("k.txt", Json::parse(R"([{"content":"two","embeddings":[2]}])")));
    // The second append extends the same flat array instead of nesting or replacing it. Comparing
    // bytes also pins the compact form and that 1 and 2 stay integers.
    EXPECT_EQ(test::fileBytes(docs() + "/vectorBook/k.txt.vector.json"),
              R"([{"content":"one","embeddings":[0.5,1]},{"content":"two","embeddings":[2]}])");
    // Only the side file is moved: no book named k2.txt was created, yet both entries are readable
    // under that name.
    QCoro::waitFor(s.renameVectorizedFile("k.txt", "k2.txt"));
    EXPECT_FALSE(QCoro::waitFor(s.isVectorized("k.txt")));
    EXPECT_EQ(QCoro::waitFor(s.readVectorizedContent("k2.txt")).size(), 2u);
}
