/*
 * Checks the text side of a group turn: which roles a message mentions, how speaker labels are cut
 * from replies, and which messages are sent to the model for one role. The context tests start
 * from a shared set of inputs, change a few fields and compare the built list. That list runs from
 * the time through the prompts and the history to a closing cue for the answering role. Prompts
 * without content are left out, so the position of the later entries depends on the inputs.
 */
#include "chat/group/group_context_builder.h"
#include "chat/group/group_turn_text.h"
#include "support/ai_test_support.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

const Json kRoles = Json::parse(R"([{"name": "Anna"}, {"name": "Bob"}, {"name": "Cleo"}])");

TEST(GroupTurnText, MentionsPickRoomRolesInOrderOfFirstMention) {
    // Each row pairs a message with the role names expected from it. Names come in the order of
    // their first mention, and a repeated mention adds nothing.
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"@Anna hello @Bob", {"Anna", "Bob"}},
        {"@Bob @Anna @Bob", {"Bob", "Anna"}},
        {"@Anna, hello", {}},                       // the comma belongs to the word
        {"@anna hi", {}},                           // names compare case-sensitively
        {"hi@Anna", {"Anna"}},                      // glued to the word before, at the end
        {"@Anna\u3000hello @Cleo\nbye", {"Anna", "Cleo"}},  // an ideographic space ends a name
        {"@Dora hi @Bob", {"Bob"}},                 // no such role
        {"@ @Anna", {"Anna"}},
        {"no mention", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GroupTurnText::findMentionedRoles(QString::fromUtf8(c.text), kRoles), c.expected) << c.text;
    // A null role list matches no one, even when the text holds a mention.
    EXPECT_TRUE(GroupTurnText::findMentionedRoles(QStringLiteral("@Anna"), Json()).isEmpty());
}

TEST(GroupTurnText, SpeakerLabelsAreRemovedWherever) {
    // A label goes together with an ASCII colon and the spaces after it. That is why "Hi 【Bob】
    // there" ends up with one space between the words and not two.
    const struct {
        const char* reply;
        const char* expected;
    } cases[] = {
        {"【Anna】: Hello", "Hello"},
        {"【Anna】：Hello", "：Hello"},  // a full-width colon stays
        {"【Anna（assistant）】:Hi 【Bob】 there", "Hi there"},
        {"plain", "plain"},
        {"【open\nlabel】 stays", "【open\nlabel】 stays"},  // a label never spans lines
    };
    for (const auto& c : cases)
        EXPECT_EQ(GroupTurnText::filterRolePrefix(QString::fromUtf8(c.reply)), QString::fromUtf8(c.expected)) << c.reply;
}

// The messages cover the cases the history has to sort out: a system entry, a reply of nothing but
// thoughts and the empty placeholder are dropped, while a user message with its own user_mask
// keeps that name even though the record's mask is now Max.
GroupContextBuilder::Inputs baseInputs(bool chinese) {
    GroupContextBuilder::Inputs in;
    in.role = Json::parse(R"({"name": "Anna", "personality": "cheerful"})");
    in.roles = Json::parse(R"([{"name": "Anna", "desp": "a painter"}, {"name": "Bob", "desp": "a cook"}])");
    in.record = Json::parse(R"({"system_prompt": "Stay {{char}} with {{user}}", "mask": {"name": "Max"}})");
    in.messages = Json::parse(R"([
        {"id": "1", "role": "user", "content": "hi all"},
        {"id": "2", "role": "system", "content": "not history"},
        {"id": "3", "role": "assistant", "sender": "Bob", "content": "Hello there"},
        {"id": "4", "role": "assistant", "sender": "Bob", "content": "<think>only thoughts</think>"},
        {"id": "5", "role": "user", "user_mask": "Old", "content": "and you?"},
        {"id": "6", "role": "assistant", "sender": "Anna", "content": ""}
    ])");
    in.customPrompts = Json::parse(
        R"({"groupChatSystem": "You are {{char}} with {{user}} at {{hour}}:{{minute}}.\n{{roles_info}}",
            "personalityPrompt": "{{char}} is {{personality}}"})");
    in.userName = QStringLiteral("Max");
    // A fixed time with one-digit parts shows the difference in padding: the time line reads
    // 08:05, while the {{hour}} and {{minute}} placeholders give 8:5.
    in.now = QDateTime(QDate(2025, 3, 9), QTime(8, 5));
    in.chinese = chinese;
    return in;
}

