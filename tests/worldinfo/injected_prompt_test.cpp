// The injected prompt record: legacy labels, the chips' cycles and the editor's key order.
#include "worldinfo/injected_prompt.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

using Table = InjectedPrompt::Table;

TEST(InjectedPromptTest, EachMigrationTableRewritesItsOwnHistoryLabelOnly) {
    struct Case {
        const char* name;
        const char* stored;
        Table table;
        const char* expected;
    };
    // The tables differ in the history label they know: Library turns 聊天记录 into chat_history,
    // Manager does so for 聊天历史. Each leaves the other's label as it stands, so passing the wrong
    // table changes nothing and raises no error.
    const Case cases[] = {
        {"library: manual and chat record", R"({"id":"1","enableStatus":"手动启用","position":"聊天记录","x":1})",
         Table::Library, R"({"id":"1","enableStatus":"manual","position":"chat_history","x":1})"},
        {"library leaves the manager's label", R"({"position":"聊天历史"})", Table::Library,
         R"({"position":"聊天历史"})"},
        {"manager: chat history", R"({"position":"聊天历史","enableStatus":"停用"})", Table::Manager,
         R"({"position":"chat_history","enableStatus":"disabled"})"},
        {"manager leaves the library's label", R"({"position":"聊天记录"})", Table::Manager,
         R"({"position":"聊天记录"})"},
        {"global and relative", R"({"enableStatus":"全局启用","position":"相对"})", Table::Library,
         R"({"enableStatus":"global","position":"relative"})"},
        {"absolute", R"({"position":"绝对"})", Table::Manager, R"({"position":"absolute"})"},
        {"absent stays absent, null stays null", R"({"name":"n","position":null})", Table::Library,
         R"({"name":"n","position":null})"},
        {"other values stay", R"({"enableStatus":"sometimes","position":3})", Table::Library,
         R"({"enableStatus":"sometimes","position":3})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json stored = Json::parse(c.stored);
        const Json migrated = InjectedPrompt::migrate(stored, c.table);
        // Comparing the dumped text also checks key order, extra keys such as "x" and the
        // difference between null and absent. The expected text is parsed first so that its
        // spacing does not matter.
        EXPECT_EQ(migrated.dump(), Json::parse(c.expected).dump());
        // This has to be false for the rows that come back as they were, such as the null position
        // and the number 3.
        EXPECT_EQ(InjectedPrompt::migrationChanged(stored, migrated), stored != migrated);
    }
}

TEST(InjectedPromptTest, StatusAndRoleChipsCycle) {
    // absent → manual → disabled → global; anything unknown goes to global.
    EXPECT_EQ(InjectedPrompt::nextStatus(QString()), QStringLiteral("manual"));
    // From here the cycle closes: global leads back to manual, so clicking never returns a prompt
    // to having no status.
    EXPECT_EQ(InjectedPrompt::nextStatus(QStringLiteral("manual")), QStringLiteral("disabled"));
    EXPECT_EQ(InjectedPrompt::nextStatus(QStringLiteral("disabled")), QStringLiteral("global"));
    EXPECT_EQ(InjectedPrompt::nextStatus(QStringLiteral("global")), QStringLiteral("manual"));
    // An old label counts as unknown. Unless it is migrated first, "手动启用" jumps to global instead
    // of going on to disabled as "manual" does.
    EXPECT_EQ(InjectedPrompt::nextStatus(QStringLiteral("手动启用")), QStringLiteral("global"));
    // A missing role reads as system, so its next step is user; the round is system, user,
    // assistant.
    EXPECT_EQ(InjectedPrompt::nextRole(QString()), QStringLiteral("user"));
    EXPECT_EQ(InjectedPrompt::nextRole(QStringLiteral("user")), QStringLiteral("assistant"));
    EXPECT_EQ(InjectedPrompt::nextRole(QStringLiteral("assistant")), QStringLiteral("system"));
    EXPECT_EQ(InjectedPrompt::nextRole(QStringLiteral("narrator")), QStringLiteral("system"));
}

TEST(InjectedPromptTest, ReadsFallBackAndTheEditorWritesItsKeyOrder) {
    const Json bare = Json::parse(R"({"id":42,"depth":3.9})");
    // A numeric id is read as its text, so 42 and "42" are the same id.
    EXPECT_EQ(InjectedPrompt::idOf(bare), QStringLiteral("42"));
    // Missing status reads as global, which agrees with the cycle above, where both absent and
    // global lead to manual.
    EXPECT_EQ(InjectedPrompt::statusOf(bare), QStringLiteral("global"));
    EXPECT_EQ(InjectedPrompt::roleOf(bare), QStringLiteral("system"));
    EXPECT_EQ(InjectedPrompt::positionOf(bare), QStringLiteral("relative"));
    // The fraction is cut, not rounded: 3.9 gives 3.
    EXPECT_EQ(InjectedPrompt::depthOf(bare), 3);
    // Text is not converted even when it looks like a number; the fallback passed by the caller is
    // used, here 7 and not 4.
    EXPECT_EQ(InjectedPrompt::depthOf(Json::parse(R"({"depth":"4"})"), 7), 7);

    InjectedPrompt::Fields fields;
    fields.name = QStringLiteral("n");
    fields.content = QStringLiteral("c");
    fields.role = QStringLiteral("user");
    fields.position = QStringLiteral("chat_history");
    fields.depth = 5;
    fields.enableStatus = QStringLiteral("manual");
    // With no id set the key is left out altogether, while the empty group is still written as "".
    EXPECT_EQ(
        InjectedPrompt::fromFields(fields).dump(),
        R"({"name":"n","content":"c","role":"user","position":"chat_history","depth":5,"enableStatus":"manual","group":""})");
    // Once set, the id becomes the first key, ahead of name.
    fields.id = QStringLiteral("7");
    EXPECT_EQ(InjectedPrompt::fromFields(fields).begin().key(), "id");
}

}  // namespace
