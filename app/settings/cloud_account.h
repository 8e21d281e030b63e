#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace vorel {

// The time limits of a request to the cloud service.
struct CloudTimeouts {
    std::chrono::milliseconds connect{10000};   // until the request has gone out
    std::chrono::milliseconds transfer{30000};  // without any data moving
};

// What the cloud service settings page does apart from its widgets: which server addresses the
// CloudKey may go to, the login and the clearing of the cloud data, reading a CloudKey out of a
// scanned code, and the end-to-end-encryption password with the key derived from it. Kept here so
// that the derivation can run on a worker thread and the rules can be checked without a page.
// Nothing here logs a CloudKey, a password or key material.
class VOREL_EXPORT CloudAccount final {
public:
    CloudAccount() = delete;

    // Appended to the user id to make the salt: the same password gives the same key on every
    // device of the same user.
    static constexpr const char* kSaltSuffix = "#lunar-kx7q-r2";
    static constexpr int kIterations = 200000;
    static constexpr int kSaltSize = 16;
    static constexpr int kPasswordLength = 24;

    // The host suffixes the application ships with: the default cloud endpoint lies under them.
    [[nodiscard]] static QStringList defaultAllowedHostSuffixes();

    // True when `text` is an absolute https address (http only to this machine's loopback address)
    // whose host is one of `suffixes` or ends with "." and one of them. A text without a scheme is
    // refused: it names no host to check.
    [[nodiscard]] static bool isAllowedCloudUrl(const QString& text, const QStringList& suffixes);

    // The CloudKey inside a scanned text: the first non-empty accepted name ("cloudKey",
    // "cloud_key", "key", "password", "pwd", "token") of an address's query, then of a bare query
    // string, then of a JSON object; otherwise the whole text. Trimmed.
    [[nodiscard]] static QString extractCloudKey(const QString& scanned);

    using Timeouts = CloudTimeouts;
    // GET "/api/me" with the CloudKey as bearer credential; the body when the status is 200 and the
    // body is a JSON object, else nullopt. Redirects are followed only to the same scheme, host and
    // port. Logs one line on failure, without the key.
    [[nodiscard]] static QCoro::Task<std::optional<Json>> fetchUserInfo(QString baseUrl, QString cloudKey,
                                                                        Timeouts timeouts = {});
    // DELETE "/api/messages/clear-all" with the single header "X-Cloud-Key"; true for a status in
    // 200–299.
    [[nodiscard]] static QCoro::Task<bool> clearCloudData(QString baseUrl, QString cloudKey, Timeouts timeouts = {});
    // The user id of a login reply: the text form of a non-null "id", else nullopt.
    [[nodiscard]] static std::optional<QString> userIdOf(const Json& userInfo);

    // 24 characters drawn uniformly from the 76-character password alphabet.
    [[nodiscard]] static QString generatePassword();

    struct DerivedKey {
        Json params;  // the E2EE parameters, keys in their stored order
        QString keyBase64;
    };
    // PBKDF2-HMAC-SHA256 (200000 iterations, 32 bytes) of `password`. With a user id the salt is the
    // first 16 bytes of SHA-256(userId + suffix), else 16 random bytes. CPU-heavy: run it off the
    // UI thread. Throws std::runtime_error when the random source fails.
    [[nodiscard]] static DerivedKey deriveKey(const QString& password, const std::optional<QString>& userId);
    // Whether stored parameters are the older form whose salt came from the CloudKey.
    [[nodiscard]] static bool isOlderSaltForm(const Json& params);

    // The encryption test: the envelope {"cipher", "nonce", "alg"} as compact JSON. An empty
    // `nonceText` takes a fresh 12-byte nonce. Throws std::runtime_error with the user-facing
    // message ("Invalid nonce format. Must be valid base64.", "Nonce must be 12 bytes (16 chars in
    // base64)", or the cipher's reason).
    [[nodiscard]] static QString encryptForTest(const QString& keyBase64, const QString& input,
                                                const QString& nonceText);
    // The decryption test of an envelope's JSON or a bare cipher text (with `nonceText`). Throws
    // std::runtime_error with the user-facing message.
    [[nodiscard]] static QString decryptForTest(const QString& keyBase64, const QString& input,
                                                const QString& nonceText);
};

}  // namespace vorel
