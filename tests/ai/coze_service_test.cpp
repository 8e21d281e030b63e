/*
 * These tests run CozeService against a loopback HTTP server and check both what it sends and what
 * it makes of the replies. A whole reply takes several requests: one creates the chat, retrieve
 * calls repeat until the status stops being in_progress, and a list call fetches the messages. A
 * streamed reply takes one request, whose events are turned into text pieces, a done mark or an
 * error. The handlers capture test variables by reference, so table rows steer the replies by
 * assigning those variables before the call.
 */
#include "ai/coze_service.h"
#include "ai/ai_error.h"
#include "plugins/json_preference_store.h"
#include "support/ai_test_support.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QTest>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// The server is a fixture member and the services are locals of the tests, so a service is
// destroyed before the server it talks to.
class CozeServiceTest : public test::AppTest {
protected:
    // An empty base selects the loopback URL, given here with a trailing /chat/ so that
    // normalization is exercised by the ordinary requests too. The third argument comes back as
    // bot_id in the request body and as the single entry of the model list.
    std::unique_ptr<CozeService> service(const QString& base = {}) {
        return std::make_unique<CozeService>("pat_secret", base.isEmpty() ? server.url("/v3/chat/") : base, "7351234",
                                             10);
    }
    // Carries values that must not reach the wire: the model name, the temperature and the picture
    // are all missing from the body expected below.
    static AIChatRequest request() {
        AIChatRequest r;
        r.model = "ignored";
        r.temperature = 0.9;
        r.messages << AIMessage{AIMessageRole::system, "You are Alice.", std::nullopt}
                   << AIMessage{AIMessageRole::user, "Hi", QStringList{"data:image/png;base64,AAAA"}}
                   << AIMessage{AIMessageRole::assistant, "Hello", std::nullopt};
        return r;
    }
    LoopbackHttpServer server;
};

// Writes one server-sent event without a space after the colons. The data must stay on one line,
// because a line break inside it would start a new field.
QByteArray event(const char* name, const char* data) { return QByteArray("event:") + name + "\ndata:" + data + "\n\n"; }

}  // namespace

TEST_F(CozeServiceTest, WholeReplyCreatesPollsAndReadsTheAnswer) {
    // The counter is raised before it is compared, so the first two status requests see
    // in_progress and the third sees completed. With the create and the list request that makes 1
    // + 3 + 1 = 5 requests.
    int polls = 0;
    server.setHandler([&](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/v3/chat")
            return LoopbackHttpServer::Response::json(
                R"({"code":0,"data":{"id":"c1","conversation_id":"v1","status":"created"},"msg":""})");
        if (req.path() == "/v3/chat/retrieve")
            return LoopbackHttpServer::Response::json(
                ++polls < 3 ? R"({"code":0,"data":{"status":"in_progress"}})"
                            : R"({"code":0,"data":{"status":"completed","usage":{"token_count":5}}})");
        return LoopbackHttpServer::Response::json(
            R"({"code":0,"data":[{"role":"assistant","type":"verbose","content":"{}"},{"role":"assistant","type":"answer","content":"  你好！ \n"}]})");
    });
    auto s = service();
    EXPECT_EQ(test::await(s->createChatCompletion(request())).content, "你好！");
    ASSERT_EQ(server.requests().size(), 5);
    const auto create = server.requests()[0];
    EXPECT_EQ(create.header("authorization"), "Bearer pat_secret");
    const QString userId = env->preferences().getString("coze_user_id").value_or("");
    // The id is a fixed prefix followed by a random (version 4) UUID: the third group starts with
    // 4 and the fourth with 8, 9, a or b. It is read from the preferences because its value
    // differs between runs.
    EXPECT_TRUE(QRegularExpression("^vorel_user_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(userId)
                    .hasMatch())
        << userId.toStdString();
    // The system text is sent with the user role and history saving is on, whereas the streaming
    // request turns it off.
    EXPECT_JSON_EQ(test::bodyOf(create.body),
                   QString(R"({"bot_id":"7351234","user_id":"%1","auto_save_history":true,"additional_messages":[
        {"role":"user","content":"You are Alice.","content_type":"text"},
        {"role":"user","content":"Hi","content_type":"text"},
        {"role":"assistant","content":"Hello","content_type":"text"}]})")
                       .arg(userId)
                       .toStdString());
    // The ids come from the create reply, where the chat is c1 and the conversation is v1. The
    // status calls and the list call must both carry the pair.
    EXPECT_EQ(server.requests()[1].target, "/v3/chat/retrieve?conversation_id=v1&chat_id=c1");
    EXPECT_EQ(server.requests()[4].target, "/v3/chat/message/list?conversation_id=v1&chat_id=c1");

    // Another service object presents the same user.
    auto again = service();
    EXPECT_EQ(again->buildChatBody(request(), again->userId(), true)["user_id"], toStd(userId));
}

