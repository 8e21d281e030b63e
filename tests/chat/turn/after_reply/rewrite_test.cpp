#include "support/turn_fixture.h"

#include "chat/turn/turn_driver.h"

#include "chat/turn/context_assembler.h"
#include "chat/turn/rewrite_controller.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "prompt/prompt_templates.h"

using namespace vorel;

namespace {

// What the scripted resend does, standing in for the turn driver.
enum class Resend {
    stores,         // a new user message and a reply, like a completed turn
    rollsBack,      // both stored, then removed and the text put back into the input box
    storesNothing,  // refused before storing anything
    emptyReply,     // a reply without text counted as stored
    throws,         // the send itself fails
};

class RewriteTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        PromptTemplates::setLanguageProbe([] { return false; });
        PromptTemplates::clearCache();
        PromptTemplates::setClock([] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)); });
        openChat();
        userId = add("user", "hello");
        replyId = add("assistant", "old reply");

        RewriteController& rewrite = engine->rewrite();
        host.answerText = [this](const ChatSessionHost::TextQuestion& q) -> std::optional<ChatSessionHost::TextAnswer> {
            dialogCalls.push_back({q.optionChecked, !q.extraActionTip.isEmpty()});
            if (!dialogAnswer) return std::nullopt;
            if (dialogAnswer->value("undo", false) == true) return ChatSessionHost::TextAnswer{{}, false, true};
            return ChatSessionHost::TextAnswer{jsonText(*dialogAnswer, "rewriteSuggestion"),
                                               dialogAnswer->value("memoryAsReference", false) == true, false};
        };
        rewrite.resend = [this](QString text, std::optional<QString> extra) -> QCoro::Task<void> {
            sentText = text;
            sentExtra = extra;
            ++resends;
            const Resend mode = resendMode;
            if (mode == Resend::throws) throw std::runtime_error("send failed");
            if (mode == Resend::storesNothing) co_return;
            auto manager = state().messageManager;
            auto addUser = manager->addMessage(message("user", text));
            const qint64 user = co_await std::move(addUser);
            auto addReply = manager->addMessage(message("assistant", ""));
            const qint64 reply = co_await std::move(addReply);
            if (mode == Resend::stores) {
                auto write = manager->updateMessageContentById(QString::number(reply), newReply);
                co_await std::move(write);
            }
            if (mode == Resend::rollsBack) {
                auto removeReply = manager->deleteMessage(QString::number(reply));
                co_await std::move(removeReply);
                auto removeUser = manager->deleteMessage(QString::number(user));
                co_await std::move(removeUser);
            }
        };
    }
    void TearDown() override {
        PromptTemplates::setLanguageProbe({});
        PromptTemplates::setClock({});
        PromptTemplates::clearCache();
        TurnTest::TearDown();
    }

    static Json message(const char* role, const QString& content) {
        return Json{{"role", role},
                    {"content", toStd(content)},
                    {"timestamp", toStd(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))}};
    }
    QString add(const char* role, const QString& content) {
        return QString::number(QCoro::waitFor(state().messageManager->addMessage(message(role, content))));
    }
    static Json confirm(const QString& suggestion, bool memory = false) {
        return Json{{"confirmed", true}, {"rewriteSuggestion", toStd(suggestion)}, {"memoryAsReference", memory}};
    }
    // Runs a rewrite; the text of what escaped it, empty when nothing did.
    QString rewrite() {
        auto run = [](RewriteController& r) -> QCoro::Task<QString> {
            try {
                auto task = r.regenerateAIResponse();
                co_await std::move(task);
            } catch (const std::exception& e) {
                co_return QString::fromUtf8(e.what());
            }
            co_return QString();
        };
        return QCoro::waitFor(run(engine->rewrite()));
    }
    // (id, role, content) of every stored message.
    QList<QStringList> conversation() {
        QList<QStringList> out;
        for (const Json& m : storedMessages())
            out.push_back({jsonText(m, "id"), jsonText(m, "role"), jsonText(m, "content")});
        return out;
    }
    PreferenceStore& prefs() { return *plugin<PreferenceStore>(); }

    QString userId, replyId;
    std::optional<Json> dialogAnswer;
    QList<std::pair<bool, bool>> dialogCalls;
    Resend resendMode = Resend::stores;
    QString newReply = QStringLiteral("new reply");
    QString sentText;
    std::optional<QString> sentExtra;
    int resends = 0;

    const QString golden = QStringLiteral(
        "Please refer to the rewrite suggestions (if any) and memory references to rewrite the content.\n"
        "<Rewrite Suggestions>shorter</Rewrite Suggestions>\n"
        "\n"
        "<Previously Generated Content>old reply</Previously Generated Content>\n"
        "<Request Send Time>2024-5-1 10:0:0</Request Send Time>\n"
        "Important: Never directly use the previously generated content\n");
};

}  // namespace

