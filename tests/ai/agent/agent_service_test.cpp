/*
 * Covers the steps around the agent's loop: splitting a chat request into prompt, attachments and
 * history, turning a config into a provider, joining MCP tools to the caller's, and cutting a tool
 * schema down for Gemini. The request, provider and schema tests call static functions directly.
 * The others build a whole AgentService, and one of them points it at a loopback server only to
 * show that nothing was sent. Small helpers reduce histories and tool lists to strings, so a
 * mismatch is easy to read.
 */
#include "support/agent_wire.h"

#include "ai/agent/agent_provider.h"
#include "ai/agent/agent_service.h"
#include "ai/agent/custom_provider_factory.h"
#include "ai/agent/gemini_agent_model.h"
#include "ai/mcp_tool_source.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class AgentServiceTest : public test::AppTest {};

AIMessage message(AIMessageRole role, const QString& text, std::optional<QStringList> pictures = std::nullopt) {
    return AIMessage{role, text, std::move(pictures)};
}

// Writes a history as kind and text, such as "S:S,U:U". A kind that is neither system nor user
// comes out as A.
QString kinds(const AgentConversation& history) {
    QStringList out;
    for (const AgentMessage& m : history) {
        const char* kind = m.kind == AgentMessage::Kind::system ? "S" : m.kind == AgentMessage::Kind::user ? "U" : "A";
        out << QString::fromLatin1(kind) + QLatin1Char(':') + m.text;
    }
    return out.join(QLatin1Char(','));
}

AgentTool named(const QString& name) {
    AgentTool t;
    t.name = name;
    t.handler = [](Json) -> QCoro::Task<Json> { return []() -> QCoro::Task<Json> { co_return Json::object(); }(); };
    return t;
}

// An MCP source that can be made to fail between two builds. The flag is passed by value into the
// inner coroutine and the throw happens there, so the failure reaches whoever awaits the task, not
// the code that calls getActiveTools.
struct FakeMcp : McpToolSource {
    bool fail = false;
    int calls = 0;
    QCoro::Task<AgentToolList> getActiveTools() override {
        ++calls;
        return [](bool failing) -> QCoro::Task<AgentToolList> {
            if (failing) throw std::runtime_error("server unreachable");
            co_return AgentToolList{named(QStringLiteral("mcp_search"))};
        }(fail);
    }
};

QStringList toolNames(const AgentService& service) {
    QStringList out;
    for (const AgentTool& t : service.tools()) out << t.name;
    return out;
}

}  // namespace

TEST_F(AgentServiceTest, ARequestBecomesPromptAttachmentsAndHistory) {
    // The bytes are not a real picture; decoding only has to give them back unchanged.
    const QString png =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("PNGDATA").toBase64());
    struct Row {
        const char* name;
        QList<AIMessage> messages;
        QString prompt;
        int attachments;
        QString history;
    };
    // The last message gives the prompt. A user message then leaves the history, so S then U
    // becomes prompt U with history S:S, while an assistant message stays in it, so U then A
    // becomes prompt A with history U:U,A:A.
    const Row rows[] = {
        {"system then user", {message(AIMessageRole::system, "S"), message(AIMessageRole::user, "U")}, "U", 0, "S:S"},
        {"the assistant spoke last",
         {message(AIMessageRole::user, "U"), message(AIMessageRole::assistant, "A")},
         "A",
         0,
         "U:U,A:A"},
        {"an empty user message leaves the history", {message(AIMessageRole::user, "")}, "", 0, ""},
        {"an empty list", {}, "", 0, ""},
        {"a data picture is attached", {message(AIMessageRole::user, "", QStringList{png})}, "", 1, ""},
        {"a web picture is not",
         {message(AIMessageRole::user, "look", QStringList{"https://example.com/a.png"})},
         "look",
         0,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AIChatRequest request;
        request.messages = row.messages;
        const AgentService::TurnInput in = AgentService::splitRequest(request);
        EXPECT_EQ(in.prompt, row.prompt);
        EXPECT_EQ(in.attachments.size(), row.attachments);
        EXPECT_EQ(kinds(in.history), row.history);
    }
    const auto attachment = AgentService::createImageAttachments({png}).first();
    EXPECT_EQ(attachment.bytes, "PNGDATA");
    EXPECT_EQ(attachment.mimeType, "image/png");
    EXPECT_EQ(attachment.name, "image.png");

    // A web address is passed over quietly, but a data URL whose payload is not base64 throws, so
    // a broken picture is not silently lost.
    AIChatRequest broken;
    broken.messages = {message(AIMessageRole::user, "x", QStringList{"data:image/png;base64,@@@"})};
    EXPECT_THROW((void)AgentService::splitRequest(broken), AIError);
}

