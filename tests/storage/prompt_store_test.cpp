// Injected prompts and prompt overrides.
#include "storage/stores/prompt_store.h"

#include "support/storage_test_support.h"

using namespace vorel;

namespace {

class PromptStoreTest : public test::StoreTest {};

}  // namespace

TEST_F(PromptStoreTest, InjectedPromptsGetUniqueClockIds) {
    PromptStore& s = stores().prompts();
    // An id brought along by the caller is replaced by a new one; the second prompt has none and
    // is given one too.
    ASSERT_TRUE(s.addInjectedPrompt(Json::parse(R"({"id":"mine","name":"p1"})")));
    ASSERT_TRUE(s.addInjectedPrompt(Json::parse(R"({"name":"p2"})")));
    const Json list = s.getInjectedPrompts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0]["id"], "mine");
    EXPECT_NE(list[0]["id"], list[1]["id"]) << "two prompts added in one millisecond";
    // An update never adds: an unknown id gives false and leaves the list as it was.
    EXPECT_FALSE(s.updateInjectedPrompt(Json::parse(R"({"id":"nobody","name":"x"})")));
    EXPECT_EQ(s.getInjectedPrompts(), list);
    Json changed = list[1];
    changed["name"] = "p2b";
    EXPECT_TRUE(s.updateInjectedPrompt(changed));
    EXPECT_TRUE(s.deleteInjectedPrompt(toQ(list[0]["id"].get<std::string>())));
    // Only the edited second prompt is left, compared as text.
    EXPECT_EQ(s.getInjectedPrompts().dump(), Json::array({changed}).dump());
}
