// The application as `vorel` starts it, started and closed again several times in one process:
// nothing of one start (navigator, routes, chat pages, caches) reaches the next.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_page_registry.h"
#include "core/ui/app_navigator.h"
#include "shell/app_context.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "support/app_world.h"

#include <gtest/gtest.h>

namespace vorel::test {
namespace {

TEST(AppWorldTest, EachStartIsAWorldOfItsOwnAndAChatOpensFromItsList) {
    QPointer<AppNavigator> previous;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        AppWorld world;
        ASSERT_TRUE(world.started());
        EXPECT_EQ(world.window().size(), QSize(400, 800));
        EXPECT_EQ(world.navigator(), world.app()->navigator());
        EXPECT_EQ(previous, nullptr) << "the last start's navigator went with its window";
        EXPECT_EQ(world.context().chatPages().count(), 0);
        world.putRole(Json{{"id", "r1"}, {"name", "Ada"}});
        world.useModelServer(QStringLiteral("http://127.0.0.1:9/v1"));
        world.addChat(QStringLiteral("c%1").arg(start), QStringLiteral("Chat %1").arg(start), QStringLiteral("r1"));

        ChatDetailPage* page = world.openChatFromList(QStringLiteral("c%1").arg(start));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(world.context().chatPages().registered(page->chatId()), page);
        EXPECT_EQ(world.navigator()->depth(), 2);
        previous = world.navigator();
    }
    EXPECT_EQ(previous, nullptr);
}

}  // namespace
}  // namespace vorel::test
