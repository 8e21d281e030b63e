/*
 * Holds the built-in provider list to a fixed table, row by row, and then checks a few single
 * values, so a change to the presets or to their order needs the same change here.
 */
#include "storage/provider_presets.h"

#include <gtest/gtest.h>

using namespace vorel;

TEST(ProviderPresetsTest, TenPresetsInOrderWithTheirKeys) {
    const Json& list = ApiProvider::providers();
    ASSERT_EQ(list.size(), 10u);
    // models is the length of the preset's model list, cn tells whether the preset has an area key
    // at all, whatever its value, and pathEnd is how its base address must end.
    struct Row {
        const char* id;
        const char* spec;
        const char* chatModel;
        size_t models;
        bool cn;
        const char* pathEnd;
    } rows[] = {
        {"gemini", "gemini", "gemini-2.0-flash-exp", 6, false, "/v1beta"},
        {"siliconflow", "openai", "deepseek-ai/DeepSeek-V3", 11, true, "/v1"},
        {"deepseek", "openai", "deepseek-chat", 2, true, "/v1"},
        {"volcengine-deepseek", "openai", "deepseek-v3-241226", 2, true, "/api/v3"},
        {"openai", "openai", "gpt-4o-mini", 4, false, "/v1"},
        {"claude", "claude", "claude-3-5-sonnet-latest", 2, false, "/v1"},
        {"openerouter", "openai", "google/gemini-2.0-flash-001", 15, false, "/api/v1"},
        {"coze", "coze", "botid", 1, true, "/v3/chat"},
        {"ollama", "openai", "qwen2.5", 1, true, ":11434/v1"},
        {"lmstudio", "openai", "qwen2.5-7b-1m", 1, true, ":1234/v1"},
    };
    // Both lists are walked with one index; the size assertion above keeps it within the ten rows.
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& p = list[i];
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(p["id"], row.id);
        EXPECT_EQ(p["apiSpec"], row.spec);
        EXPECT_EQ(p["chatModel"], row.chatModel);
        EXPECT_EQ(p["models"].size(), row.models);
        EXPECT_EQ(p.contains("area"), row.cn);
        const std::string base = p["apiBaseUrl"];
        // The length is compared first because sizes are unsigned: for an address shorter than the
        // ending, the subtraction would wrap round.
        EXPECT_TRUE(base.size() > strlen(row.pathEnd) &&
                    base.compare(base.size() - strlen(row.pathEnd), std::string::npos, row.pathEnd) == 0)
            << base;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(p["keyApplyUrl"]).rfind("https://", 0), 0u);
        EXPECT_FALSE(std::string(p["keyApplyText"]).empty());
    }
    // The interface language at first use is English here.
    EXPECT_EQ(list[1]["name"], "SiliconFlow");
    EXPECT_EQ(list[8]["apiBaseUrl"], "http://<YourComputerIP>:11434/v1");
    EXPECT_EQ(list[4]["speechModelParams"], "voice=alloy");
    // The key is absent, not present with an empty value.
    EXPECT_FALSE(list[7].contains("embeddingModel"));
    EXPECT_EQ(list[1]["speechModelParams"], "voice=FunAudioLLM/CosyVoice2-0.5B:diana");
}
