/*
 * These tests check how GeminiService builds its requests and reads whole and streamed answers,
 * with a loopback HTTP server playing the API. Requests are compared as JSON, partly through the
 * static body builder and partly as they arrive at the server. Whole answers are checked for their
 * text or failure message, and streams for the sequence of pieces that ends in a done mark or an
 * error. An answer that stops normally without text leads to a second, probing request, and its
 * outcome decides the message.
 */
#include "ai/gemini_service.h"
#include "ai/ai_error.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class GeminiServiceTest : public test::AppTest {
protected:
    LoopbackHttpServer server;
};

// The text is read as UTF-8. Leaving out the pictures gives a message with no list at all, which
// differs from one with an empty list.
AIMessage msg(AIMessageRole role, const char* text, std::optional<QStringList> images = std::nullopt) {
    return AIMessage{role, QString::fromUtf8(text), std::move(images)};
}

// Lines end in CRLF here, so the stream reader has to accept that form of the blank line between
// events.
QByteArray sseChunk(const char* json) { return QByteArray("data: ") + json + "\r\n\r\n"; }

}  // namespace

TEST_F(GeminiServiceTest, RequestFoldsSystemTextsSendsPicturesAndGenerationSettings) {
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hi"},{"text":" there"}]},"finishReason":"STOP"}]})");
    });
    // The base ends in a slash, yet the expected path has a single slash before models. The model
    // in that path is the one given here, not the one in the request.
    GeminiService service("AIza-secret", server.url("/v1beta/"), "gemini-2.0-flash");
    AIChatRequest r;
    r.model = "ignored";
    // Both system texts end up in the user turn, even S2, which comes after it: they are joined by
    // a line break and set off by a blank line, giving S1\nS2\n\nU. The linked picture and the
    // assistant's picture are left out, and the user's data URL is sent as inline data.
    r.messages << msg(AIMessageRole::system, "S1")
               << msg(AIMessageRole::user, "U", QStringList{"data:image/png;base64,iVBORw0KGgo=", "https://x/a.png"})
               << msg(AIMessageRole::system, "S2")
               << msg(AIMessageRole::assistant, "A", QStringList{"data:image/png;base64,AAAA"});
    // The number in stopSequences must be sent as the string "1", and max_tokens, which is not
    // among the expected settings, must be dropped.
    r.options = Json::parse(
        R"({"maxOutputTokens":256,"topP":0.9,"topK":40,"candidateCount":1,"stopSequences":[1,"END"],"max_tokens":5})");
    EXPECT_EQ(test::await(service.createChatCompletion(r)).content, "Hi there");
    const auto req = server.lastRequest();
    EXPECT_EQ(req.path(), "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(req.header("x-goog-api-key"), "AIza-secret");
    EXPECT_FALSE(req.target.contains("AIza")) << "the key never travels in the URL";
    // The temperature was not set in the request and still appears as 0.0. The four safety
    // categories are sent with blocking turned off, though the caller did not ask for them.
    EXPECT_JSON_EQ(test::bodyOf(req.body), R"({
      "contents": [
        {"role": "user", "parts": [{"text": "S1\nS2\n\nU"}, {"inlineData": {"mimeType": "image/png", "data": "iVBORw0KGgo="}}]},
        {"role": "model", "parts": [{"text": "A"}]}],
      "safetySettings": [
        {"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_SEXUALLY_EXPLICIT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "threshold": "BLOCK_NONE"}],
      "generationConfig": {"temperature": 0.0, "maxOutputTokens": 256, "topP": 0.9, "topK": 40, "candidateCount": 1, "stopSequences": ["1", "END"]}})");
}

TEST_F(GeminiServiceTest, SystemTextGoesToTheFirstUserTurnThatOpensOrFollowsAnotherRole) {
    struct Row {
        const char* name;
        QList<AIMessage> messages;
        const char* contents;
    };
    // The system text is put before one user turn, wherever that turn stands. It never becomes a
    // turn of its own, so a conversation without a user turn loses it.
    const Row rows[] = {
        {"after an assistant turn",
         {msg(AIMessageRole::system, "S"), msg(AIMessageRole::assistant, "A"), msg(AIMessageRole::user, "U")},
         R"([{"role":"model","parts":[{"text":"A"}]},{"role":"user","parts":[{"text":"S\n\nU"}]}])"},
        {"only the first of two user turns",
         {msg(AIMessageRole::system, "S"), msg(AIMessageRole::user, "U1"), msg(AIMessageRole::user, "U2")},
         R"([{"role":"user","parts":[{"text":"S\n\nU1"}]},{"role":"user","parts":[{"text":"U2"}]}])"},
        {"no user turn drops it",
         {msg(AIMessageRole::system, "S"), msg(AIMessageRole::assistant, "A")},
         R"([{"role":"model","parts":[{"text":"A"}]}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AIChatRequest r;
        r.messages = row.messages;
        // The body is built without a server or a service object, as the builder is static.
        EXPECT_JSON_EQ(GeminiService::buildRequestBody(r)["contents"], row.contents);
    }
    AIChatRequest bad;
    bad.messages << msg(AIMessageRole::user, "U");
    // The integer 1 is refused where 0.9 was accepted above: the JSON type matters, not just the
    // value.
    bad.options = Json{{"topP", 1}};
    EXPECT_THROW((void)GeminiService::buildRequestBody(bad), AIError) << "topP must be a decimal number";
    // The options are cleared first so that the next exception can come from the picture data
    // alone.
    bad.options = std::nullopt;
    bad.messages = {msg(AIMessageRole::user, "U", QStringList{"data:image/png;base64,@@notbase64@@"})};
    EXPECT_THROW((void)GeminiService::buildRequestBody(bad), AIError);
}

TEST_F(GeminiServiceTest, EmptyWholeAnswersAreExplained) {
    QByteArray answer;
    // The starting value is a probe reply that has text. The table below copies it for one of its
    // rows before the loop begins to overwrite the variable.
    LoopbackHttpServer::Response probe =
        LoopbackHttpServer::Response::json(R"({"candidates":[{"content":{"parts":[{"text":"你好！"}]}}]})");
    server.setHandler([&](const LoopbackHttpServer::Request& req) {
        // The probe is told apart by its greeting. The tested request must therefore not contain
        // that text; its message is just U.
        if (req.body.contains("你好")) return probe;
        return LoopbackHttpServer::Response::json(answer);
    });
    GeminiService service("k", server.url("/v1beta"), "gemini-1.5-pro");
    AIChatRequest r;
    r.messages << msg(AIMessageRole::user, "U");
    struct Row {
        const char* name;
        QByteArray answer;
        LoopbackHttpServer::Response probe;
        const char* message;
    };
    // A probe that fails with status 500. In the rows where the first answer already explains
    // itself, the expected message shows that this failure did not decide the result.
    const auto noProbe = LoopbackHttpServer::Response::json("{}", 500);
    // The first four rows are settled by the answer itself: no candidate at all, or a finish
    // reason that names the block. The last three stop normally without text, so the probe
    // decides: text means the API works, an empty reply points to the key or the configuration,
    // and a failure points to the connection as well.
    const Row rows[] = {
        {"no candidates (blocked prompt)", R"({"promptFeedback":{"blockReason":"SAFETY"}})", noProbe,
         "Empty response received"},
        {"safety", R"({"candidates":[{"content":{"role":"model"},"finishReason":"SAFETY"}]})", noProbe,
         "The generated content was blocked for safety"},
        {"recitation", R"({"candidates":[{"finishReason":"RECITATION"}]})", noProbe,
         "The generated content was blocked as recitation"},
        {"other", R"({"candidates":[{"finishReason":"OTHER"}]})", noProbe, "The generated content was blocked for another reason"},
        {"probe answers", R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})", probe,
         "The API answered, but with empty content"},
        {"probe answers nothing", R"({"candidates":[{"finishReason":"STOP"}]})",
         LoopbackHttpServer::Response::json(R"({"candidates":[]})"), "The API returned empty content: check the API key and the configuration"},
        {"probe fails", R"({"candidates":[{"finishReason":"STOP"}]})", noProbe,
         "API connection or configuration problem: check the API key and the network"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer = row.answer;
        probe = row.probe;
        EXPECT_EQ(test::failureOf(service.createChatCompletion(r)), row.message);
    }
    // An answer the filters stopped is a failure, text or not, as in the stream; another reason
    // with text is an answer.
    answer = R"({"candidates":[{"content":{"parts":[{"text":"partial"}]},"finishReason":"SAFETY"}]})";
    EXPECT_EQ(test::failureOf(service.createChatCompletion(r)), "The generated content was blocked for safety");
    answer = R"({"candidates":[{"content":{"parts":[{"text":"partial"}]},"finishReason":"RECITATION"}]})";
    EXPECT_EQ(test::failureOf(service.createChatCompletion(r)), "The generated content was blocked as recitation");
    answer = R"({"candidates":[{"content":{"parts":[{"text":"whole"}]},"finishReason":"OTHER"}]})";
    EXPECT_EQ(test::await(service.createChatCompletion(r)).content, "whole");
}

TEST_F(GeminiServiceTest, StreamEndsWithADonePieceAfterALastChunkWithoutParts) {
    // The wire has no closing marker. The done piece has to come from the end of the stream, and
    // the last chunk, which has no parts, still gives an empty piece before it.
    const QByteArray wire =
        sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"你好，"}],"role":"model"},"index":0}]})") +
        sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"世界😀"}],"role":"model"},"index":0}]})") +
        sseChunk(
            R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":3}})");
    // A Chinese character takes three bytes in UTF-8 and the emoji four, so the two sizes put the
    // breaks at different places within them. Both must give the same pieces.
    for (int size : {4, 13}) {
        SCOPED_TRACE(size);
        server.setHandler([&](const auto&) { return SSE_CUT(wire, size); });
        GeminiService service("AIza-secret", server.url("/v1beta"), "gemini-2.0-flash");
        AIChatRequest r;
        r.messages << msg(AIMessageRole::user, "U");
        AIStream stream = service.createChatCompletionStream(r);
        EXPECT_EQ(test::describe(test::drainNow(stream)), (QStringList{"你好，", "世界😀", "", "<DONE>"}));
        // The query asks for the answer as server-sent events, the form the reader expects.
        EXPECT_EQ(server.lastRequest().target, "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse");
    }
}

