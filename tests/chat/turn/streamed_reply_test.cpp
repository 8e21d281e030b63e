#include "chat/turn/streamed_reply.h"

#include "core/completer.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <memory>

namespace vorel {

namespace {

// A store whose writes are recorded and end when the test lets them.
struct HeldStore {
    QStringList writes;
    int ended = 0;
    std::shared_ptr<Completer<bool>> gate = std::make_shared<Completer<bool>>();

    StreamedReply::Writer writer() {
        return [this](QString text) -> QCoro::Task<void> {
            writes << text;
            auto open = gate;
            co_await open->future();
            ++ended;
        };
    }
};

void feedDue(StreamedReply& reply, const QString& piece) {
    if (reply.append(piece)) reply.writeNow();
}

}  // namespace

// Pieces due for a write while one runs, or before the period after it is over, are not written
// one by one: the newest due text is written when the period ends. Finishing ends that wait at
// once, with no partial write of its own (the final write follows it).
TEST(StreamedReplyTest, WritesWithinAPeriodCollapseIntoTheNewestDueText) {
    const struct {
        const char* name;
        std::chrono::milliseconds period;
        bool finishInTheWait;
        QStringList writes;
    } cases[] = {
        {"the period ends", std::chrono::milliseconds(50), false, {"abc", "abcdefghi"}},
        // Far longer than any wait of a test: only the finish can end it.
        {"finished in the wait", std::chrono::minutes(10), true, {"abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldStore store;
        auto reply = std::make_shared<StreamedReply>(store.writer(), c.period);
        feedDue(*reply, QStringLiteral("abc"));  // written now; the store holds it
        for (const char* piece : {"def", "ghi", "jk"}) feedDue(*reply, QString::fromLatin1(piece));
        ASSERT_EQ(store.writes, QStringList{QStringLiteral("abc")});
        store.gate->complete(true);
        if (c.finishInTheWait) {
            // The first write ended and the due text waits for the period.
            ASSERT_TRUE(test::waitUntil([&] { return store.ended == 1; }));
            ASSERT_EQ(store.writes.size(), 1);
            ASSERT_TRUE(reply->isWriting());
            bool finished = false;
            [](std::shared_ptr<StreamedReply> r, bool& done) -> QCoro::Task<void> {
                co_await r->finish();
                done = true;
            }(reply, finished);
            ASSERT_TRUE(test::waitUntil([&] { return finished; }));
            ASSERT_TRUE(test::waitForDetachedWork());
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return store.writes.size() == 2 && !reply->isWriting(); }));
        }
        EXPECT_EQ(store.writes, c.writes);
    }
}

}  // namespace vorel
