/*
 * Moves the messages of one chat between the local ChatStore and the cloud. An action first gets a
 * ready client from start(), then reads or writes rows through the store and ends in a Result,
 * with exceptions turned into error text by failed(). Uploads read local rows, send them and only
 * then mark them as synced; downloads fetch messages, reshape them with downloadedRows() and merge
 * them. For the log page, uploads leave their requests in m_captured and the two manual downloads
 * leave a summary in m_summary. The store and the preferences are held by reference, so both must
 * outlive this object and its running tasks.
 */
#include "chat/chat_cloud_sync.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "settings/cloud_sync_service.h"
#include "storage/stores/chat_store.h"

namespace vorel {

namespace {

// The lower bound downloadSince() falls back to when a chat has no stored message time. It stays
// text because it is handed to the client as the `since` value unparsed.
constexpr const char* kNoSyncYet = "2020-01-01T00:00:00Z";

using Result = ChatCloudSync::Result;

Result info(const QString& text, bool stamp = false) { return {Result::Level::Info, text, stamp}; }
Result error(const QString& text) { return {Result::Level::Error, text, false}; }

// Called from the catch blocks. The log line gets the prefix of the action, while the user sees
// the same localized wording for each one, followed by the error text. The prefix is a UTF-8
// literal with Chinese text, hence fromUtf8 rather than a Latin-1 conversion.
Result failed(const char* logPrefix, const std::exception& e) {
    logLine(QString::fromUtf8(logPrefix) + errorText(e));
    return error(pickText("同步失败: ", "Sync failed: ") + errorText(e));
}

QString pretty(const Json& value) { return dumpIndented(value, 2); }

}  // namespace

// The captured list is allocated once here and afterwards only filled or cleared, so request
// observers and logText() work on the same list.
ChatCloudSync::ChatCloudSync(ChatStore& chats, const PreferenceValueStore& preferences, ServiceFactory factory)
    : m_chats(chats), m_preferences(preferences), m_factory(std::move(factory)), m_captured(std::make_shared<QList<Json>>()) {}

ChatCloudSync::~ChatCloudSync() = default;

// Builds and initialises the client for one action. A null pointer means the action must stop, and
// only then is `refused` filled with the message to return. `refused` is a reference used after a
// suspension, so it has to live in the awaiting coroutine's frame, as it does in the callers here.
QCoro::Task<std::unique_ptr<CloudSyncService>> ChatCloudSync::start(bool capture, Result& refused) {
    std::unique_ptr<CloudSyncService> cloud = m_factory ? m_factory() : std::make_unique<CloudSyncService>(&m_preferences);
    // Cleared before init(), so an upload that is refused leaves an empty log rather than the one
    // of an earlier action.
    if (capture) clearLog();
    auto init = cloud->init();
    co_await std::move(init);
    if (!cloud->isReady()) {
        refused = error(pickText("云同步未配置，请先到设置中配置密钥",
                                 "Cloud sync not configured, please configure the key first"));
        co_return std::unique_ptr<CloudSyncService>();
    }
    // Installed after init(), so the log holds only what the action itself sends. The lambda owns
    // a share of the list instead of using `this`, which keeps the list valid for as long as the
    // client holds the observer.
    if (capture)
        cloud->requestObserver = [captured = m_captured](const QString& path, const std::optional<Json>& body) {
            Json entry = Json::object();
            entry["path"] = toStd(path);
            // A request without a body is stored with a null value, which capturedRequestView()
            // later skips.
            entry["data"] = body.value_or(Json());
            captured->append(std::move(entry));
        };
    co_return cloud;
}

// Sends the chat's metadata, then its stored messages in order, including rows already marked as
// synced. The parameters are taken by value because the coroutine frame must keep them across
// suspensions.
QCoro::Task<Result> ChatCloudSync::fullUpload(Json record, Progress progress, KeepGoing keepGoing) {
    try {
        Result refused;
        auto starting = start(true, refused);
        std::unique_ptr<CloudSyncService> cloud = co_await std::move(starting);
        if (!cloud) co_return refused;
        const QString chatId = jsonText(record, "id");
        auto meta = cloud->syncChatMetadata(record);
        if (!co_await std::move(meta)) co_return error(pickText("同步聊天元数据失败", "Failed to sync chat metadata"));
        auto reading = m_chats.getAllChatMessages(chatId);
        const Json rows = co_await std::move(reading);
        // An empty chat still moves the last sync time, since its metadata has just been sent.
        if (!rows.is_array() || rows.empty()) co_return info(pickText("没有消息需要同步", "No messages to sync"), true);
        const int total = int(rows.size());
        int synced = 0;
        if (progress) progress(synced, total);
        // With 25 rows the batches start at 0, 10 and 20, the last holding 5 rows. If the server
        // counts 10, 0 and 5, progress reports 0, 10 and then 15 of 25.
        for (int start = 0; start < total; start += kBatchSize) {
            // Stopping happens between batches, so a batch that was sent also gets its marking
            // step. The result then reports the count reached so far.
            if (keepGoing && !keepGoing()) break;
            QList<Json> batch;
            Json sent = Json::array();
            for (int i = start; i < std::min(total, start + kBatchSize); ++i) {
                batch << rows[size_t(i)];
                sent.push_back(rows[size_t(i)]);
            }
            auto sending = cloud->syncMessages(chatId, batch);
            const int n = co_await std::move(sending);
            // A batch the server did not count keeps the flags its rows had, and the loop goes on
            // with the next one. Progress is not reported for it.
            if (n <= 0) continue;
            // The server stored the whole batch; a row edited since it was read stays unsynced.
            auto marking = m_chats.markMessagesAsSynced(chatId, std::move(sent));
            co_await std::move(marking);
            synced += n;
            if (progress) progress(synced, total);
        }
        co_return info(pickText(QStringLiteral("全量同步完成！已同步 %1 条消息"),
                                QStringLiteral("Full sync complete! Synced %1 messages"))
                           .arg(synced),
                       true);
    } catch (const std::exception& e) {
        co_return failed("全量同步失败: ", e);
    }
}

// Sends the unsynced rows in a single call, not in pieces of kBatchSize. If the server counts
// none, no row is marked and the next press picks them up again.
QCoro::Task<Result> ChatCloudSync::incrementalUpload(QString chatId) {
    try {
        Result refused;
        auto starting = start(true, refused);
        std::unique_ptr<CloudSyncService> cloud = co_await std::move(starting);
        if (!cloud) co_return refused;
        // This action sends no metadata, so the chat must already be in the cloud through a full
        // upload.
        auto checking = cloud->checkChatExists(chatId);
        if (!co_await std::move(checking))
            co_return error(pickText("聊天记录不存在于云端，请先执行全量同步",
                                     "This chat is not in the cloud yet: run a full sync first"));
        auto reading = m_chats.getUnsyncedMessages(chatId);
        const Json rows = co_await std::move(reading);
        if (!rows.is_array() || rows.empty()) co_return info(pickText("没有消息需要同步", "No messages to sync"));
        QList<Json> batch;
        for (const Json& row : rows) batch << row;
        auto sending = cloud->syncMessages(chatId, batch);
        const int n = co_await std::move(sending);
        if (n < 1) co_return error(pickText("增量同步失败", "Incremental sync failed"));
        // The rows are passed as they were read before sending, so that the store can tell which
        // ones have been edited meanwhile.
        auto marking = m_chats.markMessagesAsSynced(chatId, rows);
        co_await std::move(marking);
        co_return info(pickText(QStringLiteral("增量同步完成！已同步 %1 条消息"),
                                QStringLiteral("Incremental sync complete! Synced %1 messages"))
                           .arg(n),
                       true);
    } catch (const std::exception& e) {
        co_return failed("增量上行失败: ", e);
    }
}

QCoro::Task<Result> ChatCloudSync::fullDownload(QString chatId) {
    try {
        Result refused;
        auto starting = start(false, refused);
        std::unique_ptr<CloudSyncService> cloud = co_await std::move(starting);
        if (!cloud) co_return refused;
        auto downloading = cloud->downloadMessages(chatId);
        const QList<Json> list = co_await std::move(downloading);
        Json summary = Json::object();
        summary["action"] = "full_download";
        summary["chatId"] = toStd(chatId);
        summary["endpoint"] = toStd(QStringLiteral("/api/messages/") + chatId);
        summary["messages_count"] = list.size();
        // Set before the merge, so the log describes the download even when the list is empty or
        // saving throws.
        m_summary = pretty(summary);
        if (list.isEmpty()) co_return info(pickText("云端没有消息", "No messages on cloud"));
        auto saving = m_chats.saveChatMessages(chatId, downloadedRows(list));
        co_await std::move(saving);
        co_return info(pickText(QStringLiteral("全量下行完成！已合并 %1 条消息"),
                                QStringLiteral("Full download complete! Merged %1 messages"))
                           .arg(list.size()),
                       true);
    } catch (const std::exception& e) {
        co_return failed("全量下行失败: ", e);
    }
}

// Works like fullDownload(), but asks only for messages updated since the time from
// downloadSince(). An empty answer is reported as information and leaves the last sync time alone.
QCoro::Task<Result> ChatCloudSync::incrementalDownload(QString chatId) {
    try {
        Result refused;
        auto starting = start(false, refused);
        std::unique_ptr<CloudSyncService> cloud = co_await std::move(starting);
        if (!cloud) co_return refused;
        auto asking = downloadSince(m_chats, chatId);
        const QString since = co_await std::move(asking);
        auto downloading = cloud->downloadUpdatedMessages(chatId, since);
        const QList<Json> list = co_await std::move(downloading);
        Json summary = Json::object();
        summary["action"] = "incremental_download";
        summary["chatId"] = toStd(chatId);
        summary["endpoint"] = toStd(QStringLiteral("/api/messages/") + chatId + QStringLiteral("/updated"));
        summary["query"] = Json{{"since", toStd(since)}};
        summary["messages_count"] = list.size();
        m_summary = pretty(summary);
        if (list.isEmpty()) co_return info(pickText("没有新的更新", "No new updates"));
        auto saving = m_chats.saveChatMessages(chatId, downloadedRows(list));
        co_await std::move(saving);
        co_return info(pickText(QStringLiteral("增量下行完成！已合并 %1 条更新"),
                                QStringLiteral("Incremental download complete! Merged %1 messages"))
                           .arg(list.size()),
                       true);
    } catch (const std::exception& e) {
        co_return failed("增量下行失败: ", e);
    }
}

// Follows the same path as incrementalDownload() but writes no summary, so the log page keeps what
// the last manual action left. The refusal text is dropped, and a failure goes to the application
// log only.
QCoro::Task<void> ChatCloudSync::downloadOnOpen(QString chatId) {
    try {
        Result refused;
        auto starting = start(false, refused);
        std::unique_ptr<CloudSyncService> cloud = co_await std::move(starting);
        if (!cloud) co_return;
        auto asking = downloadSince(m_chats, chatId);
        const QString since = co_await std::move(asking);
        auto downloading = cloud->downloadUpdatedMessages(chatId, since);
        const QList<Json> changes = co_await std::move(downloading);
        if (changes.isEmpty()) co_return;
        auto saving = m_chats.saveChatMessages(chatId, downloadedRows(changes));
        co_await std::move(saving);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatCloudSync - downloading cloud changes failed: ") + errorText(e));
    }
}

std::optional<QString> ChatCloudSync::logText() const {
    if (!m_captured->isEmpty()) return pretty(capturedRequestView(*m_captured));
    return m_summary;
}

// Empties the list in place. Replacing the pointer would leave the observer of a running client
// writing to a list that logText() no longer reads.
void ChatCloudSync::clearLog() {
    m_summary.reset();
    m_captured->clear();
}

// Copies named fields into new objects instead of removing unwanted ones, so a field added to a
// request later stays out of the log. Paths are matched by substring, and entries whose body is
// not an object are skipped.
Json ChatCloudSync::capturedRequestView(const QList<Json>& captured) {
    Json out = Json::array();
    for (const Json& entry : captured) {
        const QString path = jsonText(entry, "path");
        const Json* data = jsonMember(entry, "data");
        if (!data || !data->is_object()) continue;
        if (path.contains(QLatin1String("/api/chats/sync"))) {
            const auto cipher = data->find("data_cipher");
            if (cipher == data->end()) continue;
            out.push_back(Json{{"type", "chat_sync"}, {"data_cipher", *cipher}});
        } else if (path.contains(QLatin1String("/api/messages/sync"))) {
            const auto messages = data->find("messages");
            if (messages == data->end() || !messages->is_array()) continue;
            Json shown = Json::array();
            // A batch of 10 messages shows three ciphers and one ellipsis entry; a batch of
            // exactly 3 shows three and no ellipsis. A message without a cipher appears as null,
            // so it still takes its place.
            for (size_t i = 0; i < messages->size() && i < 3; ++i) {
                const Json& m = (*messages)[i];
                shown.push_back(Json{{"content_cipher", m.is_object() ? m.value("content_cipher", Json()) : Json()}});
            }
            if (messages->size() > 3) shown.push_back(Json{{"ellipsis", "..."}});
            out.push_back(Json{{"type", "messages_sync"}, {"messages", std::move(shown)}});
        }
    }
    return out;
}

// An empty time and a failed query both keep the default, so trouble reading the local time widens
// the download instead of ending it.
QCoro::Task<QString> ChatCloudSync::downloadSince(ChatStore& chats, QString chatId) {
    QString since = QString::fromLatin1(kNoSyncYet);
    try {
        auto asking = chats.getNewestMessageTime(chatId);
        const QString newest = co_await std::move(asking);
        if (!newest.isEmpty()) since = newest;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("增量下行 - 查询最新时间戳失败: ") + errorText(e) + QStringLiteral("，使用默认值"));
    }
    co_return since;
}

// The cloud's "id" becomes the local "uuid". Rows are flagged as synced because they came from the
// cloud and need no upload.
Json ChatCloudSync::downloadedRows(const QList<Json>& messages) {
    Json rows = Json::array();
    for (const Json& change : messages) {
        Json row = Json::object();
        row["role"] = toStd(jsonText(change, "role"));
        row["content"] = toStd(jsonText(change, "content"));
        row["timestamp"] = toStd(jsonText(change, "timestamp"));
        row["uuid"] = toStd(jsonText(change, "id"));
        // A missing or non-numeric flag counts as 0, meaning not deleted.
        const auto deleted = change.find("is_deleted");
        row["is_deleted"] = deleted != change.end() && deleted->is_number() ? deleted->get<int>() : 0;
        row["is_synced"] = 1;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vorel
