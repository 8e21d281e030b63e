/*
 * Tests how event books leave and enter the app: numbering of events, export to a JSON file,
 * import as a new book, and merging a file's events into an open book. Imports run against a real
 * file, a confirmation callback with a fixed answer and the fixture's store; the tests then look
 * at the outcome's kind and text, the book in memory and what was stored. Merge and export change
 * the Json passed to them, so tests read results from that same variable. Steps within one test
 * build on each other, and their order matters.
 */
#include "worldinfo/event_book_exchange.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "support/events_fixture.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_event.h"

using namespace vorel;

namespace {

// The list of recorded questions grows over a whole test and is not cleared between steps, so
// asked[0] is the first question of that test.
class EventBookExchangeTest : public test::EventsTest {
protected:
    // A confirmation that records what it was asked and answers `answer`.
    EventBookConfirm confirmWith(bool answer) {
        // The captures live in the closure and not in the coroutine's frame, so the closure has to
        // outlast the task. Passing confirmWith(...) inside the same expression as waitFor ensures
        // this, as the temporary lasts until that expression ends.
        return [this, answer](EventBookConfirmation c) -> QCoro::Task<bool> {
            asked.push_back(c);
            co_return answer;
        };
    }
    // The counter gives each call its own file name, so a test can hold several import files at
    // once without one overwriting another.
    QString importFile(const QByteArray& text) {
        const QString path = env->temporaryPath() + "/import-" + QString::number(++m_files) + ".json";
        test::writeFile(path, text);
        return path;
    }
    std::vector<EventBookConfirmation> asked;

private:
    int m_files = 0;
};

// Compared byte for byte with exported files and merged events, so spacing and the circled digits
// have to match exactly.
const char* kEnglishDefault =
    "Both of the following conditions must be met: ① The historical conversation has covered the main plot of the "
    "description ② The conversation has progressed to the last node of the current plot";

}  // namespace

TEST_F(EventBookExchangeTest, NumberingProposesTheNextTenAndFindsConflicts) {
    struct Row {
        const char* name;
        const char* events;
        qint64 next;
    };
    // The next number is the largest one rounded down to a multiple of ten, plus ten: 12 gives 10
    // + 10 = 20, and 10 itself also gives 20. The largest counts as at least 0, so a book holding
    // 0 and -25 still starts at 10.
    const Row rows[] = {
        {"empty book", "[]", 10},
        {"largest 9", R"([{"number":9}])", 10},
        {"largest 10", R"([{"number":10}])", 20},
        {"5 and 12", R"([{"number":5},{"number":12}])", 20},
        {"30", R"([{"number":30}])", 40},
        {"all zero or negative", R"([{"number":0},{"number":-25}])", 10},
        {"missing number counts as 0", R"([{"id":"a"}])", 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EventBookEvent::getNextEventNumber(Json::parse(r.events)), r.next);
    }

    const Json events = Json::parse(R"([{"id":"a","number":10},{"id":"b"},{"id":"c","number":10}])");
    struct Conflict {
        const char* name;
        qint64 number;
        std::optional<QString> excluded;
        const char* found;
    };
    // The first match in list order is reported. Number 10 is used by a and c: a new event hits a,
    // while a itself, being excluded, hits c. Event b has no number and so holds 0.
    const Conflict conflicts[] = {
        {"new event with a used number", 10, std::nullopt, "a"},
        {"an event keeps its own number", 10, QString("a"), "c"},
        {"missing number conflicts with 0", 0, std::nullopt, "b"},
        {"the event itself with number 0", 0, QString("b"), nullptr},
        {"free number", 20, std::nullopt, nullptr},
    };
    for (const Conflict& c : conflicts) {
        SCOPED_TRACE(c.name);
        const auto hit = EventBookEvent::checkNumberExists(events, c.number, c.excluded);
        // A null name in the table means that no conflict is expected.
        if (c.found) {
            ASSERT_TRUE(hit);
            EXPECT_EQ((*hit)["id"], c.found);
        } else {
            EXPECT_FALSE(hit);
        }
    }
}

