// The one follower of the list pages, over a store whose reads answer when the test says.
#include "core/ui/list_follower.h"

#include "core/completer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <QObject>
#include <map>
#include <memory>

namespace vorel::test {
namespace {

// A store of name → text rows whose reads, when `holding` is on, each wait until the test answers
// them (in the order it chooses).
struct HeldStore {
    std::map<QString, QString> rows;
    bool holding = false;
    std::vector<std::shared_ptr<Completer<bool>>> waiting;
    int wholeReads = 0;
    std::vector<std::vector<QString>> keyReads;

    [[nodiscard]] std::shared_ptr<Completer<bool>> hold() {
        waiting.push_back(std::make_shared<Completer<bool>>());
        return waiting.back();
    }
    void answer(size_t read) { waiting.at(read)->complete(true); }
};

Json rowOf(const QString& key, const QString& text) { return Json{{"id", toStd(key)}, {"text", toStd(text)}}; }

QCoro::Task<std::vector<Json>> readAll(HeldStore* store) {
    ++store->wholeReads;
    // The rows as they are when the read starts, as a database read sees them.
    std::vector<Json> out;
    for (const auto& [key, text] : store->rows) out.push_back(rowOf(key, text));
    if (store->holding) co_await store->hold()->future();
    co_return out;
}

QCoro::Task<ListFollower<Json>::Stored> readKeys(HeldStore* store, std::vector<QString> keys) {
    store->keyReads.push_back(keys);
    ListFollower<Json>::Stored out;
    for (const QString& key : keys) {
        const auto it = store->rows.find(key);
        out.emplace_back(key, it == store->rows.end() ? std::nullopt : std::optional<Json>(rowOf(key, it->second)));
    }
    if (store->holding) co_await store->hold()->future();
    co_return out;
}

class ListFollowerTest : public ::testing::Test {
protected:
    std::unique_ptr<ListFollower<Json>> follow() {
        ListFollower<Json>::Rules rules;
        rules.keyOf = [](const Json& row) { return jsonText(row, "id"); };
        rules.readAll = [this] { return readAll(&store); };
        rules.read = [this](std::vector<QString> keys) { return readKeys(&store, std::move(keys)); };
        rules.before = [](const Json& a, const Json& b) { return jsonText(a, "id") < jsonText(b, "id"); };
        rules.shown = [this](const std::vector<QString>& keys) { shown.push_back(keys); };
        return std::make_unique<ListFollower<Json>>(&page, std::move(rules));
    }
    QStringList listed(const ListFollower<Json>& follower) const {
        QStringList out;
        for (const Json& row : follower.rows()) out << jsonText(row, "id") + u'=' + jsonText(row, "text");
        return out;
    }

    // Detached work other tests left running is not this test's to wait for.
    const int others = DetachedTasks::running();
    QObject page;
    HeldStore store;
    std::vector<std::vector<QString>> shown;
};

TEST_F(ListFollowerTest, ABurstOfNoticesIsOneReadOfTheNamedRowsAndOneRedraw) {
    store.rows = {{"a", "1"}, {"b", "1"}};
    auto follower = follow();
    QCoro::waitFor(follower->loadAll());
    shown.clear();
    store.rows = {{"a", "2"}, {"c", "1"}};
    follower->note(QStringLiteral("a"));
    follower->note(QStringLiteral("c"), StoreChange::Added);
    follower->note(QStringLiteral("a"));
    follower->note(QStringLiteral("b"), StoreChange::Removed);
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && listed(*follower).size() == 2; }));
    waitForDetachedWork(others);
    EXPECT_EQ(listed(*follower), (QStringList{"a=2", "c=1"})) << "updated, inserted in order, removed";
    EXPECT_EQ(store.keyReads, (std::vector<std::vector<QString>>{{"a", "c"}})) << "a removal needs no read";

    // A row stored as it is listed (the page's own write coming back) redraws nothing.
    shown.clear();
    follower->note(QStringLiteral("c"));
    ASSERT_TRUE(waitUntil([&] { return store.keyReads.size() == 2; }));
    waitForDetachedWork(others);
    EXPECT_TRUE(shown.empty());
}

// A write lands while the whole list is being read (after the read started): its notice is read
// again once the load ends, so the list never keeps the older row; and an older batch that
// answers after a newer load started changes nothing.
TEST_F(ListFollowerTest, WritesDuringALoadAreReadAgainAndALoadSupersedesABatch) {
    store.rows = {{"a", "1"}};
    store.holding = true;
    auto follower = follow();
    follower->load();  // read 0
    store.rows["a"] = "2";
    follower->note(QStringLiteral("a"));
    store.answer(0);
    ASSERT_TRUE(waitUntil([&] { return store.waiting.size() == 2; }));  // read 1: the notice, after the load
    EXPECT_EQ(listed(*follower), QStringList{"a=1"});
    store.answer(1);
    ASSERT_TRUE(waitUntil([&] { return listed(*follower) == QStringList{"a=2"}; }));

    // A batch waits for its read while the person refreshes: the refresh answers first and decides.
    store.rows["a"] = "3";
    follower->note(QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return store.waiting.size() == 3; }));  // read 2: the batch
    store.rows["a"] = "4";
    follower->load();  // read 3
    store.answer(3);
    ASSERT_TRUE(waitUntil([&] { return listed(*follower) == QStringList{"a=4"}; }));
    store.answer(2);
    waitForDetachedWork(others);
    EXPECT_EQ(listed(*follower), QStringList{"a=4"}) << "the older batch lands over nothing";
}

}  // namespace
}  // namespace vorel::test
