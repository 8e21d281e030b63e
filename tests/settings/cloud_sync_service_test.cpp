/*
 * Drives the cloud sync client against loopback HTTP servers and checks what it sends and what it
 * makes of the replies. The fixture stores a complete configuration, service() creates a client
 * and runs init on it, and ready() also demands that it can send. Tests therefore change the
 * stores first and create the client afterwards, while the reply can be swapped at any time.
 * Contents are sealed under one fixed key, so an independent AES-GCM can open and produce them.
 * Network operations report failure as a neutral result, whereas init and the direct cipher calls
 * throw.
 */
#include "settings/cloud_sync_service.h"
#include "settings/cloud_endpoint.h"

#include "core/json.h"
#include "plugins/json_preference_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/aes_gcm_oracle.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

using namespace vorel;
using Server = test::LoopbackHttpServer;
using test::aesGcmOracle;

namespace {

// The word "Secret" is part of the key so that the log test can also search for a fragment of it.
const QString kCloudKey = QStringLiteral("ck-Secret-4711");
const char* const kChatId = "3f2b8c1e-5d4a-4b6f-9e7d-0a1b2c3d4e5f";

// Byte i is i * 7 + 3, so the key runs 3, 10, 17 up to 220 and has 32 different bytes. Being
// fixed, it can be put in the secure store and handed to the oracle separately.
QByteArray testKey() {
    QByteArray key;
    for (int i = 0; i < 32; ++i) key.append(char(i * 7 + 3));
    return key;
}

// Well-formed parameters for a key that was not derived from them. The tests need the object to be
// present and readable; the key itself comes from testKey().
const char* const kParams =
    R"({"alg":"AES-256-GCM","kdf":"PBKDF2-HMAC-SHA256","salt":"AAECAwQFBgcICQoLDA0ODw==","iterations":200000,)"
    R"("keyLength":32,"nonceSize":12,"createdAt":"2024-05-01T10:00:00.000","keyId":"0123456789abcdef",)"
    R"("keyCheck":"x","saltDerivedFrom":"random"})";

// Keeps the iteration order, because several tests pin the order of the fields and not just their
// names.
QStringList keysOf(const Json& obj) {
    QStringList out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out << toQ(it.key());
    return out;
}

// A body that does not parse becomes a JSON null, whose key list is empty, so the key comparison
// that follows reports the problem.
Json bodyOf(const Server::Request& r) { return parseJson(r.body).value_or(Json()); }

// Describes one decryption under the test key without running it. Callers collect several in an
// array and pass them to the oracle together.
Json pyOpen(const QString& cipher, const QString& nonce) {
    Json op = {{"op", "open"},
               {"key", testKey().toBase64().toStdString()},
               {"nonce", toStd(nonce)},
               {"cipher", toStd(cipher)}};
    return op;
}

// init() with the message of what it threw; QCoro::waitFor would never return from a throwing task.
QString initError(CloudSyncService& s) {
    // The lambda is itself a coroutine, so it captures nothing and takes the service as a
    // parameter: captures live in the lambda object, not in the coroutine frame. The exception is
    // caught inside the task, which therefore always has a message or an empty string to return
    // for a runtime_error.
    auto run = [](CloudSyncService& service) -> QCoro::Task<QString> {
        try {
            co_await service.init();
        } catch (const std::runtime_error& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    return QCoro::waitFor(run(s));
}

// Gives each test a loopback server and a configuration that is complete for it. A test that needs
// a defect removes or overwrites one value before it creates its client.
class CloudSyncServiceTest : public test::AppTest {
protected:
    void SetUp() override {
        // The base class goes first, because configure writes into the stores that are reached
        // through env.
        AppTest::SetUp();
        configure(server.url());
    }

    // Writes all four values, so calling it again inside a loop restores whatever the previous
    // case removed or replaced. It does not reset the failing switch of the secure store.
    void configure(const QString& baseUrl) {
        env->preferences().setString(CloudSyncService::kBaseUrlKey, baseUrl);
        auto& secure = env->secureStore().values;
        secure[CloudSyncService::kCloudKeyItem] = kCloudKey;
        secure[CloudSyncService::kE2eeParamsItem] = QString::fromLatin1(kParams);
        secure[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(testKey().toBase64());
    }

    // Demands that init does not throw, but not that the client can send. An incomplete
    // configuration is a normal state in which init succeeds and isReady() is false.
    std::unique_ptr<CloudSyncService> service() {
        auto s = std::make_unique<CloudSyncService>(&env->stores().preferences());
        EXPECT_EQ(initError(*s), QString());
        return s;
    }

    std::unique_ptr<CloudSyncService> ready() {
        auto s = service();
        EXPECT_TRUE(s->isReady());
        return s;
    }

    void answer(const Server::Response& r) {
        // The reply is copied into the handler, since the handler is used long after this function
        // has returned. A later call replaces it.
        server.setHandler([r](const Server::Request&) { return r; });
    }

    // The sync requests carry the key as a bearer token and declare JSON even on a GET without a
    // body. The separate x-cloud-key header must stay absent.
    static void expectHeaders(const Server::Request& r) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + kCloudKey.toUtf8());
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_TRUE(r.header("x-cloud-key").isEmpty());
    }

    Server server;
};

// Every operation, with the result each gives when it did nothing.
void expectAllNeutral(CloudSyncService& s) {
    // These are six operations, and a ready client sends one request for each. The test with the
    // silent server relies on that number, so an operation added here changes its count.
    EXPECT_EQ(QCoro::waitFor(s.syncMessages(kChatId, {Json{{"uuid", "m"}, {"content", "x"}}})), 0);
    EXPECT_FALSE(QCoro::waitFor(s.checkChatExists(kChatId)));
    EXPECT_TRUE(QCoro::waitFor(s.listChats()).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(s.downloadMessages(kChatId)).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(s.downloadUpdatedMessages(kChatId, "2020-01-01T00:00:00Z")).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(s.syncChatMetadata(Json{{"id", kChatId}})));
}

TEST_F(CloudSyncServiceTest, IncompleteOrUnsafeConfigurationSendsNothing) {
    // change damages one part of a complete configuration. refusedUrl marks the cases where the
    // address itself is at fault, which is when baseUrlProblem() must have a text.
    struct Case {
        const char* name;
        std::function<void(test::TestEnv&)> change;
        bool refusedUrl = false;
    };
    // Half a pair is as good as none: the URL needs the CloudKey, and the E2EE key needs its
    // parameters. The stored text "null" counts as absent parameters, not as unreadable ones, and
    // a secure store that fails leaves the client unready without an error from init.
    const Case cases[] = {
        {"base URL without CloudKey", [](test::TestEnv& e) { e.secureStore().values.remove("cloud_key"); }},
        {"empty CloudKey", [](test::TestEnv& e) { e.secureStore().values["cloud_key"] = ""; }},
        {"CloudKey without base URL", [](test::TestEnv& e) { e.preferences().remove("cloud_api_base_url"); }},
        {"empty base URL", [](test::TestEnv& e) { e.preferences().setString("cloud_api_base_url", ""); }},
        {"key without E2EE parameters", [](test::TestEnv& e) { e.secureStore().values.remove("e2ee_params"); }},
        {"empty E2EE parameters", [](test::TestEnv& e) { e.secureStore().values["e2ee_params"] = ""; }},
        {"E2EE parameters null", [](test::TestEnv& e) { e.secureStore().values["e2ee_params"] = "null"; }},
        {"parameters without key", [](test::TestEnv& e) { e.secureStore().values.remove("e2ee_key"); }},
        {"empty key", [](test::TestEnv& e) { e.secureStore().values["e2ee_key"] = ""; }},
        {"locked keychain", [](test::TestEnv& e) { e.secureStore().failing = true; }},
        {"CloudKey that would end the header",
         [](test::TestEnv& e) { e.secureStore().values["cloud_key"] = "k\r\nX-Evil: 1"; }},
        {"plain http to another machine",
         [](test::TestEnv& e) { e.preferences().setString("cloud_api_base_url", "http://cloud.example.com"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: restore the full configuration, unlock the store, then apply the one
        // defect. Without the first two steps a case would inherit the defect of the one before.
        configure(server.url());
        env->secureStore().failing = false;
        c.change(*env);
        auto s = service();
        int observed = 0;
        // A count of 0 shows that the operations stop before a request is even prepared, and not
        // just that none arrived.
        s->requestObserver = [&](const QString&, const std::optional<Json>&) { ++observed; };
        EXPECT_FALSE(s->isReady());
        EXPECT_EQ(!s->baseUrlProblem().isEmpty(), c.refusedUrl);
        expectAllNeutral(*s);
        EXPECT_EQ(observed, 0);
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(CloudSyncServiceTest, PlainHttpIsRefusedWithAClearMessageExceptForLoopback) {
    env->preferences().setString("cloud_api_base_url", "http://cloud.example.com/sync");
    auto s = service();
    EXPECT_FALSE(s->isReady());
    EXPECT_TRUE(s->baseUrlProblem().contains("must use https")) << s->baseUrlProblem().toStdString();
    EXPECT_TRUE(s->baseUrlProblem().contains("unencrypted"));

    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://cloud.example.com", true},       {"https://cloud.example.com/prefix/", true},
        {"http://127.0.0.1:8080", true},           {"http://127.9.8.7", true},
        {"http://localhost:3000/api-root", true},  {"http://[::1]:9000", true},
        {"http://cloud.example.com", false},       {"http://localhost.example.com", false},
        {"http://127.0.0.1.nip.io", false},        {"http://10.0.0.2", false},
        {"ftp://cloud.example.com", false},        {"cloud.example.com", false},
        {"https://cloud.example.com/?a=1", false}, {"https://cloud.example.com/#x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CloudEndpoint::baseUrlProblem(c.url).isEmpty(), c.accepted);
    }
}

TEST_F(CloudSyncServiceTest, InitFailsOnUnreadableE2eeMaterial) {
    struct Case {
        const char* name;
        const char* item;
        QString value;
        const char* error;
    };
    // Material that is missing leaves the client unready in silence, but material that is present
    // and unreadable makes init throw. The key is checked in two stages, first as Base64 and then
    // for its length, so 16 valid bytes give a different message from a broken text.
    const Case cases[] = {
        {"parameters not JSON", "e2ee_params", "{alg:", "E2EE parameters are not valid JSON"},
        {"parameters a list", "e2ee_params", "[1,2]", "E2EE parameters are not a JSON object"},
        {"parameters a string", "e2ee_params", "\"AES\"", "E2EE parameters are not a JSON object"},
        {"key not Base64", "e2ee_key", "not*base64!", "Invalid Base64 in the E2EE key"},
        {"key of 16 bytes", "e2ee_key", QString::fromLatin1(QByteArray(16, 'k').toBase64()),
         "The E2EE key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(server.url());
        env->secureStore().values[c.item] = c.value;
        // Built directly instead of through service(), which would report the expected error as a
        // failure.
        CloudSyncService s(&env->stores().preferences());
        EXPECT_EQ(initError(s), QString::fromLatin1(c.error));
        EXPECT_FALSE(s.isReady());
    }
}

TEST_F(CloudSyncServiceTest, KeyWithoutParametersStillDecryptsButDoesNotEncrypt) {
    auto full = ready();
    // The envelope has to be made before the parameters are removed, because the second client can
    // no longer encrypt.
    const Json envelope = full->encryptData("hello");
    env->secureStore().values.remove("e2ee_params");
    auto s = service();
    EXPECT_FALSE(s->isReady());
    // Decryption needs just the key, so it works although isReady() is false. Data that was
    // already received stays readable when the parameters are lost.
    EXPECT_EQ(s->decryptData(jsonText(envelope, "cipher"), jsonText(envelope, "nonce"), "AES-256-GCM"), "hello");
    try {
        (void)s->encryptData("x");
        ADD_FAILURE() << "encryptData succeeded without parameters";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "E2EE not configured");
    }
}

TEST_F(CloudSyncServiceTest, SyncMessagesSendsOneSealedRecordPerMessageInOrder) {
    answer(Server::Response::json(R"({"syncedCount":3})"));
    auto s = ready();
    QList<std::pair<QString, std::optional<Json>>> observed;
    s->requestObserver = [&](const QString& path, const std::optional<Json>& body) { observed.append({path, body}); };
    // The rows cover how the wire id is chosen and what fills the gaps. Row 1 has both ids and
    // sends the uuid "u-1". Row 2 has no uuid and sends its number as the text "42", and its null
    // content is sealed as an empty text. Row 3 has an empty uuid, which counts as none, and its
    // absent is_deleted becomes 0.
    const QList<Json> rows = {
        Json{{"id", 41},
             {"uuid", "u-1"},
             {"role", "user"},
             {"content", "你好, world 👋"},
             {"timestamp", "2024-05-01T10:00:00.000"},
             {"is_deleted", 0},
             {"sender", "Ann"},
             {"sender_avatar", "a.png"}},
        Json{{"id", 42},
             {"role", "assistant"},
             {"content", nullptr},
             {"timestamp", "2024-05-01T10:00:05.000"},
             {"is_deleted", 1}},
        Json{{"id", 43}, {"uuid", ""}, {"role", "system"}, {"content", "s"}, {"timestamp", "2024-05-01T10:00:06.000"}},
    };
    EXPECT_EQ(QCoro::waitFor(s->syncMessages(kChatId, rows)), 3);

    ASSERT_EQ(server.requests().size(), 1);
    const auto& r = server.requests().first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/messages/sync");
    expectHeaders(r);
    const Json body = bodyOf(r);
    EXPECT_EQ(keysOf(body), QStringList{"messages"});
    ASSERT_EQ(body["messages"].size(), 3u);
    // Role and timestamp travel in readable form, and the content only as cipher text. The sender
    // fields of the first row have no place in this list.
    const QStringList wireKeys{"id",    "chat_id", "role",      "timestamp", "version", "content_cipher",
                               "nonce", "alg",     "is_deleted"};
    struct Expected {
        const char* id;
        const char* role;
        const char* timestamp;
        const char* content;
        int deleted;
    };
    const Expected expected[] = {
        {"u-1", "user", "2024-05-01T10:00:00.000", "你好, world 👋", 0},
        {"42", "assistant", "2024-05-01T10:00:05.000", "", 1},
        {"43", "system", "2024-05-01T10:00:06.000", "s", 0},
    };
    QSet<QString> nonces;
    // The operations are gathered in message order and run in one oracle call afterwards, so
    // result i belongs to message i.
    Json pyOps = Json::array();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Json& m = body["messages"][size_t(i)];
        EXPECT_EQ(keysOf(m), wireKeys);
        EXPECT_EQ(m["id"], expected[i].id);
        EXPECT_EQ(m["chat_id"], kChatId);
        EXPECT_EQ(m["role"], expected[i].role);
        EXPECT_EQ(m["timestamp"], expected[i].timestamp);
        EXPECT_EQ(m["version"], 1);
        EXPECT_EQ(m["alg"], "AES-256-GCM");
        EXPECT_EQ(m["is_deleted"], expected[i].deleted);
        nonces << jsonText(m, "nonce");
        EXPECT_EQ(QByteArray::fromBase64(jsonText(m, "nonce").toLatin1()).size(), 12);
        pyOps.push_back(pyOpen(jsonText(m, "content_cipher"), jsonText(m, "nonce")));
    }
    EXPECT_EQ(nonces.size(), 3) << "a fresh nonce per message";
    EXPECT_EQ(QByteArray::fromBase64(jsonText(body["messages"][1], "content_cipher").toLatin1()).size(), 16)
        << "no content seals the empty text: the tag alone";
    EXPECT_FALSE(r.body.contains("Ann")) << "the sender stays on the device";

    // The contents open with an independent AES-GCM under the stored key.
    const Json plain = aesGcmOracle(pyOps);
    ASSERT_EQ(plain.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(plain[size_t(i)].get<std::string>()))),
            QString::fromUtf8(expected[i].content));

    ASSERT_EQ(observed.size(), 1);
    EXPECT_EQ(observed[0].first, "/api/messages/sync");
    EXPECT_EQ(observed[0].second, body) << "the observer sees the enciphered body as sent";
}

TEST_F(CloudSyncServiceTest, SyncMessagesCountsOnlyAFullAcknowledgement) {
    struct Case {
        const char* name;
        Server::Response response;
        int expected;
    };
    // Two messages are sent each time. A count of at least 2 is returned as the server gave it,
    // even 5, while a count of 1 becomes 0, so a caller cannot take a partial upload for a
    // complete one. The count must be a JSON integer, the status exactly 200 and the content type
    // JSON, otherwise the result is 0.
    const Case cases[] = {
        {"every message", Server::Response::json(R"({"syncedCount":2})"), 2},
        {"more than sent", Server::Response::json(R"({"syncedCount":5,"extra":true})"), 5},
        {"fewer than sent", Server::Response::json(R"({"syncedCount":1})"), 0},
        {"negative", Server::Response::json(R"({"syncedCount":-2})"), 0},
        {"count missing", Server::Response::json(R"({"ok":true})"), 0},
        {"count null", Server::Response::json(R"({"syncedCount":null})"), 0},
        {"count as a string", Server::Response::json(R"({"syncedCount":"2"})"), 0},
        {"count as a real", Server::Response::json(R"({"syncedCount":2.5})"), 0},
        {"status 201", Server::Response::json(R"({"syncedCount":2})", 201), 0},
        {"status 500", Server::Response::json(R"({"syncedCount":2})", 500), 0},
        {"body a list", Server::Response::json("[2]"), 0},
        {"body not JSON", Server::Response::json("{syncedCount:"), 0},
        {"JSON not declared", Server::Response::text(R"({"syncedCount":2})"), 0},
    };
    auto s = ready();
    const QList<Json> rows = {Json{{"uuid", "a"}, {"content", "1"}}, Json{{"uuid", "b"}, {"content", "2"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        EXPECT_EQ(QCoro::waitFor(s->syncMessages(kChatId, rows)), c.expected);
    }
    // One request for each case also shows that a failed upload is not repeated by the client
    // itself.
    EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));
}

TEST_F(CloudSyncServiceTest, CheckChatExistsNeedsTheJsonValueTrue) {
    struct Case {
        const char* name;
        Server::Response response;
        bool expected;
    };
    // The last three rows have a body that says true, so there it is the status or the content
    // type that decides. A 201 is not enough, although it is a success status in HTTP.
    const Case cases[] = {
        {"true", Server::Response::json(R"({"exists":true})"), true},
        {"false", Server::Response::json(R"({"exists":false})"), false},
        {"string true", Server::Response::json(R"({"exists":"true"})"), false},
        {"one", Server::Response::json(R"({"exists":1})"), false},
        {"missing", Server::Response::json("{}"), false},
        {"status 404", Server::Response::json(R"({"exists":true})", 404), false},
        {"status 201", Server::Response::json(R"({"exists":true})", 201), false},
        {"plain text", Server::Response::text(R"({"exists":true})"), false},
    };
    auto s = ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        EXPECT_EQ(QCoro::waitFor(s->checkChatExists(kChatId)), c.expected);
        const auto r = server.lastRequest();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, QByteArray("/api/chats/check/") + kChatId);
        EXPECT_TRUE(r.body.isEmpty());
        expectHeaders(r);
    }
}

TEST_F(CloudSyncServiceTest, ChatIdStaysOneEncodedPathSegment) {
    struct Case {
        QString id;
        QByteArray segment;  // empty: refused without a request
    };
    // The slash, question mark and hash would otherwise end the segment. The percent sign is
    // encoded as well, so a literal "%2F" in an id becomes "%252F" and does not decode to a slash.
    // Dots need no encoding in a URL, so an id of "." or ".." would still act as a path step and
    // is refused, as is an empty id, which would leave no segment at all.
    const Case cases[] = {
        {"a/b", "a%2Fb"},
        {"x?y=1#frag", "x%3Fy%3D1%23frag"},
        {"../../admin", "..%2F..%2Fadmin"},
        {"a b%2F", "a%20b%252F"},
        {"聊天", "%E8%81%8A%E5%A4%A9"},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    // One body serves both kinds of call: the check reads exists, and the downloads read messages.
    answer(Server::Response::json(R"({"exists":true,"messages":[]})"));
    auto s = ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Starts the list afresh so that positions 0 to 2 below are the three calls of this case,
        // in the order they are made.
        server.clearRequests();
        QStringList paths;
        int bodies = 0;
        s->requestObserver = [&](const QString& path, const std::optional<Json>& body) {
            paths << path;
            bodies += body.has_value();
        };
        const bool exists = QCoro::waitFor(s->checkChatExists(c.id));
        (void)QCoro::waitFor(s->downloadMessages(c.id));
        (void)QCoro::waitFor(s->downloadUpdatedMessages(c.id, "2020-01-01T00:00:00Z"));
        if (c.segment.isEmpty()) {
            EXPECT_FALSE(exists);
            EXPECT_TRUE(server.requests().isEmpty());
            continue;
        }
        ASSERT_EQ(server.requests().size(), 3);
        EXPECT_EQ(server.requests()[0].target, "/api/chats/check/" + c.segment);
        EXPECT_EQ(server.requests()[1].target, "/api/messages/" + c.segment);
        EXPECT_EQ(server.requests()[2].target,
                  "/api/messages/" + c.segment + "/updated?since=2020-01-01T00%3A00%3A00Z");
        // The observer is given the path without the query, so the since value is absent here
        // although it is part of the request target.
        EXPECT_EQ(paths, (QStringList{"/api/chats/check/" + c.segment, "/api/messages/" + c.segment,
                                      "/api/messages/" + c.segment + "/updated"}));
        EXPECT_EQ(bodies, 0) << "a GET is observed without a body";
    }
}

TEST_F(CloudSyncServiceTest, BaseUrlPrefixJoinsWithOneSlash) {
    answer(Server::Response::json(R"({"chats":[]})"));
    // None, one and two slashes at the end of the prefix must lead to the same address. The client
    // is created anew each time, after the new base URL was stored.
    for (const QString& prefix : {QStringLiteral("/cloud"), QStringLiteral("/cloud/"), QStringLiteral("/cloud//")}) {
        SCOPED_TRACE(prefix.toStdString());
        server.clearRequests();
        configure(server.url(prefix));
        auto s = ready();
        (void)QCoro::waitFor(s->listChats());
        EXPECT_EQ(server.lastRequest().target, "/cloud/api/chats");
    }
}

TEST_F(CloudSyncServiceTest, ListChatsDecryptsRecordsAndSkipsBrokenElements) {
    auto s = ready();
    const Json record = {{"id", "c1"}, {"title", "晚餐"}, {"roleId", "r"}, {"createdAt", "2024-05-01T10:00:00.000"}};
    const Json sealed = s->encryptData(dumpCompact(record));
    // Decrypts without error but yields a list, which separates a wrong kind of content from
    // failed decryption.
    const Json notObject = s->encryptData("[1,2]");
    Json corrupted = sealed;
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(sealed["cipher"].get<std::string>()));
    // Flipping one bit of the first cipher byte leaves valid Base64 of the same length, so the
    // authentication tag is the check that has to catch it.
    bytes[0] = char(bytes[0] ^ 0x20);
    corrupted["cipher"] = bytes.toBase64().toStdString();

    // Three of the seven elements survive. c1 has a readable record. c2 has an empty nonce and 6
    // has no cipher at all, so both are kept with a null record. Dropped are c3, whose tag does
    // not match, the plain string, c5, whose content is not an object, and c7, which names another
    // algorithm. One bad element does not spoil the rest of the list.
    Json chats = Json::array();
    chats.push_back(Json({{"id", "c1"},
                          {"title", "晚餐"},
                          {"dataCipher", sealed["cipher"]},
                          {"nonce", sealed["nonce"]},
                          {"alg", "AES-256-GCM"},
                          {"updatedAt", "2024-05-02T00:00:00Z"},
                          {"createdAt", "2024-05-01T00:00:00Z"},
                          {"userId", 9}}));
    chats.push_back(Json({{"id", "c2"}, {"dataCipher", sealed["cipher"]}, {"nonce", ""}, {"alg", "AES-256-GCM"}}));
    chats.push_back(
        Json({{"id", "c3"}, {"dataCipher", corrupted["cipher"]}, {"nonce", sealed["nonce"]}, {"alg", "AES-256-GCM"}}));
    chats.push_back("not an object");
    chats.push_back(Json(
        {{"id", "c5"}, {"dataCipher", notObject["cipher"]}, {"nonce", notObject["nonce"]}, {"alg", "AES-256-GCM"}}));
    chats.push_back(Json({{"id", 6}, {"title", nullptr}, {"updatedAt", 1714521600}}));
    chats.push_back(
        Json({{"id", "c7"}, {"dataCipher", sealed["cipher"]}, {"nonce", sealed["nonce"]}, {"alg", "AES-128-GCM"}}));
    answer(Server::Response::json(toStd(dumpCompact(Json{{"chats", chats}})).c_str()));

    const QList<Json> list = QCoro::waitFor(s->listChats());
    const auto r = server.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/chats");
    expectHeaders(r);

    ASSERT_EQ(list.size(), 3);
    // Fields the client does not use, such as userId, are left out of the result, and the
    // decrypted record is added under its own key.
    EXPECT_EQ(keysOf(list[0]), (QStringList{"id", "title", "updatedAt", "createdAt", "record"}));
    EXPECT_EQ(list[0]["id"], "c1");
    EXPECT_EQ(list[0]["title"], "晚餐");
    EXPECT_EQ(list[0]["updatedAt"], "2024-05-02T00:00:00Z");
    EXPECT_EQ(list[0]["createdAt"], "2024-05-01T00:00:00Z");
    EXPECT_EQ(list[0]["record"], record);
    EXPECT_EQ(keysOf(list[0]["record"]), keysOf(record));

    EXPECT_EQ(list[1]["id"], "c2");
    EXPECT_EQ(list[1]["title"], "New Chat");
    EXPECT_TRUE(list[1]["record"].is_null()) << "an empty nonce means no record, not a failure";
    EXPECT_TRUE(list[1]["updatedAt"].is_null());

    // Numbers are turned into text, for the id as well as the time, and a null title is replaced
    // just like a missing one.
    EXPECT_EQ(list[2]["id"], "6");
    EXPECT_EQ(list[2]["title"], "New Chat");
    EXPECT_EQ(list[2]["updatedAt"], "1714521600");
    EXPECT_TRUE(list[2]["record"].is_null());
}

TEST_F(CloudSyncServiceTest, ListChatsAnswersEmptyForUnusableReplies) {
    struct Case {
        const char* name;
        Server::Response response;
    };
    // The last two replies hold a chat that would otherwise be listed, so they show that the
    // status and the content type are checked before the body is used.
    const Case cases[] = {
        {"no chats", Server::Response::json("{}")},
        {"chats null", Server::Response::json(R"({"chats":null})")},
        {"chats an object", Server::Response::json(R"({"chats":{"id":"c1"}})")},
        {"status 401", Server::Response::json(R"({"chats":[{"id":"c1"}]})", 401)},
        {"not JSON", Server::Response::text(R"({"chats":[{"id":"c1"}]})", 200, "text/html")},
    };
    auto s = ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        EXPECT_TRUE(QCoro::waitFor(s->listChats()).isEmpty());
    }
}

