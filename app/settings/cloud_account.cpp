/*
 * Checks cloud addresses, reads a CloudKey out of scanned text, makes the two account requests and
 * handles the encryption password and key, keeping no state between calls. Both requests check
 * address and key first and then share sendOnce, whose HttpReply separates a missing usable reply
 * (error set) from an HTTP status the caller judges. deriveKey turns a password into a Base64 key
 * plus the parameters describing it; encryptForTest and decryptForTest take a key in that form,
 * and the second reads the envelope the first writes. Failed requests end in nullopt or false,
 * whereas deriveKey and the two tests throw std::runtime_error.
 */
#include "settings/cloud_account.h"

#include "core/crypto.h"
#include "core/deferred_delete.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "settings/cloud_endpoint.h"
#include "settings/cloud_sync_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

const char* const kPasswordAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=";
// Has to equal the length of the alphabet above (26 + 26 + 10 + 14 = 76), because generatePassword
// indexes the string with a remainder of this number.
constexpr int kAlphabetSize = 76;
// The order is a priority: firstAccepted tries the names in this sequence, whatever their order in
// the text, so "token=a&key=b" yields "b".
const char* const kAcceptedKeyNames[] = {"cloudKey", "cloud_key", "key", "password", "pwd", "token"};

// Being noreturn, it lets callers dereference an optional right after a failed check has been
// refused.
[[noreturn]] void refuse(const QString& message) { throw std::runtime_error(toStd(message)); }

// Standard Base64 with its padding, or nullopt.
std::optional<QByteArray> strictBase64(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text) return std::nullopt;
    // The abort option makes a foreign character, such as a line break inside the text, a failure;
    // by default Qt would skip it and decode the rest.
    auto decoded =
        QByteArray::fromBase64Encoding(latin, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Tolerates spaces around the text but no other length than an AES-256 key, so the cipher calls
// receive a key of the right size or none.
std::optional<QByteArray> storedKey(const QString& keyBase64) {
    std::optional<QByteArray> key = strictBase64(keyBase64.trimmed());
    if (!key || key->size() != crypto::kAes256KeySize) return std::nullopt;
    return key;
}

// The lookup returns an empty string for a name it lacks. A blank value counts as missing too, and
// the search goes on with the next name.
template <typename Lookup>
std::optional<QString> firstAccepted(Lookup lookup) {
    for (const char* name : kAcceptedKeyNames) {
        const QString value = lookup(QString::fromLatin1(name)).trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

struct HttpReply {
    // Stays 0 when no HTTP response arrived, which sendOnce uses to tell a network failure from an
    // HTTP error status.
    int status = 0;
    QByteArray body;
    QString error;  // set when no usable reply came back
};

// One request with a time limit for getting it out (the connection and, for https, the handshake)
// and one for silence after that. Redirects stay on the same origin: the credential rides along.
QCoro::Task<HttpReply> sendOnce(QNetworkRequest request, QByteArray verb, CloudAccount::Timeouts timeouts) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(timeouts.transfer.count()));
    // Both go with a deferred delete: this coroutine resumes inside the reply's finished(), an
    // abort (the time limits below) goes on using the reply once that emission returns.
    const DeferredPtr<QNetworkAccessManager> http(new QNetworkAccessManager);
    const DeferredPtr<QNetworkReply> reply(http->sendCustomRequest(request, verb));
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    bool connectTimedOut = false;
    QObject::connect(&connectLimit, &QTimer::timeout, reply.get(), [&connectTimedOut, r = reply.get()] {
        // Set before abort(), because abort() emits finished() and the coroutine may resume and
        // read the flag before that call returns.
        connectTimedOut = true;
        r->abort();
    });
    // Once the request is out only the transfer timeout applies; a slow answer must not be
    // reported as a failed connection.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectLimit, &QTimer::stop);
    connectLimit.start(timeouts.connect);
    co_await reply.get();
    connectLimit.stop();

    HttpReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen()) out.body = reply->readAll();
    // The time limit comes first because the abort it causes also sets a network error. Qt reports
    // a 404 as an error as well, but with a status present it is left to the caller, so error
    // stays empty. A redirect target still present here is one the same-origin policy did not
    // follow.
    if (connectTimedOut)
        out.error = QStringLiteral("no connection within %1 s").arg(timeouts.connect.count() / 1000);
    else if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.error = reply->errorString();
    else if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        out.error = QStringLiteral("redirect to another origin refused");
    co_return out;
}

}  // namespace