TEST(GroupContextBuilder, GoldenContextInBothLanguages) {
    EXPECT_JSON_EQ(GroupContextBuilder::build(baseInputs(false)), R"([
        {"role": "system", "content": "Current time: 2025/03/09 08:05"},
        {"role": "system", "content": "You are Anna with Max at 8:5.\nAnna:a painter\n===\nBob:a cook"},
        {"role": "system", "content": "Anna is cheerful"},
        {"role": "system", "content": "Stay Anna with Max"},
        {"role": "system", "content": "Role chat history: 【Max（user）】: hi all\n\n【Bob（assistant）】: Hello there\n\n【Old（user）】: and you?"},
        {"role": "user", "content": "【Anna】: "}
    ])");

    GroupContextBuilder::Inputs zh = baseInputs(true);
    // Without a mask the user is labelled with the general word for a user. userName is still Max
    // here, so that label does not come from it.
    zh.record.erase("mask");
    zh.role.erase("personality");
    zh.record["system_prompt"] = "";
    const Json out = GroupContextBuilder::build(zh);
    // Two of the six entries drop out, which moves the history from index 4 to index 2 and the cue
    // to index 3.
    ASSERT_EQ(out.size(), 4u);  // no personality, no chat prompt
    EXPECT_EQ(jsonText(out[0], "content"), QStringLiteral("当前时间: 2025年03月09日08点"));
    EXPECT_EQ(jsonText(out[2], "content"),
              QStringLiteral("角色们的聊天历史: 【用户（user）】: hi all\n\n【Bob（assistant）】: Hello there\n\n"
                             "【Old（user）】: and you?"));
    EXPECT_EQ(jsonText(out[3], "content"), QStringLiteral("【Anna】: "));
}

TEST(GroupContextBuilder, BuiltInTemplatesUnlessOverriddenEvenByEmptyText) {
    GroupContextBuilder::Inputs in = baseInputs(false);
    in.customPrompts = Json::object();
    const Json builtIn = GroupContextBuilder::build(in);
    EXPECT_TRUE(jsonText(builtIn[1], "content").contains(QStringLiteral("Anna:a painter\n===\nBob:a cook")));
    // No placeholder may remain in the text once the built-in template has been filled in.
    EXPECT_FALSE(jsonText(builtIn[1], "content").contains(QStringLiteral("{{")));

    // A key that is present wins even when its text is empty. Only a missing key brings the
    // built-in template back.
    in.customPrompts = Json{{"groupChatSystem", ""}};
    EXPECT_EQ(jsonText(GroupContextBuilder::build(in)[1], "content"), QString());
}

// A conversation of `n` alternating messages ending with the answering role's empty placeholder.
Json conversation(int n) {
    Json out = Json::array();
    for (int i = 0; i < n - 1; ++i)
        out.push_back(i % 2 == 0 ? Json{{"role", "user"}, {"content", "u" + std::to_string(i)}}
                                 : Json{{"role", "assistant"}, {"sender", "Bob"}, {"content", "a" + std::to_string(i)}});
    out.push_back(Json{{"role", "assistant"}, {"sender", "Anna"}, {"content", ""}});
    return out;
}

TEST(GroupContextBuilder, HistoryWindowAndBudgetKeepTheNewest) {
    GroupContextBuilder::Inputs in = baseInputs(false);
    in.messages = conversation(30);
    in.historyCount = 20;
    Json out = GroupContextBuilder::build(in);
    const QString history = jsonText(out[4], "content");
    // The window of 20 includes the empty placeholder, which leaves 19 lines, u10 to u28. Each
    // line has exactly one opening bracket, so counting brackets counts lines.
    EXPECT_EQ(history.count(QStringLiteral("【")), 19);
    EXPECT_TRUE(history.endsWith(QStringLiteral(": u28")));
    EXPECT_TRUE(history.contains(QStringLiteral(": u10\n")));
    EXPECT_FALSE(history.contains(QStringLiteral(": a9\n")));

    // A window of 0 or 1 holds at most the placeholder. With no history there is no cue either,
    // and just the four system entries remain.
    for (int count : {0, 1}) {
        in.historyCount = count;
        out = GroupContextBuilder::build(in);
        ASSERT_EQ(out.size(), 4u) << count;
        for (const Json& e : out) EXPECT_EQ(jsonText(e, "role"), QStringLiteral("system")) << count;
    }

    // Lines of 20 and 15 units against a budget of 30: the newer one is sent.
    in.historyCount = 20;
    in.maxTokens = 30;
    // Removing the mask makes the label "User", and the line lengths depend on it: 14 characters
    // of label and separator, plus 6 or 1 of content. Together the lines take 35, over the budget
    // of 30.
    in.record.erase("mask");
    in.messages = Json::parse(R"([{"role": "user", "content": "aaaaaa"}, {"role": "user", "content": "b"}])");
    out = GroupContextBuilder::build(in);
    EXPECT_EQ(jsonText(out[4], "content"), QStringLiteral("Role chat history: 【User（user）】: b"));
    // The newest line alone exceeds the budget: no history and no cue.
    in.maxTokens = 10;
    EXPECT_EQ(GroupContextBuilder::build(in).size(), 4u);
}

}  // namespace
