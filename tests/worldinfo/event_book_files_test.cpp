/*
 * Tests how event books are kept as JSON files in the eventbooks folder: what listing makes of
 * older, partial or foreign files, what saving writes, which ids are accepted as file names, and
 * how failures are reported. Books are found by reading the folder but written to a file named
 * after their id, so a book's file name and its id can differ until it is saved. Reading fills
 * gaps in the returned records, while saving completes the record itself and writes the result.
 */
#include "support/events_fixture.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/event_book.h"

#include <QDirIterator>

using namespace vorel;

namespace {
class EventBookFilesTest : public test::EventsTest {};
}  // namespace

// Listing and saving treat the same gaps differently. A listed book gets a meta built from its
// top-level keys when it has none, but a meta that is present is passed on even if incomplete.
// Saving fills in the missing and null fields of a present meta as well.
TEST_F(EventBookFilesTest, OlderAndPartialFilesAreListedAsFoundAndCompletedWhenWritten) {
    writeBook("old.json", R"({"id":"old","name":"Legacy","events":[],"extra":1})");
    writeBook("partial.json", R"({"id":"p","meta":{"name":"Kept","author":null},"author":"Top","desp":"Flat"})");
    writeBook("nulls.json", R"({"id":"n","meta":null,"events":null})");
    Json listed = books();
    ASSERT_EQ(listed.size(), 3u);
    std::map<std::string, Json> byId;
    // Looked up by id, so the test does not depend on the order of the listing.
    for (const Json& b : listed) byId[b["id"].get<std::string>()] = b;
    EXPECT_EQ(byId["old"].dump(),
              R"({"id":"old","meta":{"name":"Legacy","author":"","author_link":"","desp":""},"events":[]})");
    // The top-level author and desp are dropped here without being moved into meta, and the null
    // author stays null.
    EXPECT_EQ(byId["p"].dump(), R"({"id":"p","meta":{"name":"Kept","author":null},"events":[]})")
        << "a present meta is handed on unchanged";
    EXPECT_EQ(byId["n"].dump(),
              R"({"id":"n","meta":{"name":"Unnamed Event Book","author":"","author_link":"","desp":""},"events":[]})");

    struct Row {
        const char* name;
        QByteArray file;
        const char* written;
    };
    // In the second row the name Kept stays, the null author becomes Top, desp becomes Flat, and
    // author_link, found nowhere, becomes empty. The written file has the order id, meta, events
    // whatever the input order, as the third row shows, and unknown keys such as extra are left
    // out.
    const Row rows[] = {
        {"legacy flat keys move into meta and leave the top level",
         R"({"id":"old","name":"Legacy","events":[],"extra":1})",
         R"({"id":"old","meta":{"name":"Legacy","author":"","author_link":"","desp":""},"events":[]})"},
        {"a partial meta keeps its order; null and missing keys come from the top level",
         R"({"id":"p","meta":{"name":"Kept","author":null},"author":"Top","desp":"Flat"})",
         R"({"id":"p","meta":{"name":"Kept","author":"Top","author_link":"","desp":"Flat"},"events":[]})"},
        {"non-ASCII stays as it is, compact",
         R"({"events":[{"id":"e","title":"初见"}],"meta":{"name":"书"},"id":"zh"})",
         R"({"id":"zh","meta":{"name":"书","author":"","author_link":"","desp":""},"events":[{"id":"e","title":"初见"}]})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Json book = *parseJson(r.file);
        ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
        // The file is looked up by the book's id, and comparing its bytes also covers key order
        // and the absence of white space.
        EXPECT_EQ(test::fileBytes(bookPath(toQ(book["id"].get<std::string>()))).toStdString(), std::string(r.written));
    }
}

TEST_F(EventBookFilesTest, DefaultNameFollowsTheLanguageWhenReadAndWritten) {
    writeBook("a.json", R"({"id":"a"})");
    EXPECT_EQ(books()[0]["meta"]["name"], "Unnamed Event Book");
    // The same unchanged file is listed again. That its name now follows the new language shows
    // that the first listing did not store the default it filled in.
    useLanguage("zh");
    EXPECT_EQ(books()[0]["meta"]["name"], "未命名事件书");
    Json book = Json::parse(R"({"id":"b","meta":{}})");
    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
    EXPECT_EQ(book["meta"]["name"], "未命名事件书") << "the caller's record carries what was written";
}

// Of the six files just one is a book for the listing. Wrong suffixes, a list at the top level,
// broken JSON and a subfolder are passed over, and none of them stops the listing.
TEST_F(EventBookFilesTest, ListingTakesIdsFromContentAndOnlyLowerCaseJsonFiles) {
    writeBook("file-name.json", R"({"id":"content-id","meta":{"name":"M"},"events":[]})");
    writeBook("upper.JSON", R"({"id":"upper"})");
    writeBook("other.txt", R"({"id":"other"})");
    writeBook("array.json", R"([1,2])");
    writeBook("broken.json", R"({"id":)");
    writeBook("sub/inner.json", R"({"id":"inner"})");
    Json listed = books();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "content-id");

    Json book = listed[0];
    // The update goes to the file named after the id, content-id.json, and not back to the file
    // the book was read from.
    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().updateEventBook(book)));
    EXPECT_TRUE(QFile::exists(bookPath("file-name"))) << "the first file stays";
    EXPECT_TRUE(QFile::exists(bookPath("content-id")));
    EXPECT_EQ(books().size(), 2u) << "the book is now listed twice";
    // Deleting works by id in the same way, so it removes the new file and leaves the old one.
    ASSERT_TRUE(QCoro::waitFor(storage->eventBooks().deleteEventBook("content-id")));
    EXPECT_TRUE(QFile::exists(bookPath("file-name")));
    EXPECT_FALSE(QFile::exists(bookPath("content-id")));
}

