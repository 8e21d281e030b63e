// The cloud account rules: which addresses the CloudKey may reach, what a scanned code yields, the
// login and clearing requests on the wire, and the E2EE key and test envelopes checked against
// OpenSSL's command line and Python's `cryptography`.
#include "settings/cloud_account.h"

#include "core/crypto.h"
#include "support/aes_gcm_oracle.h"
#include "support/loopback_http_server.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// Runs a command line tool to its end and returns its trimmed output. The tool must be on the
// search path. Its input is closed at once, so a program that reads standard input sees the end
// instead of waiting. The checks do not stop the test, so after a failed start the result is
// simply empty and the caller's comparison fails too.
QString toolOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// OpenSSL's own PBKDF2, as lowercase hex.
QString opensslPbkdf2(const QString& password, const QByteArray& salt) {
    // The salt is passed as hex because raw bytes would not survive a command line. The tool
    // prints the key as hex pairs separated by colons, so the colons are removed and the letters
    // lowered to match what toHex() gives: 32 bytes become 64 digits.
    const QString out =
        toolOutput(QStringLiteral("openssl"),
                   {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + password, "-kdfopt",
                    "hexsalt:" + QString::fromLatin1(salt.toHex()), "-kdfopt", "iter:200000", "PBKDF2"});
    return out.toLower().remove(QLatin1Char(':'));
}

// Sends the data through standard input and returns the 32 raw digest bytes. Unlike toolOutput
// this must not trim or convert the output, because a digest may begin or end with a byte that
// counts as white space.
QByteArray opensslSha256(const QByteArray& data) {
    QProcess p;
    p.start(QStringLiteral("openssl"), {"dgst", "-sha256", "-binary"});
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(data);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.readAllStandardOutput();
}

// Gives the keys in iteration order, so a comparison with a list checks their order as well as
// their presence.
QStringList keyOrder(const Json& obj) {
    QStringList out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out << toQ(it.key());
    return out;
}

class CloudAccountTest : public test::AppTest {};

TEST_F(CloudAccountTest, TheCloudKeyGoesOnlyToAllowedSecureHosts) {
    // A host passes when it equals an entry or ends with a dot and the entry, after blanks and
    // letter case are evened out. The loopback address is listed here, which is what lets the
    // plain http case through.
    const QStringList suffixes{"vorel.app", "127.0.0.1"};
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://vorel.app", true},
        {"https://sync.vorel.app/api", true},
        {"https://a.b.vorel.app/", true},
        {"  https://SYNC.Vorel.App/api  ", true},
        {"http://127.0.0.1:8080/base", true},
        {"https://evilvorel.app", false},           // the suffix without the dot before it
        {"https://vorel.app.evil.example", false},  // the suffix in the middle
        {"http://sync.vorel.app", false},           // plain http beyond this machine
        {"vorel.app", false},                       // no scheme: no host to check
        {"sync.vorel.app/api", false},
        {"ftp://sync.vorel.app", false},
        {"https://sync.vorel.app/api?x=1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CloudAccount::isAllowedCloudUrl(QString::fromUtf8(c.url), suffixes), c.allowed);
    }
    // The same kind of loopback address that passed above is refused under the default list.
    EXPECT_FALSE(CloudAccount::isAllowedCloudUrl("http://127.0.0.1:8080", CloudAccount::defaultAllowedHostSuffixes()))
        << "loopback only where the configuration names it";
}

TEST_F(CloudAccountTest, AScannedCodeYieldsTheFirstAcceptedName) {
    // In the first row cloudKey wins although token stands earlier in the text, so the choice
    // follows the order of accepted names and not the position. In the third row key is empty, so
    // pwd is used: "%20p%2B4%20" decodes to " p+4 " and is trimmed to "p+4". A text with pairs but
    // no accepted name comes back whole.
    struct Case {
        const char* scanned;
        const char* key;
    } cases[] = {
        {"token=t1&cloudKey=c1", "c1"},                      // a bare query, by precedence
        {"https://sync.vorel.app/connect?token=t2", "t2"},   // an address's query
        {"https://x.example/?key=&pwd=%20p%2B4%20", "p+4"},  // empty skipped, decoded, trimmed
        {R"({"pwd":"  p3  ","other":"x"})", "p3"},           // a JSON object
        {R"({"cloud_key":12345})", "12345"},                 // a number in its text form
        {"  plain-key  ", "plain-key"},                      // anything else, trimmed
        {"a=b", "a=b"},                                      // pairs without an accepted name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        EXPECT_EQ(CloudAccount::extractCloudKey(QString::fromUtf8(c.scanned)), QString::fromUtf8(c.key));
    }
}

