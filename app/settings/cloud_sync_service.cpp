/*
 * Seals chats and messages into AES-256-GCM envelopes and exchanges them with an HTTP service.
 * init() gathers the stored settings and creates the network manager last, so isReady() can gate
 * the network operations. Each operation builds a path or a JSON body, hands it to send() and
 * judges the Reply that comes back. seal() and decryptData() are the two ends of the encryption
 * and work without a network manager once init() has loaded the key. Within an operation failures
 * travel as exceptions up to its own catch, which logs them and yields the empty result.
 */
#include "settings/cloud_sync_service.h"

#include "core/crypto.h"
#include "core/error_text.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/preference_value_store.h"
#include "platform/secure_store.h"
#include "settings/cloud_endpoint.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <limits>
#include <stdexcept>

namespace vorel {

namespace {

// Shared by seal() and decryptData(), so a missing key reads the same in both directions.
const char* const kNotConfigured = "E2EE not configured";
const char* const kDefaultTitle = "New Chat";

// Thrown inside a network operation, the error ends in that operation's catch; from init(),
// encryptData() and decryptData() it reaches the caller.
[[noreturn]] void fail(const QString& reason) { throw std::runtime_error(toStd(reason)); }

void logError(const char* operation, const QString& error) {
    logLine(QStringLiteral("CloudSyncService.%1 - Error: %2").arg(QLatin1String(operation), error));
}

// Standard Base64 with its padding; anything else is an error rather than a best guess.
QByteArray decodeBase64(const QString& text, const char* what) {
    // toLatin1() substitutes characters it cannot represent, so converting back and comparing
    // reveals text that was altered on the way.
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text) fail(QStringLiteral("Invalid Base64 in %1").arg(QLatin1String(what)));
    // Without the abort flag Qt skips invalid characters and decodes the rest, which would turn a
    // damaged key or cipher into different bytes without any error.
    auto result =
        QByteArray::fromBase64Encoding(latin, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) fail(QStringLiteral("Invalid Base64 in %1").arg(QLatin1String(what)));
    return *result;
}

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Compact JSON as UTF-8. The replace handler writes U+FFFD for malformed UTF-8, where the default
// handler would throw and lose the whole upload.
QByteArray jsonBytes(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A text member that must be present as a JSON string.
std::optional<QString> stringMember(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return toQ(it->get<std::string>());
}

// Gives a missing member and an explicit null the same result, so callers test is_null() once. The
// value is a copy and stays valid after the source object changes.
Json memberOrNull(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? Json(nullptr) : *it;
}

// The soft-delete flag as the service wants it: 0 or 1, whatever form the row stored it in.
int deletedFlag(const Json& message) {
    // Examples: true, 1, 0.5 and "1" give 1; null, 0, "0", "TRUE" and a missing member give 0.
    // Text is compared exactly, and arrays or objects fall through to 0.
    auto it = message.find("is_deleted");
    if (it == message.end() || it->is_null()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number()) return it->get<double>() != 0 ? 1 : 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return s == "1" || s == "true" ? 1 : 0;
    }
    return 0;
}

// Parameters and letter case do not count: "Application/JSON; charset=utf-8" is reduced to
// "application/json". Types with a JSON suffix, such as "application/problem+json", pass as well.
bool declaresJson(const QNetworkReply& reply) {
    QString type = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    type = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"));
}

// Owns a reply for the length of one request. The network manager deletes its replies when the
// service goes away first, so the guard only releases a reply that is still there.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyGuard() {
        // Deletion is left to the event loop, because this can run while the reply's own finished
        // signal is still being delivered.
        if (m_reply) m_reply->deleteLater();
    }
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }

private:
    // QPointer turns null when the reply is destroyed elsewhere, which is how send() learns that
    // the reply vanished while it was suspended.
    QPointer<QNetworkReply> m_reply;
};

}  // namespace

// The outcome of one request. Either transportError is set and status stays 0, or a status arrived
// and json tells whether a usable body came with it. An HTTP error such as 404 is a status here,
// not a transport error.
struct CloudSyncService::Reply {
    QString transportError;  // set when no HTTP status came back
    int status = 0;
    std::optional<Json> json;  // the body, when the server declared JSON and it parsed

