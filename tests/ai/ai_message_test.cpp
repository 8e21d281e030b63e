/*
 * Reads messages from JSON with fromMap, compares the role, and writes them back with toMap to
 * compare the result as JSON. Content that is missing or not a text must throw AIError, and the
 * debug texts of two enum values are pinned.
 */
#include "ai/ai_message.h"
#include "ai/ai_chat_request.h"
#include "ai/ai_error.h"
#include "support/ai_test_support.h"

using namespace vorel;

TEST(AIMessageTest, MapFormRoundTripsAndUnknownRolesAreAssistant) {
    struct Row {
        const char* map;
        AIMessageRole role;
        // Differs from map where reading normalises: the roles "tool" and "model" and a missing
        // role come back as "assistant", and a null imageUrls disappears while an empty list
        // stays.
        const char* back;
    };
    const Row rows[] = {
        {R"({"role":"system","content":"s"})", AIMessageRole::system, R"({"role":"system","content":"s"})"},
        {R"({"content":"u","role":"user","imageUrls":[]})", AIMessageRole::user,
         R"({"role":"user","content":"u","imageUrls":[]})"},
        {R"({"role":"tool","content":""})", AIMessageRole::assistant, R"({"role":"assistant","content":""})"},
        {R"({"role":"model","content":"x","imageUrls":null})", AIMessageRole::assistant,
         R"({"role":"assistant","content":"x"})"},
        {R"({"content":"x","imageUrls":["data:image/png;base64,AA"]})", AIMessageRole::assistant,
         R"({"role":"assistant","content":"x","imageUrls":["data:image/png;base64,AA"]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.map);
        const AIMessage m = AIMessage::fromMap(Json::parse(row.map));
        EXPECT_EQ(m.role, row.role);
        EXPECT_JSON_EQ(m.toMap(), row.back);
    }
    EXPECT_THROW(AIMessage::fromMap(Json::parse(R"({"role":"user"})")), AIError);
    EXPECT_THROW(AIMessage::fromMap(Json::parse(R"({"role":"user","content":1})")), AIError);
    EXPECT_EQ(aiMessageRoleDebugText(AIMessageRole::user), "AIMessageRole.user");
    EXPECT_EQ(aiApiSpecDebugText(AIApiSpec::coze), "AIApiSpec.coze");
}