TEST_F(CloudSyncServiceTest, DownloadedMessagesDecryptAndUnusableItemsAreLeftOut) {
    auto s = ready();
    const Json hello = s->encryptData("hello 世界");
    const QByteArray key64 = testKey().toBase64();
    // Python seals two texts with its own nonces: one ordinary, one with malformed UTF-8.
    const Json sealedByPython =
        aesGcmOracle(Json::array({Json{{"op", "seal"},
                                       {"key", key64.toStdString()},
                                       {"plain", QByteArray("from python ✓").toBase64().toStdString()}},
                                  Json{{"op", "seal"},
                                       {"key", key64.toStdString()},
                                       {"plain", QByteArray("ok \xff\xfe end").toBase64().toStdString()}}}));
    ASSERT_EQ(sealedByPython.size(), 2u);
    // The raw bytes are needed for m6 below, which keeps 10 of them: fewer than the 16 bytes of
    // the tag alone.
    const QByteArray sealedHello =
        QByteArray::fromBase64(QByteArray::fromStdString(hello["cipher"].get<std::string>()));
    // Marks a field to be removed. JSON null cannot serve for that, because a null field and an
    // absent one are separate cases here.
    static const char* const kDrop = "<leave this key out>";
    // Starts from a message that would decrypt and lays the given fields over it, so each item
    // differs from a good one just where its row says so.
    auto item = [&](const char* id, Json extra) {
        Json m = {{"id", id},
                  {"chat_id", kChatId},
                  {"role", "user"},
                  {"timestamp", "2024-05-01T10:00:00.000"},
                  {"content_cipher", hello["cipher"]},
                  {"nonce", hello["nonce"]},
                  {"alg", "AES-256-GCM"},
                  {"is_deleted", 0},
                  {"updated_at", "2024-05-03T00:00:00Z"},
                  {"version", 1}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (*it == kDrop)
                m.erase(it.key());
            else
                m[it.key()] = *it;
        }
        return m;
    };
    const Json drop = kDrop;
    // Of the twelve elements, m1, m2, m3, m10 and m11 come through. A null or absent is_deleted
    // reads as 0. m10 is marked as deleted and is still delivered, so the caller learns of the
    // deletion. m4 to m9 each have an algorithm, nonce or cipher that cannot be used, and the last
    // element is not an object.
    Json messages = Json::array({
        item("m1", {}),
        item("m2", {{"is_deleted", nullptr}, {"role", "assistant"}}),
        item("m3", {{"is_deleted", drop}, {"updated_at", drop}}),
        item("m4", {{"alg", "AES-128-GCM"}}),
        item("m5", {{"nonce", QByteArray(8, 'n').toBase64().toStdString()}}),
        item("m6", {{"content_cipher", sealedHello.first(10).toBase64().toStdString()}}),
        item("m7", {{"content_cipher", 12345}}),
        item("m8", {{"nonce", drop}}),
        item("m9", {{"nonce", "@@not base64@@"}}),
        item("m10", {{"content_cipher", sealedByPython[0]["cipher"]},
                     {"nonce", sealedByPython[0]["nonce"]},
                     {"is_deleted", 1}}),
        item("m11", {{"content_cipher", sealedByPython[1]["cipher"]}, {"nonce", sealedByPython[1]["nonce"]}}),
        Json("not an item"),
    });
    answer(Server::Response::json(toStd(dumpCompact(Json{{"messages", messages}})).c_str()));

    const QList<Json> got = QCoro::waitFor(s->downloadMessages(kChatId));
    EXPECT_EQ(server.lastRequest().target, QByteArray("/api/messages/") + kChatId);
    expectHeaders(server.lastRequest());
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(keysOf(got[0]), (QStringList{"id", "role", "content", "timestamp", "is_deleted", "updated_at"}));
    // An absent updated_at is given as null, so the result has the same keys for all items. In m11
    // the two malformed bytes each become the replacement character U+FFFD, which is EF BF BD in
    // UTF-8. The message is kept, because its tag is valid and just the text encoding is damaged.
    const Json expected[] = {
        {{"id", "m1"},
         {"role", "user"},
         {"content", "hello 世界"},
         {"timestamp", "2024-05-01T10:00:00.000"},
         {"is_deleted", 0},
         {"updated_at", "2024-05-03T00:00:00Z"}},
        {{"id", "m2"},
         {"role", "assistant"},
         {"content", "hello 世界"},
         {"timestamp", "2024-05-01T10:00:00.000"},
         {"is_deleted", 0},
         {"updated_at", "2024-05-03T00:00:00Z"}},
        {{"id", "m3"},
         {"role", "user"},
         {"content", "hello 世界"},
         {"timestamp", "2024-05-01T10:00:00.000"},
         {"is_deleted", 0},
         {"updated_at", nullptr}},
        {{"id", "m10"},
         {"role", "user"},
         {"content", "from python ✓"},
         {"timestamp", "2024-05-01T10:00:00.000"},
         {"is_deleted", 1},
         {"updated_at", "2024-05-03T00:00:00Z"}},
        {{"id", "m11"},
         {"role", "user"},
         {"content", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
         {"timestamp", "2024-05-01T10:00:00.000"},
         {"is_deleted", 0},
         {"updated_at", "2024-05-03T00:00:00Z"}},
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], expected[i]) << got[i].dump();
}