// Thought parts are thinking, not answer; picture data and code parts are never pasted as JSON.
TEST_F(GeminiServiceTest, ThoughtsAreWrappedAndNonTextPartsLeftOut) {
    // The thinking runs over two chunks and must share one pair of tags, closed just before the
    // first answer text. The last chunk mixes in a picture and a code part, which add nothing. Its
    // raw string needs the j delimiter because print(1) followed by a quote would end a plain one.
    const QByteArray wire =
        sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"Let me see","thought":true}]}}]})") +
        sseChunk(R"({"candidates":[{"content":{"parts":[{"text":" more.","thought":true},{"text":"Hello"}]}}]})") +
        sseChunk(R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"iVBOR"}},)"
                 R"j({"executableCode":{"code":"print(1)"}},{"text":" there"}]}}]})j");
    server.setHandler([&](const auto&) { return SSE_CUT(wire, 11); });
    GeminiService service("k", server.url("/v1beta"), "gemini-2.5-flash");
    AIChatRequest r;
    r.messages << msg(AIMessageRole::user, "U");
    AIStream stream = service.createChatCompletionStream(r);
    EXPECT_EQ(test::joined(test::drainNow(stream)), "<think>Let me see more.</think>Hello there");

    // In a whole answer no later text comes along to close the tag, so the end of the parts has to
    // do it.
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"({"candidates":[{"content":{"parts":[{"text":"hm","thought":true},{"inlineData":{"data":"x"}}]}}]})");
    });
    EXPECT_EQ(test::await(service.createChatCompletion(r)).content, "<think>hm</think>")
        << "a thought-only answer closes its tag";
}

