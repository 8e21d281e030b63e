#include "support/turn_fixture.h"

#include "chat/turn/suggested_replies.h"
#include "prompt/prompt_templates.h"

using namespace vorel;

namespace {

class SuggestionsTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        PromptTemplates::setLanguageProbe([] { return false; });
        PromptTemplates::clearCache();
    }
    void TearDown() override {
        PromptTemplates::setLanguageProbe({});
        PromptTemplates::clearCache();
        TurnTest::TearDown();
    }
    // The open chat's conversation: `count` stored messages "m1".."mN", alternating user and
    // assistant, in the session's window.
    void setConversation(int count) {
        QCoro::waitFor(state().messageManager->clearMessages());
        for (int i = 1; i <= count; ++i)
            QCoro::waitFor(state().messageManager->addMessage(
                Json{{"role", i % 2 ? "user" : "assistant"}, {"content", toStd(QStringLiteral("m%1").arg(i))}}));
    }
    void run() { QCoro::waitFor(engine->suggestions().generateSuggestedReplies()); }
};

struct SuggestionCase {
    const char* name;
    bool stream;
    QStringList pieces;
    QString error;
    QStringList filled;  // expected slots
    bool shown;          // the row stays shown
    QString toast;       // expected remembered toast, empty: none
};

}  // namespace

// The slots take the first two non-blank lines of the answer, streamed or whole; an empty answer or
// a real stream error hides the row with a toast, provider noise does not.
TEST_F(SuggestionsTest, AnswersFillTheTwoSlots) {
    const QString failed = QStringLiteral("Generating reply suggestions failed");
    const std::vector<SuggestionCase> cases = {
        {"streamed lines", true, {"A\n", "\nB", "\nC"}, {}, {"A", "B"}, true, {}},
        {"whole answer", false, {"A\n\nB\nC"}, {}, {"A", "B"}, true, {}},
        {"one line leaves slot two busy", true, {"Only one"}, {}, {"Only one", ""}, true, {}},
        {"thinking removed", true, {"<think>x\ny", "</think>A\n  \nB"}, {}, {"A", "B"}, true, {}},
        {"lines are not trimmed", false, {" A \nB"}, {}, {" A ", "B"}, true, {}},
        {"ignored provider noise", true, {"A\n", "B"}, "{role: model}", {"A", "B"}, true, {}},
        {"empty streamed answer", true, {}, {}, {"", ""}, false, failed},
        {"empty whole answer", false, {}, {}, {"", ""}, false, failed},
        {"stream error", true, {"A\n"}, "boom", {"A", ""}, false, failed},
        {"request error", false, {}, "boom", {"", ""}, false, failed + ": boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openChat(Json{{"stream_enabled", c.stream}});
        setConversation(2);
        ToastUtils::clearSnackBars();
        service->queue(c.pieces, c.error);
        run();
        EXPECT_EQ(state().suggestedReplies, c.filled);
        EXPECT_EQ(state().showSuggestions, c.shown);
        EXPECT_FALSE(state().isGeneratingSuggestions);
        EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()), c.toast);
    }
}

// The instruction quotes only the last six messages with the chat's names, after the context, and
// the closing user message asks for two lines; nothing is stored.
TEST_F(SuggestionsTest, RequestCarriesContextInstructionAndAsk) {
    openChat(Json{{"stream_enabled", false}, {"api", {{"chatModel", "m-suggest"}}}});
    setConversation(8);
    state().enableTemperature = true;
    state().temperature = 0.7;
    service->queue({"A\nB"});
    run();
    ASSERT_EQ(service->requests.size(), 1);
    const AIChatRequest& request = service->requests.front();
    EXPECT_EQ(request.model, "m-suggest");
    ASSERT_TRUE(request.temperature.has_value());
    EXPECT_DOUBLE_EQ(*request.temperature, 0.7);
    ASSERT_GE(request.messages.size(), 2);
    const AIMessage& instruction = request.messages[request.messages.size() - 2];
    EXPECT_EQ(instruction.role, AIMessageRole::system);
    EXPECT_TRUE(
        instruction.content.contains("User: m3\nAssistant: m4\nUser: m5\nAssistant: m6\nUser: m7\nAssistant: m8\n"));
    EXPECT_FALSE(instruction.content.contains("m2\n"));
    const AIMessage& ask = request.messages.back();
    EXPECT_EQ(ask.role, AIMessageRole::user);
    EXPECT_EQ(ask.content, "Please generate two reply suggestions, separated by a newline character (\n):");
    EXPECT_EQ(storedMessages().size(), 8u) << "the suggestions store nothing";
}

// A second request while one runs does nothing; the slots keep filling as the first streams.
TEST_F(SuggestionsTest, SecondRequestWhileGeneratingIsIgnored) {
    openChat();
    setConversation(2);
    service->replies.push_back({{"First\n", "Second"}, {}, true});
    auto first = engine->suggestions().generateSuggestedReplies();
    ASSERT_TRUE(test::waitUntil([&] { return state().suggestedReplies.value(1) == "Second"; }));
    EXPECT_TRUE(state().isGeneratingSuggestions);
    QCoro::waitFor(engine->suggestions().generateSuggestedReplies());
    EXPECT_EQ(service->requests.size(), 1);
    service->release();
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(state().isGeneratingSuggestions);
    EXPECT_EQ(state().suggestedReplies, (QStringList{"First", "Second"}));
}
