// The record lists kept in the preference store (roles, masks, injected prompts): each write is an
// edit of the list as stored, by id.
#include "storage/stores/preference_record_list.h"

#include "platform/preference_store.h"
#include "support/memory_preferences.h"
#include "support/storage_test_support.h"
#include "support/test_env.h"

#include <QObject>
#include <functional>

using namespace vorel;

namespace {

struct Case {
    const char* name;
    std::function<bool(PreferenceRecordList&)> write;
    bool written;
    const char* stored;  // the list afterwards
    QStringList notices;
};

}  // namespace

TEST(PreferenceRecordListTest, WritesChangeTheStoredListByIdAndAnnounceWhatTheyChanged) {
    const char* start = R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])";
    const Case cases[] = {
        {"put replaces in place",
         [](auto& l) {
             return l.put(Json{{"id", "b"}, {"name", "B2"}});
         },
         true,
         R"([{"id":"a","name":"A"},{"id":"b","name":"B2"}])",
         {"b:updated"}},
        {"put adds at the end",
         [](auto& l) {
             return l.put(Json{{"id", "c"}, {"name", "C"}});
         },
         true,
         R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"}])",
         {"c:added"}},
        {"put adds at the front",
         [](auto& l) {
             return l.put(Json{{"id", "c"}, {"name", "C"}}, PreferenceRecordList::Place::Front);
         },
         true,
         R"([{"id":"c","name":"C"},{"id":"a","name":"A"},{"id":"b","name":"B"}])",
         {"c:added"}},
        {"put of the stored record writes nothing",
         [](auto& l) {
             return l.put(Json{{"id", "a"}, {"name", "A"}});
         },
         true,
         start,
         {}},
        {"edit of one record",
         [](auto& l) {
             return l.editOne(QStringLiteral("a"), [](Json& r) {
                 r["name"] = "A2";
                 return true;
             });
         },
         true,
         R"([{"id":"a","name":"A2"},{"id":"b","name":"B"}])",
         {"a:updated"}},
        {"edit of a missing record",
         [](auto& l) { return l.editOne(QStringLiteral("x"), [](Json&) { return true; }); },
         false,
         start,
         {}},
        {"remove",
         [](auto& l) { return l.remove(QStringLiteral("a")); },
         true,
         R"([{"id":"b","name":"B"}])",
         {"a:removed"}},
        {"remove of a missing record", [](auto& l) { return l.remove(QStringLiteral("x")); }, false, start, {}},
        {"an edit that declines", [](auto& l) { return l.edit([](Json&) { return false; }); }, false, start, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryPreferences prefs;
        prefs.setString(QStringLiteral("k"), QString::fromLatin1(start));
        QObject owner;
        QStringList notices;
        ChangeNotices<QString> sink(&owner, [&notices](const QString& id, StoreChanges kinds) {
            notices << id + u':' + test::noticePart(kinds);
        });
        PreferenceRecordList list(prefs, QStringLiteral("k"), PreferenceRecordList::Reading::Strict, sink);
        EXPECT_EQ(c.write(list), c.written);
        EXPECT_EQ(prefs.getString(QStringLiteral("k")), QString::fromLatin1(c.stored));
        test::deliverNotices();
        EXPECT_EQ(notices, c.notices);
    }
}

// A stored list that cannot be read is an error, never an empty list to write over: every write
// leaves its text as it is (it once replaced it with the one record written).
TEST(PreferenceRecordListTest, AnUnreadableListIsKeptAsItIs) {
    for (const auto reading : {PreferenceRecordList::Reading::Strict, PreferenceRecordList::Reading::Lenient}) {
        test::MemoryPreferences prefs;
        prefs.setString(QStringLiteral("k"), QStringLiteral("{not a list"));
        QObject owner;
        ChangeNotices<QString> sink(&owner, [](const QString&, StoreChanges) {});
        PreferenceRecordList list(prefs, QStringLiteral("k"), reading, sink);
        EXPECT_FALSE(list.put(Json{{"id", "a"}}));
        EXPECT_FALSE(list.edit([](Json& l) {
            l.push_back(Json{{"id", "b"}});
            return true;
        }));
        EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("{not a list"));
    }
}

// A list of more than a megabyte of text: a write of one record is answered from the list at once
// while its text is made on a worker thread; the text then reaches the preference store, unless
// someone else wrote the key meanwhile (a restore), whose text then stands.
TEST(PreferenceRecordListTest, ALargeListsTextIsMadeAfterTheWriteAndAnotherWriterWins) {
    Json records = Json::array();
    const std::string filler(2000, 'x');
    for (int i = 0; i < 600; ++i) records.push_back(Json{{"id", "r" + std::to_string(i)}, {"text", filler}});
    for (const bool overtaken : {false, true}) {
        SCOPED_TRACE(overtaken ? "another writer meanwhile" : "alone");
        test::MemoryPreferences prefs;
        prefs.setString(QStringLiteral("k"), dumpCompact(records));
        QObject owner;
        ChangeNotices<QString> sink(&owner, [](const QString&, StoreChanges) {});
        PreferenceRecordList list(prefs, QStringLiteral("k"), PreferenceRecordList::Reading::Strict, sink);
        ASSERT_EQ(list.read().size(), records.size());
        ASSERT_TRUE(list.put(Json{{"id", "r5"}, {"text", "short"}}));
        EXPECT_TRUE(list.writePending());
        EXPECT_EQ(jsonText(*list.find(QStringLiteral("r5")), "text"), QStringLiteral("short"));
        if (overtaken) {
            prefs.setString(QStringLiteral("k"), QStringLiteral(R"([{"id":"theirs","text":"t"}])"));
            EXPECT_EQ(list.read(), Json::parse(R"([{"id":"theirs","text":"t"}])"));
        }
        ASSERT_TRUE(test::waitUntil([&] { return !list.writePending(); }));
        const auto stored = parseJson(*prefs.getString(QStringLiteral("k")));
        ASSERT_TRUE(stored);
        if (overtaken) {
            EXPECT_EQ(stored->size(), 1u);
        } else {
            ASSERT_EQ(stored->size(), records.size());
            EXPECT_EQ(jsonText((*stored)[5], "text"), QStringLiteral("short"));
            EXPECT_EQ(jsonText((*stored)[6], "text"), QString::fromStdString(filler));
        }
    }
}

// A write whose text is still being made is in the preference store when the list goes.
TEST(PreferenceRecordListTest, APendingTextIsWrittenWhenTheListGoes) {
    Json records = Json::array();
    for (int i = 0; i < 600; ++i) records.push_back(Json{{"id", "r" + std::to_string(i)}, {"text", std::string(2000, 'y')}});
    test::MemoryPreferences prefs;
    prefs.setString(QStringLiteral("k"), dumpCompact(records));
    QObject owner;
    ChangeNotices<QString> sink(&owner, [](const QString&, StoreChanges) {});
    {
        PreferenceRecordList list(prefs, QStringLiteral("k"), PreferenceRecordList::Reading::Strict, sink);
        ASSERT_TRUE(list.editOne(QStringLiteral("r0"), [](Json& r) {
            r["text"] = "edited";
            return true;
        }));
        ASSERT_TRUE(list.writePending());
    }
    const auto stored = parseJson(*prefs.getString(QStringLiteral("k")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(jsonText((*stored)[0], "text"), QStringLiteral("edited"));
}