TEST_F(GeminiServiceTest, BlockedStreamsFailWithTheReason) {
    struct Row {
        const char* name;
        QByteArray wire;
        QStringList expected;
    };
    // Text sent before a failure stays in the sequence, and the error takes the place of the done
    // mark. The status name is put before the message if there is one, and the note about the cut
    // is added when text came first: the list row has neither, so its message stands alone. In the
    // last row the chunks carry no text at all, so a normal STOP still ends in an error.
    const Row rows[] = {
        {"blocked prompt",
         sseChunk(R"({"promptFeedback":{"blockReason":"SAFETY","safetyRatings":[]},"usageMetadata":{}})"),
         {"ERR:Prompt was blocked: SAFETY"}},
        {"answer stopped for safety",
         sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})") +
             sseChunk(R"({"candidates":[{"finishReason":"SAFETY"}]})"),
         {"a", "ERR:The generated content was blocked for safety"}},
        {"error body after the answer began: the half answer is not kept as complete",
         sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})") +
             sseChunk(R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})") +
             sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"b"}]}}]})"),
         {"a", "ERR:UNAVAILABLE: The model is overloaded. (the answer was cut off)"}},
        {"plain JSON error body after the events: the half answer is not kept as complete",
         QByteArray("data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"First \"}],\"role\": \"model\"},"
                    "\"index\": 0}]}\r\n\r\n"
                    "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"Second \"}],\"role\": \"model\"},"
                    "\"index\": 0}]}\r\n\r\n"
                    "{\n  \"error\": {\n    \"code\": 500,\n    \"message\": \"An internal error has occurred. Please "
                    "retry or report in https://developers.generativeai.google/guide/troubleshooting\",\n    "
                    "\"status\": \"INTERNAL\"\n  }\n}\n"),
         {"First ", "Second ",
          "ERR:INTERNAL: An internal error has occurred. Please retry or report in "
          "https://developers.generativeai.google/guide/troubleshooting (the answer was cut off)"}},
        {"a trailing body that is no error leaves a whole answer",
         sseChunk(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})") + "{\"usage\": 1}\n",
         {"a", "<DONE>"}},
        {"error body as a list",
         sseChunk(R"([{"error":{"code":500,"message":"Internal error"}}])"),
         {"ERR:Internal error"}},
        {"no usable candidate at all",
         sseChunk(R"({"usageMetadata":{"promptTokenCount":3}})") +
             sseChunk(R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})"),
         {"", "", "ERR:Empty response received"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The handler refers to the current row, which is valid because the stream is drained
        // before the loop moves on.
        server.setHandler([&](const auto&) { return SSE_CUT(row.wire, 16); });
        GeminiService service("k", server.url("/v1beta"), "gemini-2.0-flash");
        AIChatRequest r;
        r.messages << msg(AIMessageRole::user, "U");
        AIStream stream = service.createChatCompletionStream(r);
        EXPECT_EQ(test::describe(test::drainNow(stream)), row.expected);
    }
    // An error status is handled apart from errors inside a stream: the message starts with the
    // HTTP number instead of the status name. The body is again a list around the error object,
    // which has to be unwrapped.
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(
            R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}}])",
            400);
    });
    GeminiService service("k", server.url("/v1beta"), "gemini-2.0-flash");
    AIChatRequest r;
    r.messages << msg(AIMessageRole::user, "U");
    AIStream stream = service.createChatCompletionStream(r);
    EXPECT_EQ(test::describe(test::drainNow(stream)),
              (QStringList{"ERR:HTTP 400: API key not valid. Please pass a valid API key."}));
}