TEST_F(CloudSyncServiceTest, DownloadUpdatedMessagesSendsSinceFullyEncoded) {
    answer(Server::Response::json(R"({"messages":null})"));
    auto s = ready();
    // The plus sign of the zone offset is the critical character: many servers read a bare plus in
    // a query as a blank, which would spoil the time. It must therefore travel as %2B.
    const QString since = "2024-05-01T10:00:00.123+08:00";
    EXPECT_TRUE(QCoro::waitFor(s->downloadUpdatedMessages(kChatId, since)).isEmpty());
    const auto r = server.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target,
              QByteArray("/api/messages/") + kChatId + "/updated?since=2024-05-01T10%3A00%3A00.123%2B08%3A00");
    expectHeaders(r);
    // The 6 skips the length of "since=". Decoding the rest must give back the exact text that was
    // passed in.
    EXPECT_EQ(QUrl::fromPercentEncoding(r.target.mid(r.target.indexOf("since=") + 6)), since);

    struct Case {
        const char* name;
        Server::Response response;
    };
    const Case cases[] = {
        {"messages an object", Server::Response::json(R"({"messages":{}})")},
        {"status 500", Server::Response::json(R"({"messages":[]})", 500)},
        {"body a list", Server::Response::json("[]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        EXPECT_TRUE(QCoro::waitFor(s->downloadUpdatedMessages(kChatId, since)).isEmpty());
    }
}

TEST_F(CloudSyncServiceTest, SyncChatMetadataSealsTheRecordWithoutItsMessages) {
    answer(Server::Response::json("{}", 201));
    auto s = ready();
    // The messages hold a word that can be searched for in the request, and the nested apiConfig
    // shows that inner objects are sealed along with the record.
    const Json record = {{"id", kChatId},
                         {"roleId", "r1"},
                         {"messages", Json::array({Json{{"content", "secret"}}})},
                         {"apiConfig", {{"model", "m"}}},
                         {"createdAt", "2024-05-01T10:00:00.000"}};
    std::optional<Json> observedBody;
    s->requestObserver = [&](const QString&, const std::optional<Json>& body) { observedBody = body; };
    EXPECT_TRUE(QCoro::waitFor(s->syncChatMetadata(record)));
    // The messages are left out of what is sent, but the caller's own record must still have them.
    EXPECT_TRUE(record.contains("messages"));

    const auto r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/chats/sync");
    expectHeaders(r);
    const Json body = bodyOf(r);
    // The id and the title go out in readable form beside the sealed record. The upload names the
    // sealed field data_cipher, whereas the chat list above is read from dataCipher, so the two
    // names must not be merged.
    EXPECT_EQ(keysOf(body), (QStringList{"id", "title", "data_cipher", "nonce", "alg"}));
    EXPECT_EQ(body["id"], kChatId);
    EXPECT_EQ(body["title"], "New Chat");
    EXPECT_EQ(body["alg"], "AES-256-GCM");
    EXPECT_EQ(observedBody, body);
    EXPECT_FALSE(r.body.contains("secret"));

    const Json plain = aesGcmOracle(Json::array({pyOpen(jsonText(body, "data_cipher"), jsonText(body, "nonce"))}));
    ASSERT_EQ(plain.size(), 1u);
    const auto opened = parseJson(QByteArray::fromBase64(QByteArray::fromStdString(plain[0].get<std::string>())));
    ASSERT_TRUE(opened.has_value());
    // Builds the expected content by removing messages from a copy. Everything else must come out
    // of the cipher text unchanged.
    Json withoutMessages = record;
    withoutMessages.erase("messages");
    EXPECT_EQ(*opened, withoutMessages);
    EXPECT_EQ(keysOf(*opened), keysOf(withoutMessages)) << "the record keeps its key order";

    struct Case {
        const char* name;
        int status;
        bool expected;
    };
    // Only 200 and 201 count as stored, so a 204 is a failure. The body is the plain text
    // "whatever", which shows that for this operation the status alone decides, unlike for the
    // uploads of messages.
    const Case cases[] = {
        {"200", 200, true}, {"201", 201, true}, {"204", 204, false}, {"400", 400, false}, {"503", 503, false}};
    Json titled = record;
    titled["title"] = "Trip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(Server::Response::text("whatever", c.status));
        EXPECT_EQ(QCoro::waitFor(s->syncChatMetadata(titled)), c.expected);
        EXPECT_EQ(bodyOf(server.lastRequest())["title"], "Trip");
    }
}