TEST_F(EventBookExchangeTest, ExportNamesTheFileByBookNameAndApplesCompletionDefaults) {
    struct Name {
        const char* meta;
        const char* file;
    };
    // The time stamp is passed in, which makes the names predictable. Spaces and slashes become
    // underscores, a name of nothing but question marks leaves the bare stamp, and a missing name
    // falls back to the default one.
    const Name names[] = {
        {R"({"name":"My book"})", "My_book_1700000000000.json"},
        {R"({"name":"???"})", "1700000000000.json"},
        {R"({})", "Unnamed_Event_Book_1700000000000.json"},
        {R"({"name":"冒险/章"})", "冒险_章_1700000000000.json"},
    };
    for (const Name& n : names) {
        Json book = Json::object();
        book["meta"] = Json::parse(n.meta);
        EXPECT_EQ(EventBookExchange::exportFileName(book, 1700000000000), QString::fromUtf8(n.file)) << n.meta;
    }

    // The four events separate the rules. An event without a completeType gets "prompt", and an
    // empty condition is then filled with the default text. A null condition stays null, a written
    // one is kept, and an event that already has the type "none" is left alone, empty condition
    // included.
    Json book = Json::parse(R"({"id":"b1","meta":{"name":"B"},"events":[
        {"id":"e1","compeletCondition":""},
        {"id":"e2","compeletCondition":null},
        {"id":"e3","completeType":"none","compeletCondition":""},
        {"id":"e4","compeletCondition":"keep"}]})");
    const QString path = QCoro::waitFor(EventBookExchange::writeExportFile(book));
    EXPECT_TRUE(path.startsWith(env->temporaryPath()));
    // The expected text also fixes the key order: an added completeType goes after the keys
    // already there, and a filled condition keeps its place.
    const std::string expected = std::string(R"({"id":"b1","meta":{"name":"B"},"events":[)") +
                                 R"({"id":"e1","compeletCondition":")" + kEnglishDefault +
                                 R"(","completeType":"prompt"},)" +
                                 R"({"id":"e2","compeletCondition":null,"completeType":"prompt"},)" +
                                 R"({"id":"e3","completeType":"none","compeletCondition":""},)" +
                                 R"({"id":"e4","compeletCondition":"keep","completeType":"prompt"}]})";
    EXPECT_EQ(test::fileBytes(path).toStdString(), expected);
    // The defaults are written into the caller's book and not just into the file.
    EXPECT_EQ(book["events"][0]["completeType"], "prompt") << "the open book carries the defaults";

    Json empty = Json::parse(R"({"id":"b2","meta":{"name":"E"},"events":[]})");
    EXPECT_EQ(test::fileBytes(QCoro::waitFor(EventBookExchange::writeExportFile(empty))).toStdString(),
              R"({"id":"b2","meta":{"name":"E"},"events":[]})");
}

