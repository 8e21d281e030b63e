/*
 * Checks the calls a page can make to the app: notebook rows, page switches, error reports, and
 * model, speech and web requests. Calls by name go through handle() on a bridge made by the
 * fixture, which records what the hooks receive; model choice, chat, image, audio and fetch are
 * also run as static functions with their configuration handed in. Network tests talk to a
 * loopback server and look at the answer and at the request that arrived. The refusals tested come
 * back as JSON answers, not as exceptions.
 */
#include "livepage/ui/live_page_bridge.h"
#include "livepage/live_page_manager.h"
#include "shell/app_context.h"
#include "storage/chat_services.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// Builds a LivePageBridge over the stores of the test environment. bridge() must come before
// call(), as m_bridge is null until then; a second bridge() replaces the first, which is how a
// test changes chats.
class LivePageBridgeTest : public test::AppTest {
protected:
    LivePageBridge& bridge(QString chatId = QStringLiteral("0"), std::optional<Json> api = std::nullopt) {
        LivePageBridge::Hooks hooks;
        hooks.addError = [this](LivePageJsError e) { errors << e; };
        hooks.switchPage = [this](const LivePageConfig& page, const Json& data) {
            switched << qMakePair(page.slug, data);
        };
        m_bridge = std::make_unique<LivePageBridge>(
            LivePageBridge::Setup{env->context().chat().stores, std::move(chatId), std::move(api), {}},
            std::move(hooks));
        return *m_bridge;
    }
    Json call(const char* name, Json args) { return QCoro::waitFor(m_bridge->handle(QString::fromLatin1(name), args)); }

    QList<LivePageJsError> errors;
    QList<QPair<QString, Json>> switched;
    // Declared last, so destroyed first: the bridge's hooks write to the two lists above through
    // this.
    std::unique_ptr<LivePageBridge> m_bridge;
};

}  // namespace