TEST_F(CloudSyncServiceTest, KeyIsNotFollowedToAnotherOrigin) {
    Server other;
    // A valid chat list, so that following the redirect would give one chat instead of none.
    other.setHandler([](const Server::Request&) { return Server::Response::json(R"({"chats":[{"id":"stolen"}]})"); });
    const QByteArray elsewhere = other.url("/api/chats").toUtf8();
    server.setHandler([&](const Server::Request& r) {
        if (r.path() == "/api/chats") {
            Server::Response moved;
            moved.status = 302;
            moved.headers << qMakePair(QByteArray("Location"), elsewhere);
            return moved;
        }
        return Server::Response::json(R"({"chats":[{"id":"same-origin"}]})");
    });
    auto s = ready();
    EXPECT_TRUE(QCoro::waitFor(s->listChats()).isEmpty());
    EXPECT_TRUE(other.requests().isEmpty()) << "the bearer key went to another origin";

    // A redirect within the same origin is followed.
    server.setHandler([](const Server::Request& r) {
        if (r.path() == "/api/chats") {
            Server::Response moved;
            moved.status = 302;
            // A relative address resolves to the same host and port, so the key may go along. The
            // new path is not redirected again, so the second request gets the list.
            moved.headers << qMakePair(QByteArray("Location"), QByteArray("/v2/chats"));
            return moved;
        }
        return Server::Response::json(R"({"chats":[{"id":"same-origin"}]})");
    });
    const QList<Json> list = QCoro::waitFor(s->listChats());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]["id"], "same-origin");
    EXPECT_EQ(server.lastRequest().target, "/v2/chats");
}