QStringList CloudAccount::defaultAllowedHostSuffixes() { return {QStringLiteral("vorel.app")}; }

bool CloudAccount::isAllowedCloudUrl(const QString& text, const QStringList& suffixes) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !CloudEndpoint::baseUrlProblem(trimmed).isEmpty()) return false;
    const QString host = QUrl(trimmed).host().toLower();
    if (host.isEmpty()) return false;
    for (const QString& suffix : suffixes) {
        const QString s = suffix.trimmed().toLower();
        // An empty suffix would reduce the test below to "ends with a dot" and accept such a host.
        if (s.isEmpty()) continue;
        // The added dot keeps the match on a label boundary: for the suffix "a.b" the host "x.a.b"
        // passes and "xa.b" does not.
        if (host == s || host.endsWith(QLatin1Char('.') + s)) return true;
    }
    return false;
}

QString CloudAccount::extractCloudKey(const QString& scanned) {
    std::optional<QString> found;
    const QUrl url(scanned.trimmed());
    if (url.isValid() && url.hasQuery()) {
        const QUrlQuery query(url);
        found = firstAccepted([&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); });
    }
    // A plain key may itself contain "=", for instance as Base64 padding. "abc=" parses as a query
    // item named "abc", which is no accepted name, so the text falls through to the end and is
    // returned whole.
    if (!found && scanned.contains(QLatin1Char('='))) {
        const QUrlQuery query(scanned.trimmed());
        found = firstAccepted([&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); });
    }
    if (!found) {
        const std::optional<Json> json = parseJson(scanned);
        if (json && json->is_object())
            found = firstAccepted([&json](const QString& name) {
                const auto it = json->find(toStd(name));
                return it == json->end() ? QString() : jsonAsText(*it);
            });
    }
    return found ? *found : scanned.trimmed();
}

