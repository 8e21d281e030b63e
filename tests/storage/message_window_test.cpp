#include "storage/message_manager_registry.h"
#include "storage/stores/preference_value_store.h"
#include "support/chat_tab_fixture.h"

using namespace vorel;

namespace {

// The in-memory rows, counting the page reads the manager makes.
class CountingRows : public test::SyncingRowStore {
public:
    int pageReads = 0;
    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override {
        ++pageReads;
        return SyncingRowStore::getChatMessagesPaginated(std::move(chatId), limit, sinceId);
    }
};

// One notice as the manager sent it.
struct Notice {
    QString id;
    MessageManager::Change change;
    bool operator==(const Notice&) const = default;
};

class MessageWindowTest : public test::ChatTabTest {
protected:
    void SetUp() override {
        ChatTabTest::SetUp();
        counting = std::make_shared<CountingRows>();
        rows = counting;
        env->useChatRows(counting);
        addChat("c", "Chat", "2024-05-01T10:00:00.000");
        manager = env->messages().instance("c");
        QCoro::waitFor(manager->refreshMessages());
        test::endEventLoopTurn();
        QObject::connect(manager.get(), &MessageManager::messageChanged, manager.get(),
                         [this](const QString& chatId, const QString& id, MessageManager::Change change) {
                             EXPECT_EQ(chatId, "c");
                             notices.push_back({id, change});
                         });
        QObject::connect(manager.get(), &MessageManager::windowReplaced, manager.get(), [this] { ++replaced; });
    }
    QString add(const char* role, const char* content, const char* timestamp) {
        const qint64 id =
            QCoro::waitFor(manager->addMessage(Json{{"role", role}, {"content", content}, {"timestamp", timestamp}}));
        return QString::number(id);
    }
    QStringList window() const {
        QStringList out;
        for (const Json& m : manager->messages()) out << jsonText(m, "content");
        return out;
    }
    // The notices of the event-loop turn that just ended.
    QList<Notice> takeNotices() {
        test::endEventLoopTurn();
        return std::exchange(notices, {});
    }

    std::shared_ptr<CountingRows> counting;
    std::shared_ptr<MessageManager> manager;
    QList<Notice> notices;
    int replaced = 0;
};

}  // namespace

// Every write lands in the window as the store took it, without reading the window again, and is
// announced once per message and event-loop turn, as what it amounts to by the end of the turn.
TEST_F(MessageWindowTest, WritesReachTheWindowAndAreAnnouncedOncePerTurn) {
    const int readsBefore = counting->pageReads;
    const QString a = add("user", "hello", "2024-05-01T10:00:01.000");
    const QString b = add("assistant", "", "2024-05-01T10:00:02.000");
    EXPECT_EQ(takeNotices(), (QList<Notice>{{a, MessageManager::Change::Added}, {b, MessageManager::Change::Added}}));
    ASSERT_NE(manager->findMessage(a), nullptr);
    EXPECT_EQ(jsonText(*manager->findMessage(a), "timestamp"), "2024-05-01T10:00:01.000");
    EXPECT_EQ((*manager->findMessage(a))["is_synced"], 0);

    // Three partial texts of one reply in one turn: one notice, the last text in the window.
    for (const char* text : {"Hi", "Hi the", "Hi there"})
        QCoro::waitFor(manager->updateMessageContentById(b, text, true, false));
    EXPECT_EQ(takeNotices(), (QList<Notice>{{b, MessageManager::Change::Changed}}));
    EXPECT_EQ(window(), (QStringList{"hello", "Hi there"}));

    // A message that comes and goes within one turn was never there for anyone.
    const QString c = add("user", "oops", "2024-05-01T10:00:03.000");
    QCoro::waitFor(manager->deleteMessage(c));
    EXPECT_TRUE(takeNotices().isEmpty());

    // Deleted, then put back: it takes its old place again.
    const Json removed = *manager->findMessage(a);
    QCoro::waitFor(manager->deleteMessage(a));
    EXPECT_EQ(takeNotices(), (QList<Notice>{{a, MessageManager::Change::Removed}}));
    EXPECT_EQ(window(), QStringList{"Hi there"});
    QCoro::waitFor(manager->restoreMessage(removed));
    EXPECT_EQ(takeNotices(), (QList<Notice>{{a, MessageManager::Change::Added}}));
    EXPECT_EQ(window(), (QStringList{"hello", "Hi there"}));

    EXPECT_EQ(counting->pageReads, readsBefore) << "no write reads the window back";
    EXPECT_EQ(replaced, 0);
}

// Removing everything after a message, or everything, replaces what the views show.
TEST_F(MessageWindowTest, ClearingAndTrimmingFollowInTheWindow) {
    const QString a = add("user", "one", "2024-05-01T10:00:01.000");
    add("assistant", "two", "2024-05-01T10:00:02.000");
    add("user", "three", "2024-05-01T10:00:03.000");
    takeNotices();

    QCoro::waitFor(manager->clearMessagesSince(a, false));
    EXPECT_EQ(window(), QStringList{"one"});
    EXPECT_EQ(takeNotices().size(), 2) << "the two later messages left the window";

    QCoro::waitFor(manager->clearMessages(false));
    EXPECT_TRUE(window().isEmpty());
    takeNotices();
    EXPECT_EQ(replaced, 1);
    EXPECT_FALSE(manager->hasMore());
}

// A window that starts after the chat's oldest message does not take in older messages put back,
// and the pages a send reads leave the window alone.
TEST_F(MessageWindowTest, PagesBeyondTheWindowStayOutsideIt) {
    env->messages().releaseAll();
    env->preferences().setInt("chat_message_page_size", 3);
    for (int i = 1; i <= 8; ++i)
        addMessage("c", i % 2 ? "user" : "assistant", QString::number(i),
                   QStringLiteral("2024-05-01T10:00:0%1.000").arg(i));
    auto paged = env->messages().instance("c");
    QCoro::waitFor(paged->refreshMessages());
    ASSERT_EQ(paged->messages().size(), 3u);
    ASSERT_TRUE(paged->hasMore());

    const Json oldest = QCoro::waitFor(paged->readPage(1, jsonText(paged->messages()[0], "id").toLongLong() - 4));
    ASSERT_EQ(oldest.size(), 1u);
    EXPECT_EQ(jsonText(oldest[0], "content"), "1");
    EXPECT_EQ(paged->messages().size(), 3u) << "a page read for a send is not the window";

    QCoro::waitFor(paged->deleteMessage(jsonText(oldest[0], "id")));
    QCoro::waitFor(paged->restoreMessage(oldest[0]));
    EXPECT_EQ(paged->messages().size(), 3u) << "older than the window: it stays in the pages not loaded";

    // Walking back reads every page once, newest first, and stops when asked.
    QStringList seen;
    QCoro::waitFor(paged->walkBackward(
        [&](const Json& page) {
            for (const Json& m : page) seen << jsonText(m, "content");
            return seen.size() < 6;
        },
        3));
    EXPECT_EQ(seen, (QStringList{"6", "7", "8", "3", "4", "5"}));
    const Json after = QCoro::waitFor(paged->messagesAfter(jsonText(paged->messages()[0], "id").toLongLong()));
    EXPECT_EQ(after.size(), 2u);
}