TEST_F(AgentServiceTest, TheProtocolChoosesTheProvider) {
    using P = AgentProvider::Protocol;
    struct Row {
        Json config;
        P protocol;
        const char* key;
        const char* baseUrl;
        const char* model;
    };
    // A spec without a protocol of its own, such as mistral, gets OpenAI's with the given base
    // URL. The ollama row drops the key it was given. In the last row there is no spec at all, and
    // the empty base URL and model count as missing and take the defaults.
    const Row rows[] = {
        {{{"apiSpec", "Anthropic"}, {"apiKey", "k"}},
         P::anthropic,
         "k",
         "https://api.anthropic.com/v1",
         "claude-3-haiku-20240307"},
        {{{"apiSpec", "google"}, {"apiKey", "g"}, {"chatModel", "gemini-2.0-flash"}},
         P::google,
         "g",
         "https://generativelanguage.googleapis.com/v1beta",
         "gemini-2.0-flash"},
        {{{"apiSpec", "ollama"}, {"apiKey", "ignored"}},
         P::openai,
         "",
         CustomProviderFactory::kOllamaBaseUrl,
         "llama2"},
        {{{"apiSpec", "mistral"}, {"apiKey", "m"}, {"apiBaseUrl", "https://api.mistral.ai/v1"}},
         P::openai,
         "m",
         "https://api.mistral.ai/v1",
         "gpt-4o-mini"},
        {{{"apiKey", "o"}, {"apiBaseUrl", ""}, {"chatModel", ""}},
         P::openai,
         "o",
         "https://api.openai.com/v1",
         "gpt-4o-mini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config.dump());
        const auto provider = CustomProviderFactory::createFromConfig(row.config);
        EXPECT_EQ(provider->protocol(), row.protocol);
        EXPECT_EQ(provider->apiKey(), row.key);
        EXPECT_EQ(provider->effectiveBaseUrl(), row.baseUrl);
        EXPECT_EQ(provider->model(), row.model);
    }
    EXPECT_EQ(CustomProviderFactory::createFromConfig(Json{{"apiSpec", "claude"}})->displayName(), "Custom Anthropic");
}

// The key is checked when a turn starts, before any request is made. Building without one
// succeeds, the whole call then fails with an exception and the stream with a single error event;
// the server's empty record at the end covers both rows.
TEST_F(AgentServiceTest, AMissingKeyFailsTheFirstTurnNotTheBuild) {
    LoopbackHttpServer server;
    struct Row {
        const char* spec;
        const char* error;
    };
    for (const Row& row : {Row{"claude", "ANTHROPIC_API_KEY is required for Custom Anthropic provider"},
                           Row{"gemini", "GEMINI_API_KEY is required for Custom Google provider"}}) {
        SCOPED_TRACE(row.spec);
        auto service = test::await(AgentService::fromConfigWithChat(
            Json{{"apiSpec", row.spec}, {"apiBaseUrl", toStd(server.url())}}, AgentChatData{}));
        ASSERT_TRUE(service);
        AIChatRequest request;
        request.messages = {message(AIMessageRole::user, "hi")};
        EXPECT_EQ(test::failureOf(service->createChatCompletion(request)), row.error);
        AIStream stream = service->createChatCompletionStream(request);
        EXPECT_EQ(test::describe(test::drainNow(stream)), QStringList({QStringLiteral("ERR:") + row.error}));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AgentServiceTest, McpToolsFollowTheCallersAndAFailingSourceLeavesTheCallersAlone) {
    const AgentToolList mine{named(QStringLiteral("calculator"))};
    const Json config{{"apiSpec", "openai"}};
    FakeMcp mcp;
    auto first = test::await(AgentService::fromConfigWithChat(config, AgentChatData{mine}, &mcp));
    // Building twice from the same list and source would show the MCP tool twice if the first
    // build had added to shared state.
    auto second = test::await(AgentService::fromConfigWithChat(config, AgentChatData{mine}, &mcp));
    EXPECT_EQ(toolNames(*first), QStringList({"calculator", "mcp_search"}));
    EXPECT_EQ(toolNames(*second), QStringList({"calculator", "mcp_search"})) << "the MCP tools once per agent";
    EXPECT_EQ(mine.size(), 1) << "the caller's list is not changed";
    // The source now throws while the service is being built; that has to cost only its own tools,
    // not the agent.
    mcp.fail = true;
    auto third = test::await(AgentService::fromConfigWithChat(config, AgentChatData{mine}, &mcp));
    EXPECT_EQ(toolNames(*third), QStringList({"calculator"}));
    EXPECT_TRUE(test::await(AgentService::fromConfig(config))->tools().isEmpty());
}

TEST_F(AgentServiceTest, GeminiGetsTheSchemaSubsetItAccepts) {
    // The tags entry shows that the cut goes down into items. The uri and date formats and the
    // defaults go; date-time, minimum, maximum and description stay; and "gone" leaves the
    // required list because no property has that name.
    const Json schema = Json::parse(R"({"type":"object","properties":{
        "url":{"type":"string","format":"uri","description":"d"},
        "at":{"type":"string","format":"date-time"},
        "tags":{"type":"array","items":{"type":"string","format":"date","default":"x"}},
        "n":{"type":"integer","minimum":1,"maximum":5,"default":2}},"required":["url","gone"]})");
    EXPECT_JSON_EQ(GeminiAgentModel::schemaSubset(schema), R"({"type":"object","properties":{
        "url":{"type":"string","description":"d"},
        "at":{"type":"string","format":"date-time"},
        "tags":{"type":"array","items":{"type":"string"}},
        "n":{"type":"integer","minimum":1,"maximum":5}},"required":["url"]})");
}