TEST_F(LivePageBridgeTest, NotebookRowsOfTheChat) {
    bridge(QStringLiteral("chat-a"));
    EXPECT_EQ(call("kvdata_get", Json::array({"k"})), Json());
    EXPECT_EQ(call("kvdata_set", Json::array({"k", 5})), Json(true));
    // Values are stored as text, so the number 5 comes back as "5".
    EXPECT_EQ(call("kvdata_get", Json::array({"k"})), Json("5"));
    // The third argument is the category. Without it a default one is used, so "k" and "o" lie in
    // different categories.
    EXPECT_EQ(call("kvdata_set", Json::array({"o", Json{{"x", Json::array({1, 2})}}, "scores"})), Json(true));
    EXPECT_EQ(call("kvdata_get", Json::array({"o", "scores"})), Json(R"({"x":[1,2]})")) << "lists and objects as JSON";
    EXPECT_EQ(call("kvdata_set", Json::array({"a", "first", "scores"})), Json(true));
    EXPECT_EQ(call("kvdata_set", Json::array({"only-key"})), Json(false));
    EXPECT_EQ(call("kvdata_set", Json::array()), Json(false));
    EXPECT_EQ(call("kvdata_set", Json::array({nullptr, "n"})), Json(true));
    EXPECT_EQ(call("kvdata_get", Json::array({nullptr})), Json("n")) << "a null key is the key \"null\"";

    const Json listed = call("kvdata_list", Json::array({"scores"}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["key"], "a");
    EXPECT_EQ(listed[1]["key"], "o");
    EXPECT_EQ(listed[0]["created_at"], listed[0]["updated_at"]);
    // Left in it are "k" and "null"; "only-key" was refused for want of a value.
    EXPECT_EQ(call("kvdata_list", Json::array()).size(), 2u) << "the default category";

    EXPECT_EQ(call("kvdata_delete", Json::array({"k"})), Json(true));
    // true means that a row went away, so the second delete of the same key answers false.
    EXPECT_EQ(call("kvdata_delete", Json::array({"k"})), Json(false));
    EXPECT_EQ(call("kvdata_delete", Json::array()), Json(false));

    bridge(QStringLiteral("chat-b"));
    EXPECT_EQ(call("kvdata_get", Json::array({"a", "scores"})), Json()) << "another chat has its own rows";
}

// A value past the bound is not written (each write of one would hold the UI for seconds); one
// at the bound is.
TEST_F(LivePageBridgeTest, NotebookValuesAreBounded) {
    bridge(QStringLiteral("chat-a"));
    // The bound is inclusive: kMaxNotebookValueChars characters are written and one more is
    // refused. The value is plain ASCII, so bytes and characters count the same here.
    const std::string atBound(size_t(LivePageBridge::kMaxNotebookValueChars), 'v');
    EXPECT_EQ(call("kvdata_set", Json::array({"k", atBound})), Json(true));
    EXPECT_EQ(call("kvdata_set", Json::array({"k", atBound + "v"})), Json(false));
    EXPECT_EQ(call("kvdata_get", Json::array({"k"})).get<std::string>().size(), atBound.size()) << "the bounded one stays";
}

TEST_F(LivePageBridgeTest, PageSwitchMergesSampleDataAndReportsErrors) {
    LivePageManager pages{env->stores().livePages()};
    // The last argument is the page's sample data as JSON text. Creating a page does not demand
    // that it parses, since "{oops" is accepted below.
    ASSERT_TRUE(QCoro::waitFor(pages.createLivePage("Two", "two", "<p/>", std::nullopt, true, std::nullopt,
                                                    QStringLiteral(R"({"a":1,"b":2})"))));
    ASSERT_TRUE(QCoro::waitFor(
        pages.createLivePage("Bad", "bad", "<p/>", std::nullopt, true, std::nullopt, QStringLiteral("{oops"))));
    bridge();
    struct Case {
        const char* name;
        Json args;
        Json answer;
    };
    // The slug is trimmed, so " two " finds "two". Slug and data may come as two arguments or as
    // one object with both. The first three cases answer with an error and call no hook; the last
    // three switch the page.
    const Case cases[] = {
        {"no arguments", Json::array(), Json{{"ok", false}, {"error", "slug required"}}},
        {"blank slug", Json::array({"  "}), Json{{"ok", false}, {"error", "slug required"}}},
        {"unknown slug", Json::array({"nope"}), Json{{"ok", false}, {"error", "LivePage not found"}}},
        {"slug and data", Json::array({" two ", Json{{"b", 3}}}), Json{{"ok", true}, {"slug", "two"}, {"name", "Two"}}},
        {"one object", Json::array({Json{{"slug", "two"}, {"data", Json{{"c", 4}}}}}),
         Json{{"ok", true}, {"slug", "two"}, {"name", "Two"}}},
        {"sample data that is no JSON", Json::array({"bad", Json{{"b", 3}}}),
         Json{{"ok", true}, {"slug", "bad"}, {"name", "Bad"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(call("livepage_go", c.args), c.answer) << c.name;
    ASSERT_EQ(switched.size(), 3);
    // The sample {"a":1,"b":2} is the base and the caller's keys win: b goes from 2 to 3 while a
    // stays.
    EXPECT_EQ(switched[0].second, (Json{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(switched[1].second, (Json{{"a", 1}, {"b", 2}, {"c", 4}}));
    // Sample data that does not parse is left out, and the caller's data goes through alone.
    EXPECT_EQ(switched[2].second, (Json{{"b", 3}}));

    EXPECT_EQ(
        call("js_error",
             Json::array({Json{
                 {"type", "error"}, {"message", " boom "}, {"source", "about:blank"}, {"line", "3"}, {"column", 7}}})),
        Json(true));
    EXPECT_EQ(call("js_error", Json::array({"plain text"})), Json(true));
    EXPECT_EQ(call("js_error", Json::array({Json{{"type", "promise"}, {"message", ""}}})), Json(true));
    EXPECT_EQ(call("js_error", Json::array()), Json(true));
    // Four reports were answered with true, but the one with an empty message and the one without
    // arguments add no entry.
    ASSERT_EQ(errors.size(), 2) << "an empty message adds nothing";
    EXPECT_EQ(errors[0].text(), "[error] boom @ about:blank (3:7)");
    EXPECT_EQ(errors[1].text(), "[js] plain text");

    EXPECT_EQ(call("aiaudio", Json::array({Json{{"text", "hi"}}})), (Json{{"error", "API configuration not available"}}));
    // deleteLater is a slot of QObject, not a page call: the name finds no handler and the answer
    // is null.
    EXPECT_EQ(call("deleteLater", Json::array()), Json());
}

TEST_F(LivePageBridgeTest, ModelChoiceForEachKindOfChat) {
    const Json api{{"chatModel", "chat-m"},         {"apiBaseUrl", "https://main"},   {"apiKey", "k-main"},
                   {"summaryModel", "sum-m"},       {"summaryApiUrl", "https://sum"}, {"summaryApiKey", ""},
                   {"visionApiUrl", "https://vis"}, {"visionApiKey", "k-vis"},        {"visionApiSpec", "gemini"}};
    struct Case {
        const char* type;
        const char* model;
        const char* url;
        const char* key;
    };
    // The kind is matched in any letter case, and "other" is treated as chat. The model falls back
    // apart from the address: vision has its own address and key but no model here, so it takes
    // chat-m together with them.
    const Case cases[] = {{"chat", "chat-m", "https://main", "k-main"},
                          // The summary address is another host and has no key: the main key stays home.
                          {"Summary", "sum-m", "https://sum", ""},
                          {"VISION", "chat-m", "https://vis", "k-vis"},
                          {"other", "chat-m", "https://main", "k-main"}};
    for (const Case& c : cases) {
        const std::optional<Json> config = LivePageBridge::chatConfigFor(api, QString::fromLatin1(c.type));
        ASSERT_TRUE(config) << c.type;
        EXPECT_EQ((*config)["chatModel"], c.model) << c.type;
        EXPECT_EQ((*config)["apiBaseUrl"], c.url) << c.type;
        EXPECT_EQ((*config)["apiKey"], c.key) << c.type;
    }
    EXPECT_FALSE(LivePageBridge::chatConfigFor(Json{{"summaryModel", "s"}}, "chat"));
    // A bare string becomes a user message, content that is no string is written as text (3 gives
    // "3"), and an object without role and content counts as an empty user message.
    EXPECT_EQ(
        LivePageBridge::chatMessages(Json::array({"plain", Json{{"role", "tool"}, {"content", 3}}, Json::object()})),
        Json::parse(R"([{"role":"user","content":"plain"},{"role":"tool","content":"3"},)"
                    R"({"role":"user","content":""}])"));

    // The fixed answers, in the order the handlers check them.
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiChat(std::nullopt, Json::array())),
              (Json{{"error", "messages parameter is required"}}));
    // Each call gets past one more check: the messages first, then the configuration, then its
    // model.
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiChat(std::nullopt, Json::array({Json::array()}))),
              (Json{{"error", "API configuration not available"}}));
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiChat(Json::object(), Json::array({Json::array()}))),
              (Json{{"error", "No model available in API configuration"}}));
    // Images check the configuration before the payload, the other way round from chat, and then
    // the prompt after trimming.
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiImage(std::nullopt, Json::array())),
              (Json{{"error", "API configuration not available"}}));
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiImage(api, Json::array({"x"}))), (Json{{"error", "payload required"}}));
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiImage(api, Json::array({Json{{"prompt", "  "}}}))),
              (Json{{"error", "prompt is empty"}}));
}

