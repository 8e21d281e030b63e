/*
 * Drives the chat list model through whole-list loads, single-record writes, removals, filter
 * changes and a followed cache, and compares the ids it shows with the expected ones. A mirror
 * rebuilds the same list purely from the model's signals, so a correct row set with a wrong
 * announcement still fails. Most tests walk a table of steps in which each step starts from the
 * state the previous one left. A seeded random run checks order and filter against the functions
 * the cache itself uses, and the remaining tests cover the time and last-message texts.
 */
#include "support/chat_tab_fixture.h"

#include "chat/ui/chat_list_model.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "storage/record_clock.h"

#include <QAbstractItemModelTester>
#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <map>
#include <random>

using namespace vorel;

namespace {

class ChatListModelTest : public test::ChatTabTest {};

// Builds a record without a last message. The time is passed on as plain text, so a test can also
// hand in one that does not parse, such as "yesterday".
Json chat(const QString& id, const QString& title, const QString& updatedAt, bool pinned = false) {
    return Json{{"id", toStd(id)}, {"title", toStd(title)}, {"updated_at", toStd(updatedAt)}, {"is_pinned", pinned}};
}

// Reads the rows through the model's public interface, so chats hidden by the current filter are
// missing from the result.
QStringList shownIds(const QAbstractItemModel& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out << model.index(i, 0).data(ChatListModel::IdRole).toString();
    return out;
}

// The ids a view would hold if it knew the rows only from the model's signals.
class SignalMirror {
public:
    // The connections use m_receiver as their context object, so they end with the mirror. The
    // model is held by reference and has to outlive it, which is why tests declare the model
    // first.
    explicit SignalMirror(ChatListModel& model) : m_model(model) {
        // A reset says nothing about single rows, so the list is read afresh here; in every other
        // handler that would hide a wrong signal.
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_receiver, [this] { ids = shownIds(m_model); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_receiver,
                         [this](const QModelIndex&, int first, int last) {
                             // Ascending order matters: each id goes in at its final row, so the
                             // rows before it must already be there. The model has the new rows by
                             // the time rowsInserted is emitted, so their ids can be read.
                             for (int i = first; i <= last; ++i)
                                 ids.insert(i, m_model.index(i, 0).data(ChatListModel::IdRole).toString());
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_receiver,
                         [this](const QModelIndex&, int first, int last) { ids.remove(first, last - first + 1); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &m_receiver,
                         [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                             // Qt gives the destination as the row before which the item lands,
                             // counted before the move, while QStringList::move wants the final
                             // index. Moving row 0 of four to destination 3 therefore ends at
                             // index 2; upward moves need no correction. One id is moved per
                             // signal, so the mirror expects single-row moves.
                             ids.move(first, to > first ? to - 1 : to);
                             ++moves;
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_receiver, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_receiver, [this] { ++changes; });
        // Takes over rows the model already had, for a mirror attached after setChats.
        ids = shownIds(model);
    }
    QStringList ids;
    int resets = 0, moves = 0, changes = 0;

private:
    ChatListModel& m_model;
    // Declared last, so it is destroyed first and its connections are gone before the ids and
    // counters they write to.
    QObject m_receiver;
};

}  // namespace

// Checks the signals as well as the order: a single chat's change has to reach a view as a move,
// insert, removal or data change, since a rebuild would lose things like selection and scroll
// position.
TEST_F(ChatListModelTest, OneChatsChangeMovesOrChangesItsRowOnly) {
    ChatListModel model;
    // Checks the model's signal and index contract on each change; in Fatal mode a violation
    // aborts the test program at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setChats(Json::array(
        {chat("a", "Alpha", "2024-05-01T10:00:00.000"), chat("b", "Beta", "2024-05-01T11:00:00.000"),
         chat("p", "Pinned", "2024-05-01T08:00:00.000", true), chat("c", "Gamma", "2024-05-01T09:00:00.000")}));
    // Attached after setChats, so the initial build is not counted and resets must stay 0 through
    // all the steps.
    SignalMirror mirror(model);
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList shown;
        int moves, changes;
    };
    // The two numbers are the expected rowsMoved and dataChanged signals. A chat that changes
    // place reports both, 1 and 1, because its time or pin changed too; a new title alone gives 0
    // and 1; inserts and removals have their own signals and give 0 and 0. For example, "n" at
    // 11:45 goes between "c" at 13:00 and "a" at 11:30.
    const Step steps[] = {
        {"the built order: pinned, then the newest", [] {}, {"p", "b", "a", "c"}, 0, 0},
        {"pinning the oldest puts it on top of the pinned group",
         [&] { model.putChat(chat("c", "Gamma", "2024-05-01T12:00:00.000", true)); },
         {"c", "p", "b", "a"},
         1,
         1},
        {"a newer time moves a chat up its group",
         [&] { model.putChat(chat("a", "Alpha", "2024-05-01T11:30:00.000")); },
         {"c", "p", "a", "b"},
         1,
         1},
        {"a new title changes the row in place",
         [&] { model.putChat(chat("a", "Alpha renamed", "2024-05-01T11:30:00.000")); },
         {"c", "p", "a", "b"},
         0,
         1},
        {"unpinning the newest leads the unpinned group",
         [&] { model.putChat(chat("c", "Gamma", "2024-05-01T13:00:00.000")); },
         {"p", "c", "a", "b"},
         1,
         1},
        {"a new chat is inserted at its place",
         [&] { model.putChat(chat("n", "New", "2024-05-01T11:45:00.000")); },
         {"p", "c", "n", "a", "b"},
         0,
         0},
        {"a removed chat leaves", [&] { model.removeChat("a"); }, {"p", "c", "n", "b"}, 0, 0},
        {"removing an unknown chat changes nothing", [&] { model.removeChat("zz"); }, {"p", "c", "n", "b"}, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Moves and changes are counted per step, while resets keep adding up, so one rebuild
        // anywhere would fail that step and those after it.
        mirror.moves = mirror.changes = 0;
        step.act();
        EXPECT_EQ(shownIds(model), step.shown);
        EXPECT_EQ(mirror.ids, step.shown) << "the signals describe the same rows";
        EXPECT_EQ(mirror.moves, step.moves);
        EXPECT_EQ(mirror.changes, step.changes);
        EXPECT_EQ(mirror.resets, 0) << "nothing is rebuilt";
    }
    // Looks the chat up by id after several moves, so this also checks that rowOf follows a row to
    // its new place.
    EXPECT_EQ(model.index(model.rowOf("c"), 0).data(ChatListModel::TitleRole).toString(), "Gamma");
    EXPECT_FALSE(model.contains("a"));
}

// Changes made while a filter is set must move chats in and out of the shown rows, and chats that
// are hidden must still be kept and ordered for when the filter goes.
TEST_F(ChatListModelTest, TheSearchKeepsFollowingChanges) {
    ChatListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Chat "3" has no title at all. It separates an empty query, which shows it, from a query of
    // blanks, which does not.
    model.setChats(Json::array({chat("1", "Dinner PLANS", "2024-05-01T10:00:00.000"),
                                chat("2", "lunch", "2024-05-01T09:00:00.000"),
                                Json{{"id", "3"}, {"updated_at", "2024-05-01T08:00:00.000"}},
                                chat("4", "plan b", "2024-05-01T07:00:00.000")}));
    SignalMirror mirror(model);
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList shown;
    };
    // The last step reveals what the filter hid: "1" leads because it was pinned while hidden,
    // then "5" at 14:00, "4" at 13:00, "2" at 09:00 and the untitled "3" at 08:00.
    const Step steps[] = {
        {"lower-case query, capital letters in the title", [&] { model.setFilter("plan"); }, {"1", "4"}},
        {"trimmed and lower-cased", [&] { model.setFilter("  PLAN "); }, {"1", "4"}},
        {"blanks only: every chat that has a title", [&] { model.setFilter("   "); }, {"1", "2", "4"}},
        {"back to the search", [&] { model.setFilter("plan"); }, {"1", "4"}},
        {"a renamed chat enters the search at its place",
         [&] { model.putChat(chat("2", "lunch plans", "2024-05-01T09:00:00.000")); },
         {"1", "2", "4"}},
        {"a renamed chat leaves it",
         [&] { model.putChat(chat("1", "Dinner", "2024-05-01T12:00:00.000")); },
         {"2", "4"}},
        {"a hidden chat that moves stays hidden",
         [&] { model.putChat(chat("1", "Dinner", "2024-05-01T12:30:00.000", true)); },
         {"2", "4"}},
        {"a matching chat that moves to the top",
         [&] { model.putChat(chat("4", "plan b", "2024-05-01T13:00:00.000")); },
         {"4", "2"}},
        {"a new chat outside the search is not shown",
         [&] { model.putChat(chat("5", "tea", "2024-05-01T14:00:00.000")); },
         {"4", "2"}},
        {"no query: everything, titles or not", [&] { model.setFilter(""); }, {"1", "5", "4", "2", "3"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(shownIds(model), step.shown);
        EXPECT_EQ(mirror.ids, step.shown);
    }
    EXPECT_TRUE(model.contains("3")) << "the whole list, whatever the search shows";
}

// Random changes against the cache's own rule (ChatMetaManager::sortChatRecords then
// filterByTitle): the rows and the rows the signals describe always match it.
TEST_F(ChatListModelTest, RandomChangesKeepTheCachesOrderAndFilter) {
    ChatListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Attached while the model is still empty, so the mirror has to learn even the first 40 rows
    // from the reset signal.
    SignalMirror mirror(model);
    // The fixed seed makes a failing step come back on the next run, so the step number in the
    // message can be used to find it.
    std::mt19937 rng(7);
    std::map<QString, Json> chats;
    int clock = 0;  // every write gets a time of its own, so the order has no ties
    const auto at = [&] {
        // The counter is raised before use, giving 00:01:01, 00:02:02 and so on. The fixed-width
        // format makes the order of the texts the same as the order of the times.
        return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(++clock * 61).toString("yyyy-MM-ddTHH:mm:ss.zzz");
    };
    const QString words[] = {"plan", "Dinner", "lunch", "PLAN b", "tea"};
    // The queries cover no filter, a leading blank, a capital letter and a text found in none of
    // the words.
    const QString queries[] = {"", "", "plan", " a", "zz", "Lunch"};
    QString query;
    for (int i = 0; i < 40; ++i) {
        const QString id = QString::number(i);
        chats[id] = chat(id, words[rng() % 5], at(), rng() % 4 == 0);
    }
    Json initial = Json::array();
    for (const auto& [id, c] : chats) initial.push_back(c);
    model.setChats(initial);
    for (int step = 0; step < 400; ++step) {
        const int op = int(rng() % 10);
        // Ids run from 0 to 59 but the first load holds 0 to 39, so the run also inserts new chats
        // and removes ones that are not there.
        const QString id = QString::number(rng() % 60);
        // Half the draws write a whole record with a new time. A rename drawn for an absent id
        // fails its condition and falls to the removal branch, where it tests removing an unknown
        // chat; a draw of 9 changes the query.
        if (op < 5) {
            chats[id] = chat(id, words[rng() % 5], at(), rng() % 4 == 0);
            model.putChat(chats[id]);
        } else if (op < 7 && chats.count(id)) {
            chats[id]["title"] = toStd(words[rng() % 5]);  // same place, new title
            model.putChat(chats[id]);
        } else if (op < 9) {
            chats.erase(id);
            model.removeChat(id);
        } else {
            query = queries[rng() % 6];
            model.setFilter(query);
        }
        Json list = Json::array();
        // The map yields chats in the text order of their ids, so the expected order comes
        // entirely from sortChatRecords.
        for (const auto& [key, c] : chats) list.push_back(c);
        QStringList expected;
        for (const Json& c : ChatMetaManager::filterByTitle(ChatMetaManager::sortChatRecords(list), query))
            expected << jsonText(c, "id");
        // An assertion, since after one mismatch each later step would fail too and bury the first
        // cause.
        ASSERT_EQ(shownIds(model), expected) << "step " << step;
        ASSERT_EQ(mirror.ids, expected) << "step " << step;
    }
}

TEST_F(ChatListModelTest, TextsAreComputedAgainstTheRefreshTime) {
    ChatListModel model;
    const QDateTime now = QDateTime::currentDateTime();
    model.setChats(Json::array({Json{{"id", "a"},
                                     {"title", "A"},
                                     {"updated_at", toStd(RecordClock::toIso(now.addSecs(-3 * 3600)))},
                                     {"last_message", "<think>x</think>\n first\nsecond "}},
                                chat("bad", "Bad time", "yesterday")}));
    // The model is given the same moment the record was dated from, so the distance is exactly
    // three hours however slowly the test runs.
    model.refreshTexts(now);
    const QModelIndex a = model.index(model.rowOf("a"), 0);
    EXPECT_EQ(a.data(ChatListModel::TimeRole).toString(), "3 hours ago");
    EXPECT_EQ(a.data(ChatListModel::SubtitleRole).toString(), "first second");
    // A time that cannot be parsed gives an empty text.
    EXPECT_EQ(model.index(model.rowOf("bad"), 0).data(ChatListModel::TimeRole).toString(), "");
    // The record is unchanged and just the reference moves by an hour, turning 3 hours into 4. The
    // index taken earlier stays usable because a text refresh does not reorder rows.
    model.refreshTexts(now.addSecs(3600));
    EXPECT_EQ(a.data(ChatListModel::TimeRole).toString(), "4 hours ago");
}

TEST_F(ChatListModelTest, FollowingTheCacheBuildsOnceThenAppliesItsAnnouncements) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    addChat("b", "Beta", "2024-05-01T09:00:00.000");
    auto& meta = env->chatList();
    ChatListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalMirror mirror(model);
    model.follow(&meta);  // before the first load has been announced
    QCoro::waitFor(meta.reloadChatRecords());
    ASSERT_TRUE(settled());
    EXPECT_EQ(shownIds(model), (QStringList{"a", "b"}));
    // Remembered as the baseline: from here on a higher count means the list was rebuilt.
    const int builds = mirror.resets;
    EXPECT_EQ(builds, 1) << "the announcement of the first load finds the rows built from it";
    model.follow(&meta);
    EXPECT_EQ(mirror.resets, builds) << "following the same cache again builds nothing";

    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma"}}));
    QCoro::waitFor(meta.updateChatRecord("b", Json{{"title", "Beta"}, {"is_pinned", true}}));
    EXPECT_TRUE(QCoro::waitFor(meta.deleteChatRecord("a")));
    // Polls because the cache's announcements reach the model after the calls return. "b" leads as
    // the pinned chat, "c" follows, and "a" is gone.
    ASSERT_TRUE(test::waitUntil([&] {
        return shownIds(model) == QStringList{"b", "c"};
    })) << shownIds(model).join(',').toStdString();
    EXPECT_EQ(mirror.ids, shownIds(model));
    EXPECT_EQ(mirror.resets, builds) << "row by row";

    // A reload that changes most of the list rebuilds it once instead.
    for (int i = 0; i < 300; ++i) addChat(QString("n%1").arg(i), "N", "2024-04-01T10:00:00.000");
    QCoro::waitFor(meta.reloadChatRecords());
    ASSERT_TRUE(test::waitUntil([&] { return model.rowCount() == 302; }));
    EXPECT_EQ(mirror.resets, builds + 1);
}

// The last-message line says what the bubble shows: a LivePage tag reads as its card's name (the
// slug until the name is read), a details block as its title, the rest as written.
TEST_F(ChatListModelTest, TheLastMessageLineShowsWhatTheBubbleShows) {
    // Declared before the model that is given a pointer to it, so it is destroyed after the model.
    LivePageConfigCache pages;
    // The slug is taken by value because the coroutine still reads it after its sleep. Any slug
    // but "dice" counts as not stored.
    pages.setLoader([](QString slug) -> QCoro::Task<std::optional<Json>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));  // a store read takes its time
        if (slug == "dice") co_return Json{{"slug", "dice"}, {"name", "Dice Roller"}};
        co_return std::nullopt;
    });
    const QString dice = QStringLiteral("<LivePage slug=\"dice\">{\"roll\": 6}</LivePage>");
    struct Case {
        const char* name;
        QString message;
        QString line;
    };
    // The 30-character cut comes after tags are replaced: "You rolled: [Dice Roller] well" is
    // exactly 30 characters, so "done" is dropped and dots are added. A tag whose content is not
    // JSON is cut as plain text.
    const Case cases[] = {
        {"a tag alone", dice, "[Dice Roller]"},
        {"text around a fenced tag", "You rolled:\n```\n" + dice + "\n```\nwell done",
         "You rolled: [Dice Roller] well..."},
        {"a page that is not stored", "<LivePage slug=\"shop\">{}</LivePage>", "[shop]"},
        {"a tag without JSON stays as written", "<LivePage slug=\"dice\">roll</LivePage>",
         "<LivePage slug=\"dice\">roll</Li..."},
        {"a details block", "<details><summary>Inventory</summary>a sword\nand a shield</details> then on",
         "Inventory then on"},
        {"no tag", "plain <b>words</b>", "plain <b>words</b>"},
    };
    QStringList ids;
    Json chats = Json::array();
    for (const Case& c : cases) {
        // The case name doubles as the chat id. No times are given, so the rows are looked up by
        // id and their order is not relied on.
        chats.push_back(Json{{"id", c.name}, {"title", c.name}, {"last_message", toStd(c.message)}});
        ids << c.name;
    }
    ChatListModel model;
    model.setChats(chats);
    model.setLivePages(&pages);
    const auto line = [&](const char* id) {
        return model.index(model.rowOf(id), 0).data(ChatListModel::SubtitleRole).toString();
    };
    // The event loop has not run since the pages were set, so the loader's 10 ms sleep cannot have
    // ended and the name is still unknown.
    EXPECT_EQ(line("a tag alone"), "[dice]") << "the slug shows while the page is read";
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Waiting for "dice" is enough: the "shop" line reads the same before and after its lookup,
    // since a page that is not found keeps its slug.
    ASSERT_TRUE(test::waitUntil([&] { return pages.state("dice") == LivePageConfigCache::State::Found; }));
    EXPECT_GE(changed.count(), 1) << "the lines are shown again once the name is known";
    for (const Case& c : cases) EXPECT_EQ(line(c.name), c.line) << c.name;
    EXPECT_EQ(ChatListModel::subtitleOf(Json{{"last_message", toStd(dice)}}), "[dice]") << "without the pages";
}