TEST_F(CloudAccountTest, LoginSendsTheBearerAndAcceptsOnlyAnObjectWithAnId) {
    Server server;
    // The handler holds body and status by reference, so the cases below change the reply by
    // assigning to them, without installing a new handler.
    QByteArray body = R"({"id":42,"name":"Ann"})";
    int status = 200;
    server.setHandler([&](const Server::Request&) { return Server::Response::json(body, status); });

    const std::optional<Json> user =
        QCoro::waitFor(CloudAccount::fetchUserInfo(server.url("/base/"), QStringLiteral("ck-1")));
    ASSERT_TRUE(user);
    // The server sends the id as the number 42, and userIdOf gives it as text.
    EXPECT_EQ(CloudAccount::userIdOf(*user), QStringLiteral("42"));
    const Server::Request sent = server.lastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/base/api/me");
    EXPECT_EQ(sent.header("authorization"), "Bearer ck-1");

    // Two stages can turn a login down. fetchUserInfo gives nothing unless the status is 200 and
    // the body is a JSON object. An object without a usable id still comes back from it, and then
    // userIdOf refuses it, so a caller has to check both.
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        bool reply;  // fetchUserInfo answers a body
    } cases[] = {
        {"an array", "[1,2]", 200, false},
        {"not JSON", "<html>", 200, false},
        {"another status", R"({"id":1})", 401, false},
        {"no id", R"({"name":"x"})", 200, true},
        {"a null id", R"({"id":null})", 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body = c.body;
        status = c.status;
        const std::optional<Json> got = QCoro::waitFor(CloudAccount::fetchUserInfo(server.url(), "ck-1"));
        EXPECT_EQ(got.has_value(), c.reply);
        if (got) EXPECT_FALSE(CloudAccount::userIdOf(*got));
    }
    EXPECT_FALSE(QCoro::waitFor(CloudAccount::fetchUserInfo(server.url(), "ck\r\nX-Evil: 1")))
        << "a key that would end the header is never sent";
}

TEST_F(CloudAccountTest, ARedirectToAnotherOriginIsNotFollowed) {
    Server elsewhere;
    // This reply would pass as a valid login, so a followed redirect would show up in the result
    // as well as in the request list. The two servers share the host and differ in the port, which
    // is enough to make them different origins.
    elsewhere.setHandler([](const Server::Request&) { return Server::Response::json(R"({"id":"stolen"})"); });
    Server server;
    server.setHandler([&](const Server::Request&) {
        Server::Response r;
        r.status = 302;
        r.headers = {{"Location", elsewhere.url("/api/me").toUtf8()}};
        return r;
    });
    EXPECT_FALSE(QCoro::waitFor(CloudAccount::fetchUserInfo(server.url(), "ck-1")));
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the bearer key must not reach another port";
}

TEST_F(CloudAccountTest, AServerThatNeverAnswersEndsTheLogin) {
    Server server;
    server.setHandler([](const Server::Request&) {
        Server::Response r;
        // The server takes the request but sends no reply, so only the transfer limit can end the
        // call. It is cut to 300 ms to keep the test short.
        r.hang = true;
        return r;
    });
    CloudAccount::Timeouts quick;
    quick.transfer = std::chrono::milliseconds(300);
    EXPECT_FALSE(QCoro::waitFor(CloudAccount::fetchUserInfo(server.url(), "ck-1", quick)));
}

TEST_F(CloudAccountTest, ClearingSendsOnlyTheCloudKeyHeader) {
    Server server;
    // Captured by reference, so the same handler first answers 204, which counts as success with
    // an empty body, and later 500.
    int status = 204;
    server.setHandler([&](const Server::Request&) { return Server::Response::text("", status); });
    EXPECT_TRUE(QCoro::waitFor(CloudAccount::clearCloudData(server.url(), "ck-9")));
    const Server::Request sent = server.lastRequest();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.path(), "/api/messages/clear-all");
    EXPECT_EQ(sent.header("x-cloud-key"), "ck-9");
    EXPECT_FALSE(sent.headers.contains("authorization"));
    status = 500;
    EXPECT_FALSE(QCoro::waitFor(CloudAccount::clearCloudData(server.url(), "ck-9")));
}