// The parameters are taken by value because the coroutine goes on using its own copies after the
// caller's expressions are gone.
QCoro::Task<std::optional<Json>> CloudAccount::fetchUserInfo(QString baseUrl, QString cloudKey, Timeouts timeouts) {
    const QString base = baseUrl.trimmed();
    // Both checks come before the request is built, so a refused address or a key with control
    // characters sends nothing and gives nullopt without a log line.
    if (!CloudEndpoint::baseUrlProblem(base).isEmpty() || !CloudEndpoint::fitsInHeader(cloudKey))
        co_return std::nullopt;
    QNetworkRequest request(CloudEndpoint::join(base, QStringLiteral("/api/me")));
    request.setRawHeader("Authorization", "Bearer " + cloudKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    const HttpReply reply = co_await sendOnce(request, "GET", timeouts);
    if (!reply.error.isEmpty() || reply.status != 200) {
        logLine(QStringLiteral("CloudAccount.fetchUserInfo - Error: %1")
                    .arg(reply.error.isEmpty() ? QStringLiteral("status %1").arg(reply.status) : reply.error));
        co_return std::nullopt;
    }
    std::optional<Json> body = parseJson(reply.body);
    if (!body || !body->is_object()) {
        logLine(QStringLiteral("CloudAccount.fetchUserInfo - Error: the reply is not a JSON object"));
        co_return std::nullopt;
    }
    co_return body;
}

QCoro::Task<bool> CloudAccount::clearCloudData(QString baseUrl, QString cloudKey, Timeouts timeouts) {
    const QString base = baseUrl.trimmed();
    if (!CloudEndpoint::baseUrlProblem(base).isEmpty() || !CloudEndpoint::fitsInHeader(cloudKey)) co_return false;
    QNetworkRequest request(CloudEndpoint::join(base, QStringLiteral("/api/messages/clear-all")));
    request.setRawHeader("X-Cloud-Key", cloudKey.toUtf8());
    timeouts.connect = timeouts.transfer;  // one 30-second limit for the whole exchange
    const HttpReply reply = co_await sendOnce(request, "DELETE", timeouts);
    // Any 2xx status counts and the body is not looked at, so an empty 204 reply is a success.
    const bool ok = reply.error.isEmpty() && reply.status >= 200 && reply.status < 300;
    if (!ok)
        logLine(QStringLiteral("CloudAccount.clearCloudData - Error: %1")
                    .arg(reply.error.isEmpty() ? QStringLiteral("status %1").arg(reply.status) : reply.error));
    co_return ok;
}

std::optional<QString> CloudAccount::userIdOf(const Json& userInfo) {
    const Json* id = jsonMember(userInfo, "id");
    if (!id) return std::nullopt;
    // When this text goes to deriveKey, its exact characters enter the salt, so another text form
    // of the same id would give another key.
    return jsonAsText(*id);
}

QString CloudAccount::generatePassword() {
    // Bytes of 228 and above are drawn again: 228 is the largest multiple of 76 a byte holds, so
    // every character is equally likely.
    constexpr int kLimit = 256 - 256 % kAlphabetSize;
    QString password;
    while (password.size() < kPasswordLength) {
        // Each round draws 24 bytes and drops on average 28 of 256, about 11 percent, so a further
        // round usually fills the gap; the break below discards surplus bytes.
        for (const char byte : crypto::randomBytes(kPasswordLength)) {
            // A plain char may be signed; without the cast a byte over 127 could turn negative and
            // index before the alphabet.
            const int value = static_cast<unsigned char>(byte);
            if (value >= kLimit) continue;
            // Byte 200 gives 200 % 76 = 48, the letter "W".
            password.append(QLatin1Char(kPasswordAlphabet[value % kAlphabetSize]));
            if (password.size() == kPasswordLength) break;
        }
    }
    return password;
}

CloudAccount::DerivedKey CloudAccount::deriveKey(const QString& password, const std::optional<QString>& userId) {
    const QByteArray suffix = QByteArray(kSaltSuffix);
    // The suffix, the salt size and the iteration count all shape the key: changing one makes the
    // same password give a different key. Without a user id each call draws a new salt, so only
    // the salt stored in the parameters can repeat the derivation.
    const QByteArray salt =
        userId ? crypto::sha256(userId->toUtf8() + suffix).left(kSaltSize) : crypto::randomBytes(kSaltSize);
    QByteArray key = crypto::pbkdf2HmacSha256(password.toUtf8(), salt, kIterations, crypto::kAes256KeySize);
    if (key.size() != crypto::kAes256KeySize) refuse(QStringLiteral("key derivation failed"));

    Json params = Json::object();
    params["alg"] = CloudSyncService::kAlgorithm;
    params["kdf"] = "PBKDF2-HMAC-SHA256";
    params["salt"] = salt.toBase64().toStdString();
    params["iterations"] = kIterations;
    params["keyLength"] = crypto::kAes256KeySize;
    params["nonceSize"] = CloudSyncService::kNonceSize;
    params["createdAt"] = toStd(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    // Random on every call, so deriving the same key twice gives two ids, whereas keyCheck below
    // depends on the key alone and comes out the same.
    params["keyId"] = crypto::randomBytes(8).toHex().toStdString();
    params["keyCheck"] = crypto::sha256(key).toBase64().toStdString();
    params["saltDerivedFrom"] = userId ? "user_id" + std::string(kSaltSuffix) : std::string("random");
    DerivedKey out{std::move(params), QString::fromLatin1(key.toBase64())};
    // Overwrites the working copy only after its hash and Base64 text have been taken; the
    // returned keyBase64 still holds the key.
    key.fill('\0');
    return out;
}

bool CloudAccount::isOlderSaltForm(const Json& params) {
    // deriveKey writes "user_id" plus the suffix or "random" here, so parameters it makes never
    // match.
    return jsonString(params, "saltDerivedFrom") == QStringLiteral("cloud_key") + QLatin1String(kSaltSuffix);
}

QString CloudAccount::encryptForTest(const QString& keyBase64, const QString& input, const QString& nonceText) {
    QByteArray nonce;
    const QString nonceField = nonceText.trimmed();
    if (nonceField.isEmpty()) {
        nonce = crypto::randomBytes(CloudSyncService::kNonceSize);
    } else {
        const std::optional<QByteArray> decoded = strictBase64(nonceField);
        if (!decoded) refuse(QStringLiteral("Invalid nonce format. Must be valid base64."));
        // 12 bytes are exactly 16 Base64 characters without padding, since 12 / 3 * 4 = 16.
        if (decoded->size() != CloudSyncService::kNonceSize)
            refuse(QStringLiteral("Nonce must be 12 bytes (16 chars in base64)"));
        nonce = *decoded;
    }
    std::optional<QByteArray> key = storedKey(keyBase64);
    if (!key) refuse(QStringLiteral("Encryption error: the stored E2EE key is not 32 bytes of Base64"));
    QString error;
    const std::optional<QByteArray> sealed = crypto::aes256GcmSeal(*key, nonce, input.toUtf8(), {}, &error);
    // Wiped before the result is checked, so that the throw on failure does not skip it.
    key->fill('\0');
    if (!sealed) refuse(QStringLiteral("Encryption error: ") + error);
    Json envelope = Json::object();
    envelope["cipher"] = sealed->toBase64().toStdString();
    envelope["nonce"] = nonce.toBase64().toStdString();
    envelope["alg"] = CloudSyncService::kAlgorithm;
    return dumpCompact(envelope);
}

QString CloudAccount::decryptForTest(const QString& keyBase64, const QString& input, const QString& nonceText) {
    const QString trimmed = input.trimmed();
    std::optional<QString> cipher;
    std::optional<QString> nonce;
    std::optional<QString> alg;
    const std::optional<Json> json = parseJson(trimmed);
    // Dereferences json, so it may run only after the check that a value was parsed; the && chain
    // below guarantees that order.
    auto textOrMissing = [&json](const char* key) {
        const auto it = json->find(key);
        return it == json->end() || it->is_string();
    };
    // One field of the wrong type, such as a numeric nonce, makes the whole input count as bare
    // cipher text. Absent fields are fine here and are dealt with below.
    if (json && json->is_object() && textOrMissing("cipher") && textOrMissing("nonce") && textOrMissing("alg")) {
        auto take = [&json](const char* key) -> std::optional<QString> {
            const auto it = json->find(key);
            return it == json->end() ? std::nullopt : std::optional<QString>(toQ(it->get<std::string>()));
        };
        cipher = take("cipher");
        nonce = take("nonce");
        alg = take("alg");
    } else {
        cipher = trimmed;
    }
    // A nonce inside the envelope wins over the one typed in, which serves only when the envelope
    // has none or an empty one.
    if (!nonce || nonce->isEmpty()) nonce = nonceText.trimmed();
    if (nonce->isEmpty()) refuse(QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON"));
    // Reached for instance by the input "{}" with a typed nonce: an object without a cipher passes
    // the type check above.
    if (!cipher || cipher->isEmpty()) refuse(pickText("无效的加密内容格式", "Invalid encrypted content format"));
    // A bare cipher text names no algorithm: it is taken as the one the tool encrypts with.
    const QString algorithm = alg.value_or(QString::fromLatin1(CloudSyncService::kAlgorithm));
    if (algorithm != QLatin1String(CloudSyncService::kAlgorithm))
        refuse(QStringLiteral("Unsupported algorithm: ") + algorithm);

    const QString failed = pickText("解密失败。请检查加密内容和您的端到端加密密码。",
                                    "Decryption failed. Please check the encrypted content and your E2EE password.");
    const std::optional<QByteArray> sealed = strictBase64(*cipher);
    const std::optional<QByteArray> nonceBytes = strictBase64(*nonce);
    std::optional<QByteArray> key = storedKey(keyBase64);
    if (!sealed || !nonceBytes || !key) refuse(failed);
    // GCM authenticates as it decrypts, so a wrong key, a wrong nonce or altered text gives no
    // plain text at all, and the user sees the same message as for malformed Base64.
    const std::optional<QByteArray> plain = crypto::aes256GcmOpen(*key, *nonceBytes, *sealed);
    key->fill('\0');
    if (!plain) refuse(failed);
    return QString::fromUtf8(*plain);
}

}  // namespace vorel
