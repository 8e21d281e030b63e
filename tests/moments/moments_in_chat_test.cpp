// A chat of a role keeps that role's moments at hand for its prompts.
#include "chat/session/chat_session_registry.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "moments/moments_fixture.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "shell/app_context.h"

using namespace vorel;
using namespace vorel::test;

TEST_F(MomentsTest, AChatsPromptsReadItsRolesNewestMoments) {
    addMoments(QStringLiteral("r1"), 3);
    addChat(QStringLiteral("c1"), role("r1", "Ann"), {});
    const Json record = sync(stores().chats().getChatRecord(QStringLiteral("c1"), false));
    auto session = env->sessions().acquire(record);
    sync(session->start());
    // The world's manager of the chat's role, loading since the chat started.
    auto manager = env->context().moments().managers().instance(QStringLiteral("r1"));
    ASSERT_TRUE(waitUntil([&] { return manager->isInitialized(); }));

    const QString text = sync(session->engine().context().processPromptWithMomentItems(
        QStringLiteral("Lately:\n{{moment_items_2}}"), Json::object()));
    EXPECT_EQ(text,
              "Lately:\n1. moment 0(Published time: 2025-03-09T20:00:00.000)\n"
              "2. moment 1(Published time: 2025-03-09T19:59:00.000)");

    // A chat without a role reads no moments.
    addChat(QStringLiteral("c2"), Json(), {});
    auto plain = env->sessions().acquire(sync(stores().chats().getChatRecord(QStringLiteral("c2"), false)));
    sync(plain->start());
    EXPECT_EQ(sync(plain->engine().context().processPromptWithMomentItems(QStringLiteral("[{{moment_items_2}}]"),
                                                                          Json::object())),
              "[]");
}