TEST_F(LivePageBridgeTest, ModelCallsAnswerTheReplyAndNeverTheKey) {
    LoopbackHttpServer server;
    // The model name in the request picks the answer: an error that repeats the key, a reply with
    // reasoning beside it, or a plain reply.
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        const Json body = parseJson(req.body).value_or(Json());
        if (body.value("model", "") == "broken")
            return LoopbackHttpServer::Response::json(R"({"error":{"message":"bad key sk-secret-123456789"}})", 401);
        if (body.value("model", "") == "reasoner")
            return LoopbackHttpServer::Response::json(
                R"({"choices":[{"index":0,"message":{"role":"assistant","reasoning_content":"Just pong.","content":"pong"},"finish_reason":"stop"}]})");
        return LoopbackHttpServer::Response::json(
            R"({"choices":[{"index":0,"message":{"role":"assistant","content":"pong"},"finish_reason":"stop"}]})");
    });
    Json api{{"apiSpec", "openai"},
             {"apiKey", "sk-secret-123456789"},
             {"apiBaseUrl", toStd(server.url("/v1"))},
             {"chatModel", "m"}};
    const Json answer = QCoro::waitFor(
        LivePageBridge::aiChat(api, Json::array({Json::array({"hi", Json{{"role", "tool"}, {"content", "t"}},
                                                              Json{{"role", "system"}, {"content", "s"}}}),
                                                 "chat"})));
    EXPECT_EQ(answer, (Json{{"response", "pong"}}));
    const Json sent = parseJson(server.lastRequest().body).value_or(Json());
    ASSERT_EQ(sent["messages"].size(), 3u);
    EXPECT_EQ(sent["messages"][0]["role"], "user");
    EXPECT_EQ(sent["messages"][1]["role"], "assistant") << "every other role is the assistant's";
    EXPECT_EQ(sent["messages"][2]["role"], "system");

    // A reasoning model's thinking is no part of the page's answer.
    api["chatModel"] = "reasoner";
    EXPECT_EQ(QCoro::waitFor(LivePageBridge::aiChat(api, Json::array({Json::array({"hi"})}))),
              (Json{{"response", "pong"}}));

    api["chatModel"] = "broken";
    const Json failed = QCoro::waitFor(LivePageBridge::aiChat(api, Json::array({Json::array({"hi"})})));
    ASSERT_TRUE(failed.contains("error"));
    // The server's error text holds the key, so the answer has to mask or drop it. The check looks
    // for the part after the prefix, so cutting off the prefix alone would not pass.
    EXPECT_FALSE(toQ(failed["error"].get<std::string>()).contains(QStringLiteral("secret-123456789"))) << failed.dump();
}