TEST_F(EventBookFilesTest, IdsThatAreNotPlainNamesAreRefusedAndNothingIsWrittenOutside) {
    // Created before the snapshot, so that the folder itself cannot show up as a difference
    // afterwards.
    QDir().mkpath(docs() + "/eventbooks");
    // Lists the whole test root with hidden entries, not just the book folder, because a bad id
    // could lead to a file elsewhere.
    const QStringList before = [&] {
        QStringList all;
        QDirIterator it(env->root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
        return all;
    }();
    // Path separators, dots, spaces, the empty string and letters outside ASCII are refused, by
    // deleting as well as by saving.
    for (const char* id : {"../x", "a/b", "..", "a.b", "x y", "", "ü"}) {
        SCOPED_TRACE(id);
        Json book = Json::object();
        book["id"] = id;
        EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
        EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().deleteEventBook(QString::fromUtf8(id))));
    }
    QStringList after;
    QDirIterator it(env->root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) after << it.next();
    // The order in which a directory is walked is not fixed, so both lists are sorted before they
    // are compared.
    after.sort();
    QStringList sortedBefore = before;
    sortedBefore.sort();
    EXPECT_EQ(after, sortedBefore);

    Json noId = Json::parse(R"({"meta":{"name":"x"}})");
    EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().saveEventBook(noId))) << "a record without an id is not written";
    // Letters, digits, hyphens and underscores are accepted, which covers generated ids in UUID
    // form.
    for (const char* id : {"abc-DEF_123", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}) {
        EXPECT_TRUE(EventBook::isSafeId(Json(id))) << id;
        Json ok = Json::object();
        ok["id"] = id;
        EXPECT_TRUE(QCoro::waitFor(storage->eventBooks().saveEventBook(ok))) << id;
    }
    // An id must be a string; a number is refused even though its digits would make a valid name.
    EXPECT_FALSE(EventBook::isSafeId(Json(5)));
}

TEST_F(EventBookFilesTest, WriteDeleteAndClearFailuresReachTheCaller) {
    // A plain file where the folder belongs: nothing can be written, deleted or cleared there.
    test::writeFile(docs() + "/eventbooks", "not a folder");
    Json book = Json::parse(R"({"id":"b"})");
    EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().saveEventBook(book)));
    EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().updateEventBook(book)));
    EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().deleteEventBook("b")));
    EXPECT_FALSE(QCoro::waitFor(storage->eventBooks().clearEventBooks()));
    // A folder that cannot be read gives an empty list, unlike the four writing calls above, which
    // return false.
    EXPECT_TRUE(books().empty()) << "reading never fails towards its caller";
}