    // One line for the log: why this reply is not the success an operation waited for.
    QString describe() const {
        // The transport error comes first because status has no meaning beside it. A 503 with an
        // HTML page reads "unexpected reply (status 503, body is not a JSON object)"; a 500 with a
        // JSON object gives the status alone.
        if (!transportError.isEmpty()) return transportError;
        return QStringLiteral("unexpected reply (status %1%2)")
            .arg(status)
            .arg(json && json->is_object() ? QString() : QStringLiteral(", body is not a JSON object"));
    }
    // Status 200 with a JSON object: what every read and the message upload wait for.
    bool isOkObject() const { return transportError.isEmpty() && status == 200 && json && json->is_object(); }
};

// Takes the store from the plugin registry. init() skips the secrets when the store pointer is
// null.
CloudSyncService::CloudSyncService(const PreferenceValueStore* preferences)
    : CloudSyncService(preferences, plugin<SecureStore>()) {}

CloudSyncService::CloudSyncService(const PreferenceValueStore* preferences, SecureStore* secureStore)
    : m_preferences(preferences), m_secureStore(secureStore) {}

// Overwrites the key bytes before their buffer is released. The destructor has to be defined here,
// where QNetworkAccessManager is a complete type, because the header only forward-declares it and
// unique_ptr needs the full type to delete it.
CloudSyncService::~CloudSyncService() {
    if (m_key) m_key->fill('\0');
}

// Loads in a fixed order: settings first, then the checks that throw, then the checks that only
// log and return. The encryption parts are therefore in place even when the cloud address or
// CloudKey is missing, and texts can still be sealed and opened.
QCoro::Task<void> CloudSyncService::init() {
    if (m_preferences) {
        const std::optional<QString> base = m_preferences->getString(QString::fromLatin1(kBaseUrlKey));
        // A blank preference counts as no address. The trimming is only for this test; the value
        // is kept as stored.
        if (base && !base->trimmed().isEmpty()) m_baseUrl = *base;
    }
    std::optional<QString> paramsText;
    std::optional<QString> keyText;
    if (m_secureStore) {
        // An empty CloudKey would send "Bearer " and be refused anyway: it counts as absent.
        const std::optional<QString> cloudKey = co_await m_secureStore->read(QString::fromLatin1(kCloudKeyItem));
        if (cloudKey && !cloudKey->isEmpty()) m_cloudKey = *cloudKey;
        paramsText = co_await m_secureStore->read(QString::fromLatin1(kE2eeParamsItem));
        keyText = co_await m_secureStore->read(QString::fromLatin1(kE2eeKeyItem));
    }

    // Absent text, empty text and a JSON null leave the parameters unset, so isReady() stays false
    // without an error. Text that does not parse, or that holds another JSON type such as a list,
    // throws.
    if (paramsText && !paramsText->isEmpty()) {
        std::optional<Json> params = parseJson(*paramsText);
        if (!params) fail(QStringLiteral("E2EE parameters are not valid JSON"));
        if (params->is_object())
            m_e2eeParams = std::move(*params);
        else if (!params->is_null())
            fail(QStringLiteral("E2EE parameters are not a JSON object"));
    }
    if (keyText && !keyText->isEmpty()) {
        QByteArray key = decodeBase64(*keyText, "the E2EE key");
        // Checked here so that a key of the wrong length is reported while loading rather than at
        // the first seal or open. The rejected bytes are overwritten before the throw.
        if (key.size() != crypto::kAes256KeySize) {
            key.fill('\0');
            fail(QStringLiteral("The E2EE key must be %1 bytes").arg(crypto::kAes256KeySize));
        }
        m_key = std::move(key);
    }

    // Logs only whether each value is present, so neither the address nor the CloudKey appears in
    // this line.
    if (!m_baseUrl || !m_cloudKey) {
        logLine(QStringLiteral("CloudSyncService.init - Missing cloud configuration: baseUrl=%1, cloudKey=%2")
                    .arg(m_baseUrl ? "true" : "false", m_cloudKey ? "true" : "false"));
        co_return;
    }
    // Kept in a member so that baseUrlProblem() can show the reason later. Returning here leaves
    // m_http null, which blocks the network operations.
    m_baseUrlProblem = CloudEndpoint::baseUrlProblem(*m_baseUrl);
    if (!m_baseUrlProblem.isEmpty()) {
        logLine(QStringLiteral("CloudSyncService.init - Refused baseUrl %1: %2")
                    .arg(CloudEndpoint::forLog(*m_baseUrl), m_baseUrlProblem));
        co_return;
    }
    // The CloudKey becomes part of the Authorization header, where a line break would end the
    // header early. The message leaves the key out.
    if (!CloudEndpoint::fitsInHeader(*m_cloudKey)) {
        logLine(
            QStringLiteral("CloudSyncService.init - The stored CloudKey holds control characters and cannot be sent"));
        co_return;
    }
    // Created only after the checks above, so a manager implies an accepted base URL and a
    // CloudKey that fits a header. send() relies on this when it dereferences both without testing
    // them.
    m_http = std::make_unique<QNetworkAccessManager>();
    logLine(
        QStringLiteral("CloudSyncService.init - Initialized with baseUrl: %1").arg(CloudEndpoint::forLog(*m_baseUrl)));
}

