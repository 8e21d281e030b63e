#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vorel {

class PreferenceValueStore;
class SecureStore;

// Client of the cloud sync service. Chats and messages go up and come down with their contents
// sealed on this machine (AES-256-GCM under the key the cloud settings page derived from the
// user's password); ids, roles, timestamps, titles and deletion flags travel in clear.
//
// A light object: create one per use, await init(), test isReady(), run operations, drop it.
// Nothing is cached between instances, so a change on the settings page holds from the next one.
// Network operations never throw: they log one line and return 0, false or an empty list.
class VOREL_EXPORT CloudSyncService final {
public:
    // Called before every request with its path (as sent, without query) and its body, or nullopt
    // for a request without one. Set it to keep the last raw requests for display.
    using RequestObserver = std::function<void(const QString& path, const std::optional<Json>& body)>;

    static constexpr const char* kBaseUrlKey = "cloud_api_base_url";
    static constexpr const char* kCloudKeyItem = "cloud_key";
    static constexpr const char* kE2eeParamsItem = "e2ee_params";
    static constexpr const char* kE2eeKeyItem = "e2ee_key";
    static constexpr const char* kAlgorithm = "AES-256-GCM";
    static constexpr int kNonceSize = 12;

    // `preferences` hold the base URL (none: there is no base URL, which is enough to seal and
    // open texts); the secrets come from the registered secure store.
    explicit CloudSyncService(const PreferenceValueStore* preferences = nullptr);
    // For callers that hold their own secure store.
    CloudSyncService(const PreferenceValueStore* preferences, SecureStore* secureStore);
    ~CloudSyncService();
    CloudSyncService(const CloudSyncService&) = delete;
    CloudSyncService& operator=(const CloudSyncService&) = delete;

    // Loads the base URL, the CloudKey, the E2EE parameters and the E2EE key; builds the HTTP
    // client when a usable base URL and a CloudKey are both there. Sends nothing. Throws
    // std::runtime_error when "e2ee_params" holds text that is neither a JSON object nor null, or
    // "e2ee_key" holds text that is not Base64 of 32 bytes.
    [[nodiscard]] QCoro::Task<void> init();

    // The HTTP client, the cipher and the E2EE parameters are all present.
    [[nodiscard]] bool isReady() const;

    // Why the stored base URL was refused (plain http to another machine, say), in the active
    // language; empty when it was accepted or there is none.
    [[nodiscard]] QString baseUrlProblem() const { return m_baseUrlProblem; }

    // Uploads `messages` (message-store rows, oldest first) in one request. Returns the server's
    // "syncedCount" only when it acknowledges at least every message sent; 0 otherwise, so a
    // result above 0 means every message of this call is stored in the cloud.
    [[nodiscard]] QCoro::Task<int> syncMessages(QString chatId, QList<Json> messages);
    [[nodiscard]] QCoro::Task<bool> checkChatExists(QString chatId);
    // Chat entries {"id", "title", "updatedAt", "createdAt", "record"} in the server's order.
    [[nodiscard]] QCoro::Task<QList<Json>> listChats();
    // Decrypted messages {"id", "role", "content", "timestamp", "is_deleted", "updated_at"}.
    [[nodiscard]] QCoro::Task<QList<Json>> downloadMessages(QString chatId);
    [[nodiscard]] QCoro::Task<QList<Json>> downloadUpdatedMessages(QString chatId, QString since);
    // Uploads the chat record without its "messages" as one sealed envelope; the caller's record
    // is not changed.
    [[nodiscard]] QCoro::Task<bool> syncChatMetadata(Json chatRecord);

    // {"cipher", "nonce", "alg"}. Throws std::runtime_error("E2EE not configured") without the key
    // or the parameters.
    [[nodiscard]] Json encryptData(const QString& plainText) const;
    // Throws std::runtime_error: "E2EE not configured", "Unsupported encryption algorithm: <alg>",
    // a Base64 error, a nonce that is not 12 bytes, a truncated cipher or a tag mismatch.
    // Malformed UTF-8 in the plaintext comes back as U+FFFD.
    [[nodiscard]] QString decryptData(const QString& cipher, const QString& nonce, const QString& alg) const;

    // 12 bytes from the cryptographic random source.
    [[nodiscard]] QByteArray _generateNonce() const;

    RequestObserver requestObserver;

    // The inactivity limit of a request (30 seconds).
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    struct Reply;
    enum class Method { Get, Post };

    [[nodiscard]] QCoro::Task<Reply> send(Method method, QString path, std::optional<Json> body,
                                          QString encodedQuery = {});
    [[nodiscard]] QCoro::Task<QList<Json>> fetchMessages(QString operation, QString chatId,
                                                         std::optional<QString> since);
    [[nodiscard]] Json seal(const QByteArray& plain) const;

    const PreferenceValueStore* m_preferences = nullptr;
    SecureStore* m_secureStore = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_http;
    std::optional<QString> m_baseUrl;
    std::optional<QString> m_cloudKey;
    QString m_baseUrlProblem;
    std::optional<Json> m_e2eeParams;
    std::optional<QByteArray> m_key;
    std::chrono::milliseconds m_timeout{30000};
};

}  // namespace vorel