TEST_F(CozeServiceTest, WholeReplyFailures) {
    // The handler reads these at the time of a request, so the loop can change the replies without
    // installing a new handler.
    QByteArray created, status, list;
    int createStatus = 200;
    server.setHandler([&](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/v3/chat") return LoopbackHttpServer::Response::json(created, createStatus);
        if (req.path() == "/v3/chat/retrieve") return LoopbackHttpServer::Response::json(status);
        return LoopbackHttpServer::Response::json(list);
    });
    const QByteArray ok = R"({"data":{"id":"c","conversation_id":"v"}})";
    const QByteArray done = R"({"data":{"status":"completed"}})";
    struct Row {
        const char* name;
        int createStatus;
        QByteArray created, status, list;
        const char* message;
    };
    // The rows follow the order of the calls, and a row that fails early leaves the later replies
    // unused. In the last row one message has the right role but the wrong type and the other the
    // reverse, so neither counts as the answer: role and type must both match.
    const Row rows[] = {
        {"create refused", 401, R"({"code":4100,"msg":"auth"})", done, "",
         "Creating the chat failed: 401 {\"code\":4100,\"msg\":\"auth\"}"},
        {"no data", 200, R"({"code":4100,"msg":"authentication is invalid"})", done, "",
         "The API's answer has no data field: authentication is invalid"},
        {"no ids", 200, R"({"data":{"id":"c"}})", done, "", "The API's answer has no id or conversation id"},
        {"requires action", 200, ok, R"({"data":{"status":"requires_action"}})", "",
         "The chat did not complete; status: requires_action"},
        {"failed", 200, ok, R"({"data":{"status":"failed"}})", "", "The chat did not complete; status: failed"},
        {"no answer", 200, ok, done,
         R"({"data":[{"role":"assistant","type":"verbose","content":"x"},{"role":"user","type":"answer","content":"y"}]})",
         "The assistant sent no reply"},
    };
    auto s = service();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        createStatus = row.createStatus;
        created = row.created;
        status = row.status;
        list = row.list;
        EXPECT_EQ(test::failureOf(s->createChatCompletion(request())), row.message);
    }
}

TEST_F(CozeServiceTest, DisposeStopsPolling) {
    auto s = service();
    // The value -1 means not disposed yet. It also keeps the timer from being armed a second time,
    // should the handler see the same request count again.
    qsizetype atDispose = -1;
    server.setHandler([&](const LoopbackHttpServer::Request& req) {
        // Disposed while it polls, once the chat was created and its status asked for twice.
        if (server.requests().size() == 3 && atDispose < 0)
            QTimer::singleShot(0, [&] {
                // The zero timer runs this from the event loop after the handler has returned, so
                // the service is not disposed in the middle of a request being answered. The count
                // is taken before the dispose as the mark for the final check.
                atDispose = server.requests().size();
                s->dispose();
            });
        if (req.path() == "/v3/chat")
            return LoopbackHttpServer::Response::json(R"({"data":{"id":"c","conversation_id":"v"}})");
        return LoopbackHttpServer::Response::json(R"({"data":{"status":"in_progress"}})");
    });
    // The status stays in_progress for good, so the dispose is what ends this wait.
    EXPECT_EQ(test::failureOf(s->createChatCompletion(request())), "Request cancelled");
    ASSERT_EQ(atDispose, 3);
    // Nothing of the service runs any more; only the request under way when it was disposed may
    // still reach the server.
    ASSERT_TRUE(test::waitForDetachedWork());
    // With three requests counted at the dispose, a total of four is still accepted and a fifth
    // would mean that polling went on.
    EXPECT_LE(server.requests().size(), atDispose + 1) << "no status request after the dispose";
}

