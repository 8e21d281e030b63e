#include "support/turn_fixture.h"

using namespace vorel;

namespace {
using FixtureTest = test::TurnTest;
}

// The world the turn tests stand on: a stored chat whose messages go through its manager.
TEST_F(FixtureTest, OpensAStoredChatAndStoresItsMessages) {
    openChat();
    const qint64 id = QCoro::waitFor(state().messageManager->addMessage(
        Json{{"role", "user"}, {"content", "hi"}, {"timestamp", "2024-05-01T10:00:01.000"}}));
    EXPECT_GT(id, 0);
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(jsonText(stored[0], "content"), "hi");
    EXPECT_EQ(state().chatId(), "chat1");
}