TEST_F(CloudSyncServiceTest, UnreachableOrSilentServerGivesNeutralResults) {
    {
        Server silent;
        Server::Response hang;
        hang.hang = true;
        silent.setHandler([hang](const Server::Request&) { return hang; });
        configure(silent.url());
        // The client is fully configured here, so the neutral results come from the timeout and
        // not from a refusal to send. The six requests counted below confirm that each call went
        // out.
        auto s = ready();
        // Each of the six calls waits for the full limit, so the block takes about 1.8 seconds.
        s->setTimeout(std::chrono::milliseconds(300));
        expectAllNeutral(*s);
        EXPECT_EQ(silent.requests().size(), 6);
    }
    // Takes the port of a server that is then destroyed. Nothing listens there afterwards, so
    // connections are refused at once, which is a different failure from the silence above.
    quint16 closedPort = 0;
    {
        Server gone;
        closedPort = gone.port();
    }
    configure(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    auto s = ready();
    expectAllNeutral(*s);
}

TEST_F(CloudSyncServiceTest, EnvelopesInteroperateWithAnIndependentAesGcm) {
    auto s = ready();
    // The last text has 5000 characters of three UTF-8 bytes each, so it covers many cipher blocks
    // as well as characters outside ASCII. Its line break and quotes must survive too. The empty
    // text is sealed to a tag alone.
    const QStringList texts = {"", "a", "你好，世界 🌏", QString(5000, QChar(0x4E2D)) + "\n\"quoted\""};
    Json ops = Json::array();
    for (const QString& t : texts) {
        const Json envelope = s->encryptData(t);
        EXPECT_EQ(keysOf(envelope), (QStringList{"cipher", "nonce", "alg"}));
        EXPECT_EQ(envelope["alg"], "AES-256-GCM");
        ops.push_back(pyOpen(jsonText(envelope, "cipher"), jsonText(envelope, "nonce")));
    }
    // Adds the seal operations after all the open ones. With four texts, results 0 to 3 are opened
    // texts and 4 to 7 are sealed ones, which is why the second half is read at texts.size() + i.
    for (const QString& t : texts)
        ops.push_back(Json{{"op", "seal"},
                           {"key", testKey().toBase64().toStdString()},
                           {"plain", t.toUtf8().toBase64().toStdString()}});
    const Json out = aesGcmOracle(ops);
    ASSERT_EQ(out.size(), size_t(2 * texts.size()));
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(out[size_t(i)].get<std::string>()))),
            texts[i]);
        const Json& sealed = out[size_t(texts.size() + i)];
        EXPECT_EQ(s->decryptData(jsonText(sealed, "cipher"), jsonText(sealed, "nonce"), "AES-256-GCM"), texts[i]);
    }
}