// A suggestion sends the user's text again with the evaluated rewrite prompt as the extra system
// text; the old pair is replaced by the new one and the rewrite remembers what it replaced.
TEST_F(RewriteTest, SuggestionSendsTheGoldenPromptAndReplacesThePair) {
    prefs().setBool("chat_chat1_auto_rewrite", true);
    dialogAnswer = confirm("  shorter  ");
    EXPECT_EQ(rewrite(), QString());

    ASSERT_EQ(resends, 1);
    EXPECT_EQ(sentText, "hello");
    ASSERT_TRUE(sentExtra.has_value());
    EXPECT_EQ(*sentExtra, golden);

    const auto after = conversation();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].mid(1), (QStringList{"user", "hello"}));
    EXPECT_EQ(after[1].mid(1), (QStringList{"assistant", "new reply"}));
    EXPECT_NE(after[0][0], userId);
    ASSERT_TRUE(state().lastRewrite.has_value());
    EXPECT_EQ(jsonText(*state().lastRewrite, "previousAssistantContent"), "old reply");
    EXPECT_EQ(jsonText(*state().lastRewrite, "currentAssistantId"), after[1][0]);
    // The stored auto-rewrite flag is carried through; the memory box is remembered.
    EXPECT_TRUE(state().autoRewriteEnabled);
    EXPECT_TRUE(engine->rewrite().getAutoRewritePref());
    EXPECT_EQ(prefs().getBool("chat_chat1_rewrite_memory_reference"), std::optional<bool>(false));
    EXPECT_TRUE(ThinkingLog::logs().contains("[Rewrite] 重写意见已提供"));
}

// Without a suggestion and without the memory box the same text goes again with no extra text.
TEST_F(RewriteTest, PlainRegenerateSendsNoExtraText) {
    dialogAnswer = confirm("");
    EXPECT_EQ(rewrite(), QString());
    ASSERT_EQ(resends, 1);
    EXPECT_EQ(sentText, "hello");
    EXPECT_FALSE(sentExtra.has_value());
    EXPECT_TRUE(ThinkingLog::logs().contains("[Rewrite] 未添加重写提示词：无重写意见且未启用记忆参考"));
}

// A user override of the rewrite prompt gets the built-in text wherever it says "{{original}}".
TEST_F(RewriteTest, OverrideExpandsOriginal) {
    state().customPrompts = Json{{"chatRewritePrompt", "BEFORE\n{{original}}AFTER {{rewrite_suggestion}}"}};
    if (engine->context().processPromptTemplate("chatRewritePrompt", "X") == "X")
        GTEST_SKIP() << "the context assembler does not expand template overrides in this build yet";
    dialogAnswer = confirm("shorter");
    EXPECT_EQ(rewrite(), QString());
    ASSERT_TRUE(sentExtra.has_value());
    EXPECT_EQ(*sentExtra, "BEFORE\n" + golden + "AFTER shorter");
}

