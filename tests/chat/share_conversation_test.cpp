/*
 * Checks how a chat becomes shareable text: which name a message appears under, which messages are
 * kept, and how title, entries and footer join up. The tests pass JSON messages straight to static
 * functions, so they open no chat. Language and localized texts live in shared service instances,
 * which the fixture resets after each test so that a switch to Chinese ends with the test that
 * made it.
 */
#include "chat/share_conversation.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "support/test_env.h"

namespace vorel::test {
namespace {

// English by default; the names and texts of a share depend on the language only where stated.
class ShareConversationTest : public AppTest {
protected:
    void TearDown() override {
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        AppTest::TearDown();
    }
    // The locale is set before the texts are initialized, and both calls are waited for, so a test
    // can compare localized names straight away.
    static void useChinese() {
        QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("zh")));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }
};

TEST_F(ShareConversationTest, EachMessageGoesUnderItsSendersName) {
    // Only the system case without a role name depends on the language; R and M come back exactly
    // as passed in.
    useChinese();
    struct Case {
        const char* name;
        Json message;
        const char* shown;
    };
    const Case cases[] = {
        {"user with a mask of the message", {{"role", "user"}, {"user_mask", "Lin"}}, "Lin"},
        {"user without one", {{"role", "user"}, {"user_mask", ""}}, "M"},
        {"group reply's sender", {{"role", "assistant"}, {"sender", "Bo"}, {"role_name", "X"}}, "Bo"},
        {"sender AI is no name", {{"role", "assistant"}, {"sender", "AI"}, {"role_name", "Kai"}}, "Kai"},
        {"empty sender", {{"role", "assistant"}, {"sender", ""}}, "R"},
        {"system", {{"role", "system"}}, "系统"},
        {"system with a role name", {{"role", "system"}, {"role_name", "GM"}}, "GM"},
        {"no role at all", Json::object(), "R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShareConversation::nameOf(c.message, QStringLiteral("R"), QStringLiteral("M")), c.shown);
    }
}

TEST_F(ShareConversationTest, PreparedMessagesLeaveOutContinueRequestsAndNameTheRole) {
    const Json messages = Json::array({{{"id", "1"}, {"role", "user"}, {"content", "hi"}},
                                       {{"id", "2"}, {"role", "user"}, {"content", "  <Continue the Chat/>\n"}},
                                       {{"id", "3"}, {"role", "assistant"}, {"content", "a"}, {"sender", "AI"}},
                                       {{"id", "4"}, {"role", "assistant"}, {"content", "b"}, {"sender", "Bo"}},
                                       {{"id", "5"}, {"role", "system"}, {"content", "c"}}});
    // Id 2 is dropped although spaces and a line break surround its marker, so the indexes shift:
    // prepared[1] is id 3, prepared[2] is id 4 and prepared[3] is the system message.
    const Json prepared = ShareConversation::prepare(messages, QStringLiteral("Rex"));
    ASSERT_EQ(prepared.size(), 4u);
    EXPECT_EQ(jsonText(prepared[1], "sender"), "Rex");
    EXPECT_EQ(jsonText(prepared[2], "sender"), "Bo");
    EXPECT_FALSE(prepared[3].contains("sender"));
    EXPECT_EQ(jsonText(messages[2], "sender"), "AI") << "copies: the messages given stay as they were";
}

TEST_F(ShareConversationTest, TheTextIsTitleEntriesAndFooter) {
    const Json messages = Json::array({{{"role", "user"}, {"content", "Hi"}},
                                       {{"role", "user"}, {"content", "<Continue the Chat/>"}},
                                       {{"role", "assistant"}, {"content", "**Yo**"}}});
    const QString text = ShareConversation::text(messages, QStringLiteral("R"), QStringLiteral("M"));
    // The continue request leaves no entry, the first entry follows the title on the same line,
    // and the reply's Markdown stays as written.
    EXPECT_EQ(text, QStringLiteral("In VOrel and R conversation【M】: Hi\n\n【R】: **Yo**\n\n") +
                        ShareConversation::footer());
    EXPECT_TRUE(ShareConversation::footer().startsWith(QStringLiteral("\n\n—— Share from VOrel(https://")));
    EXPECT_FALSE(ShareConversation::footer().endsWith(QLatin1Char('\n')));
}

}  // namespace
}  // namespace vorel::test