TEST_F(CloudAccountTest, TheKeyFromAUserIdMatchesOpenSsl) {
    const QString password = QStringLiteral("Pass-w0rd!x");
    const QString userId = QStringLiteral("user-42");
    const CloudAccount::DerivedKey first = CloudAccount::deriveKey(password, userId);

    // The salt is the first 16 of the 32 digest bytes of the user id followed by a fixed tail. A
    // change to the tail, the cut or the UTF-8 encoding would give the same user and password a
    // different key, and data sealed under the earlier key would no longer open.
    const QByteArray salt = opensslSha256(userId.toUtf8() + "#lunar-kx7q-r2").left(16);
    ASSERT_EQ(salt.size(), 16);
    EXPECT_EQ(jsonString(first.params, "salt"), QString::fromLatin1(salt.toBase64()));
    const QByteArray key = QByteArray::fromBase64(first.keyBase64.toLatin1());
    EXPECT_EQ(QString::fromLatin1(key.toHex()), opensslPbkdf2(password, salt));
    // The check value is the digest of the 32 raw key bytes, not of their Base64 text.
    EXPECT_EQ(jsonString(first.params, "keyCheck"), QString::fromLatin1(opensslSha256(key).toBase64()));

    EXPECT_EQ(keyOrder(first.params), (QStringList{"alg", "kdf", "salt", "iterations", "keyLength", "nonceSize",
                                                   "createdAt", "keyId", "keyCheck", "saltDerivedFrom"}));
    EXPECT_EQ(jsonString(first.params, "alg"), "AES-256-GCM");
    EXPECT_EQ(jsonString(first.params, "kdf"), "PBKDF2-HMAC-SHA256");
    EXPECT_EQ(first.params["iterations"], 200000);
    EXPECT_EQ(first.params["keyLength"], 32);
    EXPECT_EQ(first.params["nonceSize"], 12);
    EXPECT_EQ(jsonString(first.params, "saltDerivedFrom"), "user_id#lunar-kx7q-r2");
    // The key id is 16 lowercase hex digits. The creation time has milliseconds and no zone mark.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(jsonString(first.params, "keyId")).hasMatch());
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)")
                    .match(jsonString(first.params, "createdAt"))
                    .hasMatch());

    // The same password and user id give the same key again, yet the key id differs, so the id
    // marks one derivation and cannot be used to tell whether two keys are equal.
    const CloudAccount::DerivedKey again = CloudAccount::deriveKey(password, userId);
    EXPECT_EQ(again.keyBase64, first.keyBase64) << "every device of the user derives the same key";
    EXPECT_NE(jsonString(again.params, "keyId"), jsonString(first.params, "keyId"));

    // Without a user id the salt is random, so the same password gives two different keys. Such a
    // key can be derived again only with the salt kept in its parameters, which the last check
    // does through OpenSSL.
    const CloudAccount::DerivedKey random1 = CloudAccount::deriveKey(password, std::nullopt);
    const CloudAccount::DerivedKey random2 = CloudAccount::deriveKey(password, std::nullopt);
    EXPECT_EQ(jsonString(random1.params, "saltDerivedFrom"), "random");
    EXPECT_NE(random1.keyBase64, random2.keyBase64);
    EXPECT_EQ(QString::fromLatin1(QByteArray::fromBase64(random1.keyBase64.toLatin1()).toHex()),
              opensslPbkdf2(password, QByteArray::fromBase64(jsonText(random1.params, "salt").toLatin1())));
}

TEST_F(CloudAccountTest, GeneratedPasswordsDrawTheWholeAlphabet) {
    // 26 lowercase letters, 26 capitals, 10 digits and 14 symbols make the 76 characters expected
    // below.
    const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=");
    QSet<QChar> seen;
    QSet<QString> passwords;
    // 600 passwords of 24 characters are 14400 draws, about 189 for each of the 76 characters.
    // With even draws it is practically impossible that one stays unseen, so a miss points to a
    // part of the alphabet that cannot be reached.
    for (int i = 0; i < 600; ++i) {
        const QString p = CloudAccount::generatePassword();
        ASSERT_EQ(p.size(), 24);
        for (QChar c : p) {
            ASSERT_TRUE(alphabet.contains(c)) << p.toStdString();
            seen.insert(c);
        }
        passwords.insert(p);
    }
    EXPECT_EQ(seen.size(), 76);
    EXPECT_EQ(passwords.size(), 600);
}