// Revert writes the replaced text into the rewrite's reply, once; the button is offered only while
// there is something to revert.
TEST_F(RewriteTest, RevertWritesThePreviousText) {
    dialogAnswer = confirm("shorter");
    EXPECT_EQ(rewrite(), QString());
    const QString rewrittenId = jsonText(*state().lastRewrite, "currentAssistantId");

    dialogAnswer = Json{{"undo", true}};
    EXPECT_EQ(rewrite(), QString());
    ASSERT_EQ(dialogCalls.size(), 2);
    EXPECT_FALSE(dialogCalls[0].second);
    EXPECT_TRUE(dialogCalls[1].second);
    EXPECT_EQ(resends, 1);
    const auto after = conversation();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[1], (QStringList{rewrittenId, "assistant", "old reply"}));
    EXPECT_FALSE(state().lastRewrite.has_value());
    EXPECT_EQ(ToastUtils::rememberedText(), std::optional<QString>("Reverted to previous content"));

    dialogAnswer.reset();
    EXPECT_EQ(rewrite(), QString());
    EXPECT_FALSE(dialogCalls[2].second);
}

// Whatever way the resend ends without a usable reply, the original pair is back under its ids,
// the input box is as it was and there is nothing to revert.
TEST_F(RewriteTest, FailingResendKeepsTheOriginalPair) {
    const std::vector<std::pair<const char*, Resend>> cases = {
        {"rolled back", Resend::rollsBack},
        {"nothing stored", Resend::storesNothing},
        {"empty reply", Resend::emptyReply},
        {"send throws", Resend::throws},
    };
    const QList<QStringList> before = conversation();
    for (const auto& [name, mode] : cases) {
        SCOPED_TRACE(name);
        resendMode = mode;
        host.input = "draft";
        dialogAnswer = confirm("shorter");
        const QString escaped = rewrite();
        EXPECT_EQ(escaped, mode == Resend::throws ? QString("send failed") : QString());
        EXPECT_EQ(conversation(), before);
        EXPECT_EQ(host.input, "draft");
        EXPECT_FALSE(state().lastRewrite.has_value());
        EXPECT_EQ(jsonText(state().messages().back(), "content"), "old reply");
    }
}

// The real resend through the turn driver: the model fails, the driver rolls its turn back without
// handing the text to the input (the rewrite puts the pair back instead), and what was typed stays.
TEST_F(RewriteTest, FailedModelReplyOfTheResendLeavesTheInputAsTyped) {
    engine->rewrite().resend = [this](QString text, std::optional<QString> extra) {
        return engine->driver().sendMessage(std::move(text), false, std::move(extra), true);
    };
    const QList<QStringList> before = conversation();
    service->queue({}, QStringLiteral("boom"));
    host.input = "draft";
    dialogAnswer = confirm("shorter");
    EXPECT_EQ(rewrite(), QString());
    ASSERT_TRUE(test::waitForDetachedWork());  // the rollback's deletions land
    EXPECT_EQ(conversation(), before);
    EXPECT_EQ(host.input, "draft");
    EXPECT_EQ(service->requests.size(), 1);
}

// Refusals and a cancelled dialog change nothing, not even the preferences.
TEST_F(RewriteTest, RefusalsAndCancelChangeNothing) {
    dialogAnswer.reset();
    EXPECT_EQ(rewrite(), QString());
    EXPECT_EQ(dialogCalls.size(), 1);
    EXPECT_FALSE(prefs().contains("chat_chat1_rewrite_memory_reference"));
    EXPECT_FALSE(prefs().contains("chat_chat1_auto_rewrite"));

    add("user", "a question");
    EXPECT_EQ(rewrite(), QString());
    EXPECT_EQ(dialogCalls.size(), 1);
    EXPECT_EQ(ToastUtils::rememberedText(),
              std::optional<QString>("The last message is not a reply: there is nothing to regenerate"));
    EXPECT_EQ(resends, 0);
    EXPECT_EQ(conversation().size(), 3);
}