// m_http stands for the base URL and the CloudKey too, since init() creates it only when both are
// usable.
bool CloudSyncService::isReady() const { return m_http && m_key && m_e2eeParams; }

// Callers must have seen isReady() return true. Network failures are reported in the Reply rather
// than thrown, and each caller decides which status and body it accepts. `path` must already be
// encoded; a body matters only for Post.
QCoro::Task<CloudSyncService::Reply> CloudSyncService::send(Method method, QString path, std::optional<Json> body,
                                                            QString encodedQuery) {
    // Runs before the request is built, so the observer also sees requests that later fail.
    if (requestObserver) requestObserver(path, body);

    const QUrl url = CloudEndpoint::join(*m_baseUrl, path, encodedQuery);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_cloudKey->toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    // The key rides on every request: follow a redirect only within the same scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The limit applies to a stretch without any data, not to the whole transfer: with 30000 ms a
    // slow download may run longer as long as bytes keep arriving. Qt takes 0 as no limit.
    request.setTransferTimeout(int(m_timeout.count()));

    // A Post without a body sends zero bytes. The guard takes the reply at once, so each return
    // below releases it.
    const ReplyGuard reply(method == Method::Get ? m_http->get(request)
                                                 : m_http->post(request, body ? jsonBytes(*body) : QByteArray()));
    co_await reply.get();

    Reply out;
    // The service may have been destroyed during the wait, taking the manager and its reply along.
    // This test must come before any use of a member such as m_timeout, because `this` may be gone
    // as well.
    if (!reply.get()) {
        out.transportError = QStringLiteral("request cancelled");
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer was received. A cancelled operation is reported as the
    // timeout, and other errors use Qt's text, which can quote the request address; the
    // replacement takes any user name and password out of it.
    if (!status.isValid()) {
        out.transportError = reply->error() == QNetworkReply::OperationCanceledError
                                 ? QStringLiteral("request timed out after %1 ms").arg(m_timeout.count())
                                 : reply->errorString().replace(url.toString(), url.toString(QUrl::RemoveUserInfo));
        co_return out;
    }
    out.status = status.toInt();
    const QByteArray bytes = reply->readAll();
    // A body that is not declared as JSON is left unparsed, so an HTML page sent with status 200
    // fails isOkObject() instead of being taken for data.
    if (declaresJson(*reply.get())) out.json = parseJson(bytes);
    co_return out;
}

// Builds the envelope members "cipher", "nonce" and "alg". The parameters are not used in the
// calculation, but they must be present, so nothing is sealed under a half-configured setup.
Json CloudSyncService::seal(const QByteArray& plain) const {
    if (!m_key || !m_e2eeParams) fail(QString::fromLatin1(kNotConfigured));
    // Each call draws a new nonce, because GCM loses its protection when a nonce repeats under the
    // same key. The nonce is no secret and travels beside the cipher.
    const QByteArray nonce = _generateNonce();
    QString error;
    // The empty argument is the associated data, and decryptData() passes the same. Changing it on
    // one side alone would make existing envelopes fail to open.
    const std::optional<QByteArray> sealed = crypto::aes256GcmSeal(*m_key, nonce, plain, {}, &error);
    if (!sealed) fail(error);
    Json envelope = Json::object();
    envelope["cipher"] = base64(*sealed);
    envelope["nonce"] = base64(nonce);
    envelope["alg"] = kAlgorithm;
    return envelope;
}

Json CloudSyncService::encryptData(const QString& plainText) const { return seal(plainText.toUtf8()); }

// Needs the key but not the parameters, unlike seal(). The cheap checks run before the decryption,
// so a wrong algorithm, damaged Base64 or a wrong nonce length each gets its own message.
QString CloudSyncService::decryptData(const QString& cipher, const QString& nonce, const QString& alg) const {
    if (!m_key) fail(QString::fromLatin1(kNotConfigured));
    // The comparison is exact: "aes-256-gcm" in lower case is refused.
    if (alg != QLatin1String(kAlgorithm)) fail(QStringLiteral("Unsupported encryption algorithm: ") + alg);
    const QByteArray nonceBytes = decodeBase64(nonce, "the nonce");
    const QByteArray sealed = decodeBase64(cipher, "the cipher");
    // Twelve bytes correspond to 16 Base64 characters. The length is checked after decoding
    // because it counts bytes, not text.
    if (nonceBytes.size() != kNonceSize)
        fail(QStringLiteral("Invalid nonce length: %1 bytes instead of %2").arg(nonceBytes.size()).arg(kNonceSize));
    QString error;
    const std::optional<QByteArray> plain = crypto::aes256GcmOpen(*m_key, nonceBytes, sealed, {}, &error);
    if (!plain) fail(error);
    return QString::fromUtf8(*plain);
}

QByteArray CloudSyncService::_generateNonce() const { return crypto::randomBytes(kNonceSize); }

// Sends the whole batch in one request and treats it as a unit: if sealing one message throws,
// nothing is sent and the result is 0. An empty batch still makes a request.
QCoro::Task<int> CloudSyncService::syncMessages(QString chatId, QList<Json> messages) {
    if (!isReady()) co_return 0;
    try {
        Json items = Json::array();
        for (const Json& message : messages) {
            // The "uuid" of a row takes precedence, and "id" is used only when that text is empty.
            QString id = jsonText(message, "uuid");
            if (id.isEmpty()) id = jsonText(message, "id");
            // Sealed separately, so each message carries its own nonce and can be opened without
            // the others.
            const Json envelope = seal(jsonText(message, "content").toUtf8());
            Json item = Json::object();
            item["id"] = toStd(id);
            item["chat_id"] = toStd(chatId);
            item["role"] = toStd(jsonText(message, "role"));
            item["timestamp"] = toStd(jsonText(message, "timestamp"));
            item["version"] = 1;
            item["content_cipher"] = envelope["cipher"];
            item["nonce"] = envelope["nonce"];
            item["alg"] = kAlgorithm;
            item["is_deleted"] = deletedFlag(message);
            items.push_back(std::move(item));
        }
        Json body = Json::object();
        body["messages"] = std::move(items);

        const Reply reply = co_await send(Method::Post, QStringLiteral("/api/messages/sync"), std::move(body));
        if (!reply.isOkObject()) fail(reply.describe());
        const Json count = memberOrNull(*reply.json, "syncedCount");
        // A missing or null count gives 0 without a log line; a count of another type is an error.
        if (count.is_null()) co_return 0;
        if (!count.is_number_integer()) fail(QStringLiteral("syncedCount is not an integer"));
        const long long synced = count.get<long long>();
        // A count below the batch means some messages may be missing in the cloud: none of them
        // may be marked synced, so the whole batch goes up again next time.
        if (synced < messages.size())
            fail(QStringLiteral("the server acknowledged %1 of %2 messages").arg(synced).arg(messages.size()));
        // Limits a huge count to the range of int, which a plain conversion could turn negative.
        // For 3 messages, a count of 2 has already failed above, while 3 or 5 is returned as it
        // is.
        co_return int(std::min<long long>(synced, std::numeric_limits<int>::max()));
    } catch (const std::exception& e) {
        logError("syncMessages", errorText(e));
    }
    co_return 0;
}

// False covers both "the chat is not there" and "the question could not be answered"; the log line
// tells a failed request apart.
QCoro::Task<bool> CloudSyncService::checkChatExists(QString chatId) {
    if (!isReady()) co_return false;
    try {
        // Encoding keeps the id within one segment: "a/b" becomes "a%2Fb" and cannot address
        // another endpoint.
        const std::optional<QString> segment = CloudEndpoint::pathSegment(chatId);
        if (!segment) fail(QStringLiteral("a chat id cannot be empty, \".\" or \"..\""));
        const Reply reply = co_await send(Method::Get, QStringLiteral("/api/chats/check/") + *segment, std::nullopt);
        if (!reply.isOkObject()) fail(reply.describe());
        // Only the JSON boolean true counts; the text "true", the number 1 and a missing member
        // all give false.
        co_return memberOrNull(*reply.json, "exists") == Json(true);
    } catch (const std::exception& e) {
        logError("checkChatExists", errorText(e));
    }
    co_return false;
}

// Two levels of error handling: a bad reply ends the call with an empty list, while a bad element
// costs only that chat. The result can therefore be shorter than the server's list.
QCoro::Task<QList<Json>> CloudSyncService::listChats() {
    QList<Json> out;
    if (!isReady()) co_return out;
    try {
        const Reply reply = co_await send(Method::Get, QStringLiteral("/api/chats"), std::nullopt);
        if (!reply.isOkObject()) fail(reply.describe());
        const Json chats = memberOrNull(*reply.json, "chats");
        if (chats.is_null()) co_return out;
        if (!chats.is_array()) fail(QStringLiteral("\"chats\" is not a list"));
        for (const Json& element : chats) {
            try {
                if (!element.is_object()) fail(QStringLiteral("the element is not an object"));
                Json entry = Json::object();
                entry["id"] = toStd(jsonText(element, "id"));
                entry["title"] = toStd(jsonText(element, "title", QString::fromLatin1(kDefaultTitle)));
                // A missing time stays null instead of becoming empty text, so callers can tell
                // that there is none; other values become text.
                for (const char* key : {"updatedAt", "createdAt"}) {
                    const Json value = memberOrNull(element, key);
                    entry[key] = value.is_null() ? Json(nullptr) : Json(toStd(jsonText(element, key)));
                }
                const QString cipher = jsonText(element, "dataCipher");
                const QString nonce = jsonText(element, "nonce");
                const QString alg = jsonText(element, "alg");
                entry["record"] = nullptr;
                // Without a complete envelope the chat is still listed, with a null "record". When
                // all three parts are there but opening or parsing fails, the entry is dropped.
                if (!cipher.isEmpty() && !nonce.isEmpty() && !alg.isEmpty()) {
                    std::optional<Json> record = parseJson(decryptData(cipher, nonce, alg));
                    if (!record || !record->is_object())
                        fail(QStringLiteral("the decrypted record is not a JSON object"));
                    entry["record"] = std::move(*record);
                }
                out.append(std::move(entry));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("CloudSyncService.listChats - Failed to process chat: ") + errorText(e));
            }
        }
        co_return out;
    } catch (const std::exception& e) {
        logError("listChats", errorText(e));
    }
    co_return QList<Json>{};
}