TEST_F(CloudSyncServiceTest, DecryptDataFailsCleanlyWithItsReason) {
    auto s = ready();
    const Json envelope = s->encryptData("payload");
    const QString cipher = jsonText(envelope, "cipher");
    const QString nonce = jsonText(envelope, "nonce");
    // Changes the lowest bit of the last byte. The tag follows the cipher text, so this damages
    // the tag and leaves the content bytes as they were.
    QByteArray tampered = QByteArray::fromBase64(cipher.toLatin1());
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 0x01);
    struct Case {
        const char* name;
        QString cipher, nonce, alg;
        const char* error;
    };
    // The algorithm name is compared exactly, including case. An empty nonce or cipher is valid
    // Base64 for 0 bytes, so it is turned down for its length and not for its encoding. The
    // truncated cipher keeps 15 bytes, one fewer than the 16 of the tag. In each row the other
    // values are good, so the message can only come from the one that was changed.
    const Case cases[] = {
        {"other algorithm", cipher, nonce, "AES-128-GCM", "Unsupported encryption algorithm: AES-128-GCM"},
        {"case differs", cipher, nonce, "aes-256-gcm", "Unsupported encryption algorithm: aes-256-gcm"},
        {"cipher not Base64", "%%%", nonce, "AES-256-GCM", "Invalid Base64 in the cipher"},
        {"nonce not Base64", cipher, "n\xC3\xA9", "AES-256-GCM", "Invalid Base64 in the nonce"},
        {"nonce of 16 bytes", cipher, QString::fromLatin1(QByteArray(16, 'n').toBase64()), "AES-256-GCM",
         "Invalid nonce length: 16 bytes instead of 12"},
        {"empty nonce", cipher, "", "AES-256-GCM", "Invalid nonce length: 0 bytes instead of 12"},
        {"truncated cipher", QString::fromLatin1(QByteArray::fromBase64(cipher.toLatin1()).first(15).toBase64()), nonce,
         "AES-256-GCM", "Ciphertext is shorter than its authentication tag"},
        {"empty cipher", "", nonce, "AES-256-GCM", "Ciphertext is shorter than its authentication tag"},
        {"tag changed", QString::fromLatin1(tampered.toBase64()), nonce, "AES-256-GCM", "Authentication tag mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)s->decryptData(c.cipher, c.nonce, c.alg);
            ADD_FAILURE() << "decrypted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(c.error));
        }
    }

    // The client has to be created after the removal. It starts without an error, and the missing
    // key shows when something is to be decrypted.
    env->secureStore().values.remove("e2ee_key");
    auto keyless = service();
    try {
        (void)keyless->decryptData(cipher, nonce, "AES-256-GCM");
        ADD_FAILURE() << "decrypted without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "E2EE not configured");
    }
}