TEST_F(CloudAccountTest, TestEnvelopesTravelBothWaysWithPython) {
    const QByteArray key = crypto::randomBytes(32);
    const QString keyText = QString::fromLatin1(key.toBase64());
    // Characters of two and three bytes in UTF-8 make sure that the text is encoded the same way
    // on both sides.
    const QString plain = QStringLiteral("héllo, 世界 ✓");

    // An empty nonce argument asks for a generated one. The result is the JSON text of the whole
    // envelope.
    const std::optional<Json> envelope = parseJson(CloudAccount::encryptForTest(keyText, plain, QString()));
    ASSERT_TRUE(envelope && envelope->is_object());
    EXPECT_EQ(keyOrder(*envelope), (QStringList{"cipher", "nonce", "alg"}));
    EXPECT_EQ(QByteArray::fromBase64(jsonString(*envelope, "nonce").toLatin1()).size(), 12);
    // The oracle takes a list of operations and answers with a list in the same order. An opened
    // text comes back as Base64 of its UTF-8 bytes.
    const Json opened = test::aesGcmOracle(Json::array({Json{{"op", "open"},
                                                             {"key", key.toBase64().toStdString()},
                                                             {"nonce", (*envelope)["nonce"]},
                                                             {"cipher", (*envelope)["cipher"]}}}));
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(opened[0].get<std::string>()))),
              plain);
    // With the nonce argument empty, the nonce is taken from the envelope itself.
    EXPECT_EQ(CloudAccount::decryptForTest(keyText, dumpCompact(*envelope), QString()), plain);

    const Json sealed = test::aesGcmOracle(Json::array({Json{
        {"op", "seal"}, {"key", key.toBase64().toStdString()}, {"plain", plain.toUtf8().toBase64().toStdString()}}}));
    EXPECT_EQ(CloudAccount::decryptForTest(keyText, jsonText(sealed[0], "cipher"), jsonText(sealed[0], "nonce")), plain)
        << "a bare cipher text with the nonce typed apart";

    // A nonce given by the caller is used unchanged. AES-GCM requires that a nonce is not repeated
    // under one key, so a fixed one suits a test but not real messages.
    const QString fixedNonce = QString::fromLatin1(QByteArray(12, '\x07').toBase64());
    const std::optional<Json> withNonce = parseJson(CloudAccount::encryptForTest(keyText, plain, fixedNonce));
    EXPECT_EQ(jsonString(*withNonce, "nonce"), fixedNonce);
}

TEST_F(CloudAccountTest, TestToolsRefuseWhatTheyCannotUse) {
    const QString key = QString::fromLatin1(crypto::randomBytes(32).toBase64());
    const QString otherKey = QString::fromLatin1(crypto::randomBytes(32).toBase64());
    const QString envelope = CloudAccount::encryptForTest(key, "secret text", QString());
    // Returns the message of the exception, or a text that matches no expected message, so a call
    // that wrongly succeeds fails the same comparison.
    auto failure = [](const std::function<void()>& f) -> QString {
        try {
            f();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("(no failure)");
    };
    // Each row fails at a different point. "abcd" is not JSON, so it is taken as a bare cipher
    // text and the nonce is then missing. In the last two rows "AAAA" decodes to 3 bytes, too
    // short for a nonce, yet the empty cipher and the algorithm are what gets reported. The 12
    // bytes named in the first message correspond to 16 Base64 characters.
    struct Case {
        const char* name;
        std::function<void()> call;
        QString message;
    } cases[] = {
        {"a 16-byte nonce",
         [&] { (void)CloudAccount::encryptForTest(key, "x", QString::fromLatin1(QByteArray(16, 'n').toBase64())); },
         "Nonce must be 12 bytes (16 chars in base64)"},
        {"a nonce that is not Base64", [&] { (void)CloudAccount::encryptForTest(key, "x", "not base64!"); },
         "Invalid nonce format. Must be valid base64."},
        {"another key", [&] { (void)CloudAccount::decryptForTest(otherKey, envelope, QString()); },
         "Decryption failed. Please check the encrypted content and your E2EE password."},
        {"no nonce anywhere", [&] { (void)CloudAccount::decryptForTest(key, "abcd", QString()); },
         QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON")},
        {"an empty cipher", [&] { (void)CloudAccount::decryptForTest(key, R"({"cipher":"","nonce":"AAAA"})", {}); },
         "Invalid encrypted content format"},
        {"another algorithm",
         [&] {
             (void)CloudAccount::decryptForTest(key, R"({"cipher":"AAAA","nonce":"AAAA","alg":"AES-128-GCM"})", {});
         },
         "Unsupported algorithm: AES-128-GCM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.call), c.message);
    }
}

}  // namespace