// Not a coroutine itself: it passes its arguments by value into fetchMessages(), whose task the
// caller awaits.
QCoro::Task<QList<Json>> CloudSyncService::downloadMessages(QString chatId) {
    return fetchMessages(QStringLiteral("downloadMessages"), std::move(chatId), std::nullopt);
}

QCoro::Task<QList<Json>> CloudSyncService::downloadUpdatedMessages(QString chatId, QString since) {
    return fetchMessages(QStringLiteral("downloadUpdatedMessages"), std::move(chatId), std::move(since));
}

// Serves both downloads. `since` selects the "/updated" endpoint, and `operation` only names the
// caller in the log.
QCoro::Task<QList<Json>> CloudSyncService::fetchMessages(QString operation, QString chatId,
                                                         std::optional<QString> since) {
    QList<Json> out;
    if (!isReady()) co_return out;
    const QByteArray op = operation.toLatin1();
    try {
        const std::optional<QString> segment = CloudEndpoint::pathSegment(chatId);
        if (!segment) fail(QStringLiteral("a chat id cannot be empty, \".\" or \"..\""));
        QString path = QStringLiteral("/api/messages/") + *segment;
        QString query;
        if (since) {
            // For example, "+02:00" is sent as "%2B02%3A00". join() expects the query in this
            // encoded form.
            path += QStringLiteral("/updated");
            // Fully encoded: a "+" of a zone offset must not reach the server as a space.
            query = QStringLiteral("since=") + QString::fromLatin1(QUrl::toPercentEncoding(*since));
        }
        const Reply reply = co_await send(Method::Get, path, std::nullopt, query);
        if (!reply.isOkObject()) fail(reply.describe());
        const Json messages = memberOrNull(*reply.json, "messages");
        if (messages.is_null()) co_return out;
        if (!messages.is_array()) fail(QStringLiteral("\"messages\" is not a list"));
        for (const Json& item : messages) {
            // A message that cannot be opened is logged and skipped, so one damaged item does not
            // hide the rest of the chat.
            try {
                if (!item.is_object()) fail(QStringLiteral("the item is not an object"));
                const std::optional<QString> cipher = stringMember(item, "content_cipher");
                const std::optional<QString> nonce = stringMember(item, "nonce");
                const std::optional<QString> alg = stringMember(item, "alg");
                // All three are required here, whereas listChats() accepts a chat without an
                // envelope: a message without its content is of no use.
                if (!cipher || !nonce || !alg) fail(QStringLiteral("content_cipher, nonce or alg is missing"));
                const QString content = decryptData(*cipher, *nonce, *alg);
                Json message = Json::object();
                // Members sent in clear are copied with their JSON type, so a numeric id stays a
                // number and a missing one becomes null. Only a null deletion flag is replaced, by
                // 0.
                message["id"] = memberOrNull(item, "id");
                message["role"] = memberOrNull(item, "role");
                message["content"] = toStd(content);
                message["timestamp"] = memberOrNull(item, "timestamp");
                const Json deleted = memberOrNull(item, "is_deleted");
                message["is_deleted"] = deleted.is_null() ? Json(0) : deleted;
                message["updated_at"] = memberOrNull(item, "updated_at");
                out.append(std::move(message));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("CloudSyncService.%1 - Failed to decrypt message: %2")
                            .arg(QLatin1String(op), errorText(e)));
            }
        }
        co_return out;
    } catch (const std::exception& e) {
        logError(op.constData(), errorText(e));
    }
    co_return QList<Json>{};
}