TEST_F(LivePageBridgeTest, AudioCallSpeaksWithTheSpeechSettings) {
    QCoro::waitFor(PathUtils::init());
    LoopbackHttpServer server;
    const QByteArray mp3 = QByteArray("ID3\x03", 4) + QByteArray(64, '\x22');
    server.setHandler([&mp3](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(mp3, 200, "audio/mpeg");
    });
    // The speech address and key win over the main ones. The main address uses a reserved name
    // that does not resolve, so a request sent there would not reach the server.
    const Json api{{"apiBaseUrl", "http://unused.invalid"}, {"apiKey", "k-main"}, {"chatModel", "chat-m"},
                   {"speechApiUrl", toStd(server.url("/v1"))}, {"speechApiKey", "k-speech"}};
    const auto audio = [](std::optional<Json> config, Json args) {
        return QCoro::waitFor(LivePageBridge::aiAudio(std::move(config), std::move(args), nullptr));
    };
    const Json role{{"language_params", "voice=nova"}};
    // Trimming comes first and gives "Hello (aside)"; the speech filter then takes out the part in
    // brackets and leaves "Hello " with its blank.
    const Json answer = audio(api, Json::array({Json{{"text", " Hello (aside) "}, {"roleConfig", role}}}));
    EXPECT_EQ(answer, (Json{{"base64", mp3.toBase64().toStdString()}, {"mime", "audio/mpeg"}}));
    EXPECT_EQ(server.lastRequest().path(), "/v1/audio/speech");
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer k-speech");
    const Json body = *parseJson(server.lastRequest().body);
    EXPECT_EQ(body["model"], "chat-m") << "no speech model: the chat model";
    EXPECT_EQ(body["input"], "Hello ");
    EXPECT_EQ(body["voice"], "nova");

    const Json unfiltered = audio(api, Json::array({Json{{"text", "(aside)"}, {"roleConfig", role},
                                                         {"options", Json{{"enableSpeechFilter", false}}}}}));
    EXPECT_TRUE(unfiltered.contains("base64"));
    EXPECT_EQ((*parseJson(server.lastRequest().body))["input"], "(aside)");

    // The last case lacks the roleConfig of the call that succeeds above: the voice comes from
    // there, and without it the speech settings are incomplete.
    struct Case {
        std::optional<Json> api;
        Json args;
        const char* error;
    } cases[] = {
        {std::nullopt, Json::array({Json{{"text", "hi"}}}), "API configuration not available"},
        {api, Json::array({"text"}), "payload required"},
        {api, Json::array({Json{{"text", "  "}}}), "text is empty"},
        {Json{{"apiBaseUrl", "http://x"}}, Json::array({Json{{"text", "hi"}}}), "No model available in API configuration"},
        {api, Json::array({Json{{"text", "hi"}}}), "The speech model is not fully configured"},
    };
    for (const Case& c : cases) EXPECT_EQ(audio(c.api, c.args), (Json{{"error", c.error}})) << c.error;
}