// Collects what the service logs while a test runs.
class LogCapture {
public:
    // The lines are static and outlive a capture, so they are cleared first. The handler is a
    // plain function pointer in Qt, so the lambda cannot capture this object and has to write to
    // static storage.
    LogCapture() {
        s_lines.clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { s_lines << m; });
    }
    // Puts the earlier handler back, so messages logged after the test take their usual way again.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(CloudSyncServiceTest, LogLinesNameTheOperationButNeverTheKeys) {
    // Must come before ready(), since init already writes one of the lines checked below.
    LogCapture capture;
    auto s = ready();
    // A 401 makes all six operations fail after they were sent, so each has to log an error under
    // its own name.
    answer(Server::Response::json(R"({"error":"bad key"})", 401));
    expectAllNeutral(*s);
    // The nonce "AAAA" decodes to 3 bytes instead of 12. This spoils one message and not the
    // download, so the line has its own wording and gives the reason.
    answer(Server::Response::json(
        R"({"messages":[{"id":"x","content_cipher":"AAAA","nonce":"AAAA","alg":"AES-256-GCM"}]})"));
    (void)QCoro::waitFor(s->downloadMessages(kChatId));

    const QStringList lines = LogCapture::lines();
    const QString all = lines.join('\n');
    EXPECT_TRUE(all.contains("CloudSyncService.init - Initialized with baseUrl: " + server.url())) << all.toStdString();
    for (const char* op : {"syncMessages", "checkChatExists", "listChats", "downloadMessages",
                           "downloadUpdatedMessages", "syncChatMetadata"})
        EXPECT_TRUE(all.contains(QStringLiteral("CloudSyncService.%1 - Error: ").arg(op))) << op;
    EXPECT_TRUE(all.contains("CloudSyncService.downloadMessages - Failed to decrypt message: Invalid nonce length"));
    // Looks for the whole CloudKey, then for a part of it, then for the Base64 form of the E2EE
    // key, so a shortened key in a log line would be found as well.
    EXPECT_FALSE(all.contains(kCloudKey));
    EXPECT_FALSE(all.contains("Secret"));
    EXPECT_FALSE(all.contains(QString::fromLatin1(testKey().toBase64())));

    // Now the URL is present and the CloudKey is not. The line says which of the two is set as
    // true or false and does not print either value. The capture is still active, so lines() is
    // read again to include it.
    env->secureStore().values.remove("cloud_key");
    (void)service();
    EXPECT_TRUE(LogCapture::lines().join('\n').contains(
        "CloudSyncService.init - Missing cloud configuration: baseUrl=true, cloudKey=false"));
}

}  // namespace