TEST_F(CozeServiceTest, StreamEventsCompareWithoutCaseAndErrorsEndTheStream) {
    // The code 0 in last_error means no error, so this event must not end the stream.
    const QByteArray created =
        event("conversation.chat.created",
              R"({"id":"c","conversation_id":"v","status":"created","last_error":{"code":0,"msg":""}})");
    const QByteArray delta1 =
        event("conversation.message.delta",
              R"({"id":"m","role":"assistant","type":"answer","content":"你好，","content_type":"text"})");
    // The upper-case name must be treated like the lower-case one; otherwise the second half of
    // the text would be lost.
    const QByteArray delta2 =
        event("CONVERSATION.MESSAGE.DELTA", R"({"role":"assistant","type":"answer","content":"世界😀"})");
    struct Row {
        const char* name;
        QByteArray wire;
        QStringList expected;
    };
    // In the first row the empty delta adds no piece, the completed message does not repeat its
    // text, and the two finishing events give a single done mark. Events after a done or error
    // event are ignored, which is why delta2 is missing there. In the invalid JSON row the event
    // name still applies to the second data line. A stream that just stops gives its text without
    // a done mark.
    const Row rows[] = {
        {"completed",
         created + delta1 + event("conversation.message.delta", R"({"content":""})") + delta2 +
             event("conversation.message.completed", R"({"type":"answer","content":"你好，世界😀"})") +
             event("conversation.chat.completed", R"({"status":"completed","usage":{"token_count":9}})") +
             event("done", "\"[DONE]\""),
         {"你好，", "世界😀", "<DONE>"}},
        {"done event", delta1 + event("done", "\"[DONE]\"") + delta2, {"你好，", "<DONE>"}},
        {"bare [DONE]", delta1 + "data: [DONE]\n\n", {"你好，", "<DONE>"}},
        {"error event with code and msg",
         delta1 + event("error", R"({"code":4000,"msg":"Request parameter error"})") + delta2,
         {"你好，", "ERR:Request parameter error"}},
        {"older ERROR form",
         event("ERROR", R"({"error_information":{"err_code":1,"err_msg":"bot offline"}})"),
         {"ERR:bot offline"}},
        {"error with message only", event("error", R"({"message":"quota"})"), {"ERR:quota"}},
        {"error without text", event("error", R"({"code":5})"), {"ERR:Unknown error"}},
        {"chat failed",
         delta1 + event("conversation.chat.failed",
                        R"({"status":"failed","last_error":{"code":4011,"msg":"Insufficient credits"}})"),
         {"你好，", "ERR:Insufficient credits"}},
        {"invalid JSON keeps the delta event",
         "event:conversation.message.delta\ndata:{oops\ndata:{\"content\":\"ok\"}\n\n",
         {"ok"}},
        {"ends without a finishing event", delta1, {"你好，"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The short cut length lets breaks fall inside field names and multi-byte characters,
        // which must not change the result.
        server.setHandler([&](const auto&) { return SSE_CUT(row.wire, 7); });
        auto s = service();
        AIStream stream = s->createChatCompletionStream(request());
        EXPECT_EQ(test::describe(test::drainNow(stream)), row.expected);
    }
    // The last request is that of the final table row. Streaming must be asked for in the body as
    // well as in the accept header.
    const Json body = test::bodyOf(server.lastRequest().body);
    EXPECT_EQ(body["auto_save_history"], false);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(server.lastRequest().header("accept"), "text/event-stream");

    // A refusal with an error status is reported by its number, without the body text.
    server.setHandler(
        [](const auto&) { return LoopbackHttpServer::Response::json(R"({"code":4100,"msg":"auth"})", 401); });
    auto s = service();
    AIStream refused = s->createChatCompletionStream(request());
    EXPECT_EQ(test::describe(test::drainNow(refused)), (QStringList{"ERR:Streaming the message failed: 401"}));
    // Here the status is 200 but the body is plain JSON instead of events, so the reason has to
    // come from its msg field.
    server.setHandler([](const auto&) {
        return LoopbackHttpServer::Response::json(R"({"code":4100,"msg":"authentication is invalid"})");
    });
    AIStream refusedIn200 = s->createChatCompletionStream(request());
    EXPECT_EQ(test::describe(test::drainNow(refusedIn200)), (QStringList{"ERR:authentication is invalid"}));
}

TEST_F(CozeServiceTest, BaseUrlsModelListAndImages) {
    // A trailing /chat is removed together with its slashes, a base already ending in /v3 is kept,
    // and a bare host gains /v3.
    const std::pair<const char*, const char*> rows[] = {
        {"https://api.coze.cn/v3/chat", "https://api.coze.cn/v3"},
        {"https://api.coze.cn/v3/chat///", "https://api.coze.cn/v3"},
        {"https://api.coze.com/v3", "https://api.coze.com/v3"},
        {"https://api.coze.cn", "https://api.coze.cn/v3"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(CozeService::normalizeBaseUrl(in), out) << in;
    auto s = service();
    EXPECT_EQ(test::await(s->getModelList()), QStringList{"7351234"});
    EXPECT_THROW((void)test::await(s->createImage("x", std::nullopt)), AIError);
    // The model list comes from the bot id and the image call fails by itself, so neither may
    // contact the server.
    EXPECT_TRUE(server.requests().isEmpty());
}