// The title goes up twice: in clear for the list and inside the sealed record. True means that the
// server answered 200 or 201.
QCoro::Task<bool> CloudSyncService::syncChatMetadata(Json chatRecord) {
    if (!isReady()) co_return false;
    try {
        if (!chatRecord.is_object()) fail(QStringLiteral("the chat record is not an object"));
        const QString id = jsonText(chatRecord, "id");
        if (id.isEmpty()) fail(QStringLiteral("the chat record has no id"));
        Json title = memberOrNull(chatRecord, "title");
        // A null or missing title gets the default, a string passes unchanged, and other types are
        // turned into text, so the body always carries a string.
        if (title.is_null())
            title = kDefaultTitle;
        else if (!title.is_string())
            title = toStd(jsonText(chatRecord, "title"));

        chatRecord.erase("messages");  // our own copy: the caller's record keeps its messages
        const Json envelope = seal(jsonBytes(chatRecord));
        Json body = Json::object();
        body["id"] = toStd(id);
        body["title"] = std::move(title);
        body["data_cipher"] = envelope["cipher"];
        body["nonce"] = envelope["nonce"];
        body["alg"] = kAlgorithm;

        const Reply reply = co_await send(Method::Post, QStringLiteral("/api/chats/sync"), std::move(body));
        // isOkObject() would be too strict here, because it refuses status 201 and replies without
        // a JSON object. The body is not looked at.
        if (reply.transportError.isEmpty() && (reply.status == 200 || reply.status == 201)) co_return true;
        fail(reply.transportError.isEmpty() ? QStringLiteral("unexpected reply (status %1)").arg(reply.status)
                                            : reply.transportError);
    } catch (const std::exception& e) {
        logError("syncChatMetadata", errorText(e));
    }
    co_return false;
}

}  // namespace vorel