TEST_F(EventBookExchangeTest, ImportAsNewStoresUnderFreshIdsAndKeepsEventsAsTheyAre) {
    // The id in this file is a path leading upwards. The book must be stored under a generated id,
    // so the id from the file never becomes part of a file name.
    const QString file = importFile(R"({"id":"../../evil","events":[{"id":"e1","number":5}]})");
    struct Step {
        const char* name;
        bool confirm;
        EventBookOutcome::Kind kind;
        const char* text;
        size_t books;
    };
    // The steps share one store, so the book counts add up: 0 after declining, then 1, then 2,
    // because importing the same file again makes another book.
    const Step steps[] = {
        {"declined", false, EventBookOutcome::Kind::none, "", 0},
        {"first import", true, EventBookOutcome::Kind::info, "Successfully created new event book", 1},
        {"same file again", true, EventBookOutcome::Kind::info, "Successfully created new event book", 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const auto outcome =
            QCoro::waitFor(EventBookExchange::importAsNewEventBook(file, confirmWith(s.confirm), bookStore()));
        EXPECT_EQ(outcome.kind, s.kind);
        EXPECT_EQ(outcome.text, QString::fromUtf8(s.text));
        EXPECT_EQ(books().size(), s.books);
    }
    const Json listed = books();
    // Two imports of one file must not share an id, or the second would overwrite the first.
    EXPECT_NE(listed[0]["id"], listed[1]["id"]);
    for (const Json& b : listed) {
        EXPECT_TRUE(EventBook::isSafeId(b["id"]));
        EXPECT_EQ(b["meta"]["name"], "Unnamed Event Book");
        // The dump must equal the event as it was in the file. Defaults are added by export and
        // merge, not by this import.
        EXPECT_EQ(b["events"].dump(), R"([{"id":"e1","number":5}])") << "no completion defaults on import";
    }
    ASSERT_FALSE(asked.empty());
    // The first question comes from the declined step, so it was put before anything was stored.
    // With no name in the file the question shows 未知, while the stored books carry the default
    // name.
    EXPECT_EQ(asked[0].title, "Create New Event Book");
    EXPECT_EQ(asked[0].lines, QStringList({"Event Book: 未知", "Event Count: 1",
                                           "Are you sure you want to create a new event book using the imported JSON? "
                                           "The new event book will be created with the name: 未知"}));
    EXPECT_EQ(asked[0].confirmLabel, "Confirm");
    EXPECT_FALSE(QFile::exists(docs() + "/evil.json"));
}

TEST_F(EventBookExchangeTest, BothImportsRefuseFilesOfTheWrongShape) {
    // One open book is used for all rows. A row that merged something by mistake would show in the
    // event count after the loop.
    Json open = Json::parse(R"({"id":"b","meta":{"name":"Open"},"events":[{"id":"x"}]})");
    struct Row {
        const char* name;
        QByteArray text;
        EventBookOutcome::Kind asNew;
        QString asNewText;
        EventBookOutcome::Kind merge;
        QString mergeText;
    };
    // A file that parses but is not a book gives a warning, while a parse failure or entries of
    // the wrong type give an error. The two imports differ on null events: as a new book they are
    // accepted as an empty list, but there is nothing to merge. The prefixes also differ in the
    // case of "failed".
    const Row rows[] = {
        {"array", "[1]", EventBookOutcome::Kind::warning, "Invalid event book format", EventBookOutcome::Kind::warning,
         "Invalid event book format"},
        {"no events key", R"({"name":"n"})", EventBookOutcome::Kind::warning, "Invalid event book format",
         EventBookOutcome::Kind::warning, "Invalid event book format"},
        {"not JSON", "{", EventBookOutcome::Kind::error, "Import failed: ", EventBookOutcome::Kind::error,
         "Import Failed: "},
        {"events not a list", R"({"events":"x"})", EventBookOutcome::Kind::error,
         "Import failed: ", EventBookOutcome::Kind::error, "Import Failed: "},
        {"event not a map", R"({"events":[1]})", EventBookOutcome::Kind::error,
         "Import failed: ", EventBookOutcome::Kind::error, "Import Failed: "},
        {"nested 100,000 deep", "{\"events\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
         EventBookOutcome::Kind::error, "Import failed: the event book nests deeper than 512 levels",
         EventBookOutcome::Kind::error, "Import Failed: the event book nests deeper than 512 levels"},
        {"no events to merge", R"({"events":null})", EventBookOutcome::Kind::info,
         "Successfully created new event book", EventBookOutcome::Kind::warning, "No events in imported book"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = importFile(r.text);
        const auto asNew =
            QCoro::waitFor(EventBookExchange::importAsNewEventBook(file, confirmWith(true), bookStore()));
        EXPECT_EQ(asNew.kind, r.asNew);
        // Only the start is compared, because some rows give just the prefix and leave the detail
        // after it open.
        EXPECT_TRUE(asNew.text.startsWith(r.asNewText)) << asNew.text.toStdString();
        const auto merged =
            QCoro::waitFor(EventBookExchange::importAndMergeEvents(file, confirmWith(true), open, bookStore()));
        EXPECT_EQ(merged.kind, r.merge);
        EXPECT_TRUE(merged.text.startsWith(r.mergeText)) << merged.text.toStdString();
    }
    EXPECT_EQ(open["events"].size(), 1u);
    // The last row does store a new book, but under a generated id, so the open book's own file
    // must still be absent.
    EXPECT_FALSE(QFile::exists(bookPath("b"))) << "nothing merged, nothing stored";
    // No path means that no file was chosen. The outcome is silent, as after a declined question,
    // even though this callback would have said yes.
    EXPECT_EQ(
        QCoro::waitFor(EventBookExchange::importAsNewEventBook(std::nullopt, confirmWith(true), bookStore())).kind,
        EventBookOutcome::Kind::none);
}

TEST_F(EventBookExchangeTest, MergeAddsOnlyNewEventsOnceWithTheirNumbersAndDefaults) {
    Json open =
        Json::parse(R"({"id":"b","meta":{"name":"Open"},"events":[{"id":"e1","number":10,"completeType":"none"}]})");
    // Event e1 is already in the open book and is skipped although its number differs. Event e2 is
    // new although its number 10 is taken. The third event has no id, so it cannot be matched with
    // anything.
    const QString file = importFile(R"({"meta":{"name":"Source"},"events":[
        {"id":"e1","number":99},
        {"id":"e2","number":10,"compeletCondition":""},
        {"number":20,"completeType":"status","compeletCondition":"[]"}]})");
    struct Step {
        const char* name;
        bool confirm;
        EventBookOutcome::Kind kind;
        const char* text;
        size_t events;
    };
    // The open book grows from step to step: it stays at 1 when declined, then 1 + 2 = 3, then 3 +
    // 1 = 4.
    const Step steps[] = {
        {"declined", false, EventBookOutcome::Kind::none, "", 1},
        {"first merge", true, EventBookOutcome::Kind::info, "Imported 2 new events", 3},
        // Every merged event got an id: the book stays mergeable, and only the event that came
        // without an id is new again.
        {"again", true, EventBookOutcome::Kind::info, "Imported 1 new events", 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const auto outcome =
            QCoro::waitFor(EventBookExchange::importAndMergeEvents(file, confirmWith(s.confirm), open, bookStore()));
        EXPECT_EQ(outcome.kind, s.kind);
        EXPECT_EQ(outcome.text, QString::fromUtf8(s.text));
        EXPECT_EQ(open["events"].size(), s.events);
    }
    // The count in the question covers the three events of the file, not the two that turn out to
    // be new.
    EXPECT_EQ(asked[0].lines, QStringList({"Source Event Book: Source", "Event Count: 3", "Only import new events"}));
    EXPECT_EQ(asked[0].confirmLabel, "Merge");
    EXPECT_EQ(open["events"][1]["number"], 10) << "numbers are not compared";
    EXPECT_EQ(open["events"][1]["completeType"], "prompt");
    EXPECT_EQ(open["events"][1]["compeletCondition"], kEnglishDefault);
    // An event that brings its own completeType keeps it.
    EXPECT_EQ(open["events"][2]["completeType"], "status");
    // Held in a local: a loop over books()[0]["events"] would walk a list freed before its first pass.
    const Json stored = books();
    EXPECT_EQ(stored[0]["events"].size(), 4u) << "each merge is stored";
    for (const Json& event : stored[0]["events"]) EXPECT_TRUE(event["id"].is_string()) << event.dump();

    // Here the one incoming id is already in the book, so the user gets a message of its own
    // instead of a count of 0.
    Json withIds = Json::parse(R"({"id":"c","meta":{"name":"C"},"events":[{"id":"n1"}]})");
    const QString twice = importFile(R"({"events":[{"id":"n1"}]})");
    EXPECT_EQ(
        QCoro::waitFor(EventBookExchange::importAndMergeEvents(twice, confirmWith(true), withIds, bookStore())).text,
        "No new events to import");

    // A missing id is accepted in the file, where one is generated, but an event without an id in
    // the open book ends the merge with an error.
    Json noIdBook = Json::parse(R"({"id":"d","meta":{"name":"D"},"events":[{"title":"no id"}]})");
    const auto broken =
        QCoro::waitFor(EventBookExchange::importAndMergeEvents(twice, confirmWith(true), noIdBook, bookStore()));
    EXPECT_EQ(broken.kind, EventBookOutcome::Kind::error);
}

TEST_F(EventBookExchangeTest, TextsFollowTheChineseLanguage) {
    // Set before the first import, since the question, the outcome and the default condition all
    // depend on the language.
    useLanguage("zh");
    Json open = Json::parse(R"({"id":"b","meta":{"name":"开"},"events":[]})");
    // An older layout with the name at the top level and no meta. The question still has to show
    // that name. Event z has no condition key at all, which is filled just like an empty one.
    const QString file = importFile(R"({"name":"旧书","events":[{"id":"z"}]})");
    const auto outcome =
        QCoro::waitFor(EventBookExchange::importAndMergeEvents(file, confirmWith(true), open, bookStore()));
    EXPECT_EQ(outcome.text, "导入成功 1 新事件");
    EXPECT_EQ(asked[0].lines, QStringList({"来源事件书: 旧书", "事件数量: 1", "只导入新事件"}));
    EXPECT_EQ(open["events"][0]["compeletCondition"],
              "同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点");
    // The refusal is translated too, and comes from the other import.
    const auto refused =
        QCoro::waitFor(EventBookExchange::importAsNewEventBook(importFile("[]"), confirmWith(true), bookStore()));
    EXPECT_EQ(refused.text, "无效的事件书格式");
}

// An event whose id is a number is stored with the id as text, so every later merge into its book
// still compares ids; a book that already holds such an id merges too.
TEST_F(EventBookExchangeTest, NumberIdsAreMadeTextOnImport) {
    // Covers the three kinds of id: the number 7 becomes the text "7", the text "8" stays, and
    // null is replaced by a generated id that is not empty.
    const QString file = importFile(R"({"meta":{"name":"N"},"events":[{"id":7,"title":"seven"},{"id":"8"},{"id":null}]})");
    ASSERT_EQ(QCoro::waitFor(EventBookExchange::importAsNewEventBook(file, confirmWith(true), bookStore())).kind,
              EventBookOutcome::Kind::info);
    Json stored = books()[0];
    ASSERT_EQ(stored["events"].size(), 3u);
    EXPECT_EQ(stored["events"][0]["id"], "7");
    EXPECT_EQ(stored["events"][1]["id"], "8");
    EXPECT_TRUE(stored["events"][2]["id"].is_string() && !stored["events"][2]["id"].get<std::string>().empty());
    // The number 7 has to match the stored text "7", so 9 is the one new event and lands at index
    // 3, behind the three already there.
    const QString again = importFile(R"({"events":[{"id":7},{"id":"9"}]})");
    const auto merged = QCoro::waitFor(EventBookExchange::importAndMergeEvents(again, confirmWith(true), stored, bookStore()));
    EXPECT_EQ(merged.text, "Imported 1 new events");
    EXPECT_EQ(stored["events"][3]["id"], "9");

    // This book holds the id as a number, as if stored without the conversion. It must still match
    // the incoming 7; otherwise the merge would report 2 new events or fail.
    Json olderBook = Json::parse(R"({"id":"o","meta":{"name":"O"},"events":[{"id":7}]})");
    EXPECT_EQ(QCoro::waitFor(EventBookExchange::importAndMergeEvents(again, confirmWith(true), olderBook, bookStore())).text,
              "Imported 1 new events");
}

// A file above the cap is refused before it is read, by both imports.
TEST_F(EventBookExchangeTest, AFileAboveTheCapIsRefusedUnread) {
    const QString file = importFile(R"({"events":[]})");
    QFile big(file);
    // One byte above the cap is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(EventBookExchange::kMaxFileBytes + 1));  // sparse: nothing written
    Json open = Json::parse(R"({"id":"b","meta":{"name":"Open"},"events":[]})");
    EXPECT_EQ(QCoro::waitFor(EventBookExchange::importAsNewEventBook(file, confirmWith(true), bookStore())).text,
              "Import failed: the file is larger than 16 MB");
    EXPECT_EQ(QCoro::waitFor(EventBookExchange::importAndMergeEvents(file, confirmWith(true), open, bookStore())).text,
              "Import Failed: the file is larger than 16 MB");
    // The size is checked before the confirmation, so the user is not asked about a file that
    // cannot be imported.
    EXPECT_TRUE(asked.empty()) << "nothing asked";
    EXPECT_TRUE(books().empty());
}