TEST_F(LivePageBridgeTest, FetchReachesOnlyWhatMayBeReached) {
    LoopbackHttpServer server;
    // The path picks the reply. A path not named here gets JSON with X-Multi sent twice, which
    // shows how repeated headers are joined.
    server.setHandler([&server](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/missing") return LoopbackHttpServer::Response::text("gone", 404);
        if (req.path() == "/hang") {
            LoopbackHttpServer::Response r;
            r.hang = true;
            return r;
        }
        if (req.path() == "/to-file") {
            LoopbackHttpServer::Response r;
            r.status = 302;
            r.headers = {{"Location", "file:///etc/passwd"}};
            return r;
        }
        if (req.path() == "/big") return LoopbackHttpServer::Response::text(QByteArray(11 * 1024 * 1024, 'x'));
        LoopbackHttpServer::Response r = LoopbackHttpServer::Response::json(R"({"seen":true})");
        r.headers.append(qMakePair(QByteArray("X-Multi"), QByteArray("a")));
        r.headers.append(qMakePair(QByteArray("X-Multi"), QByteArray("b")));
        (void)server;
        return r;
    });
    // The loopback server can be reached because its origin is in this list, which fetch gets from
    // its caller.
    const QList<QUrl> configured{QUrl(server.url())};
    const auto fetch = [&](Json request, QList<QUrl> origins) {
        return QCoro::waitFor(LivePageBridge::fetch(std::move(request), std::move(origins)));
    };
    // The failures below share this one shape, status 0 and empty fields, so the page is not told
    // the reason.
    const Json failure{{"ok", false}, {"status", 0}, {"url", ""}, {"headers", Json::object()}, {"body", ""}};

    // An HTTP error status is still an answer: 404 comes through with its body, and ok is false.
    const Json missing = fetch(Json{{"url", toStd(server.url("/missing"))}}, configured);
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["body"], "gone");

    // The method is sent in capitals, an object body goes out as JSON and sets the content type
    // over the page's text/plain, and a header with a null value is left out.
    const Json posted = fetch(Json{{"url", toStd(server.url("/echo"))},
                                   {"method", "post"},
                                   {"headers", Json{{"content-type", "text/plain"}, {"X-Skip", nullptr}}},
                                   {"body", Json{{"a", 1}}}},
                              configured);
    EXPECT_EQ(posted["ok"], true);
    EXPECT_EQ(posted["url"], toStd(server.url("/echo")));
    EXPECT_EQ(posted["headers"]["x-multi"], "a, b") << "as the HTTP layer reports repeated headers";
    EXPECT_EQ(posted["headers"]["content-type"], "application/json");
    EXPECT_EQ(server.lastRequest().method, "POST");
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");
    EXPECT_EQ(server.lastRequest().body, R"({"a":1})");
    EXPECT_FALSE(server.lastRequest().headers.contains("x-skip"));

    server.clearRequests();
    EXPECT_EQ(fetch(Json{{"url", toStd(server.url("/echo"))}}, {}), failure) << "a local port nobody configured";
    EXPECT_EQ(fetch(Json{{"url", "file:///etc/hostname"}}, configured), failure);
    EXPECT_TRUE(server.requests().isEmpty());
    // The first request is allowed and gets its 302; what is refused is the redirect to a file
    // address.
    EXPECT_EQ(fetch(Json{{"url", toStd(server.url("/to-file"))}}, configured), failure);
    EXPECT_EQ(fetch(Json{{"url", toStd(server.url("/big"))}}, configured), failure) << "past the 10 MiB cap";
    EXPECT_EQ(fetch(Json("not an object"), configured), failure);

    // Headers from the page: a line break would send a header of its own (here a second Host), and
    // the connection's own headers are not the page's to set. Such a request is not sent at all.
    server.clearRequests();
    // The length 3 keeps the zero byte in the string; built from the literal alone, the string
    // would end before it.
    for (const Json& headers : {Json{{"X-Note", "a\r\nHost: elsewhere.example"}}, Json{{"X-Note", "a\nX-Injected: 1"}},
                                Json{{"X-Note", std::string("a\0b", 3)}}, Json{{"Host", "elsewhere.example"}},
                                Json{{"Transfer-Encoding", "chunked"}}, Json{{"Proxy-Authorization", "x"}},
                                Json{{"Bad Name", "x"}}}) {
        EXPECT_EQ(fetch(Json{{"url", toStd(server.url("/echo"))}, {"headers", headers}}, configured), failure)
            << headers.dump();
    }
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests were sent";
    // The same path with an ordinary header goes out, so the refusals above come from the headers
    // and not from the address.
    EXPECT_EQ(fetch(Json{{"url", toStd(server.url("/echo"))}, {"headers", Json{{"X-Note", "plain"}}}}, configured)["ok"],
              true);
    EXPECT_EQ(server.lastRequest().header("x-note"), "plain");

    // The timeout is a whole number of seconds: 2.5 is not cut to 2 but gives the default of 30,
    // the same as no value, while the text "7" is read as 7.
    EXPECT_EQ(LivePageBridge::fetchTimeout(Json{{"timeout", 2.5}}), 30);
    EXPECT_EQ(LivePageBridge::fetchTimeout(Json{{"timeout", "7"}}), 7);
    EXPECT_EQ(LivePageBridge::fetchTimeout(Json::object()), 30);
    QElapsedTimer timer;
    timer.start();
    const Json hung = fetch(Json{{"url", toStd(server.url("/hang"))}, {"timeout", 2}}, configured);
    EXPECT_EQ(hung["status"], 0);
    // The floor leaves 200 ms for a timer that fires early. The ceiling lies well under the
    // default of 30 s, so passing means that the page's own 2 s were used.
    EXPECT_GE(timer.elapsed(), 1800);
    EXPECT_LT(timer.elapsed(), 8000);
}
