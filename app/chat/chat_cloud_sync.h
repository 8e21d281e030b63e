#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class CloudSyncService;
class ChatStore;
class PreferenceValueStore;

// The four manual sync actions of one chat (full and incremental upload, full and incremental
// download), the download when a chat page opens, and the log of what the last action sent or
// received. Each action runs on a fresh cloud client, so a change on the cloud settings page holds
// from the next press. Uploads go in batches and mark a row synced only when the server
// acknowledged the whole batch and the row is unchanged since it was read; downloads merge into
// the chat's rows. Everything is written through the chat store, whose notices the chat's message
// window and its bubbles follow.
class VOREL_EXPORT ChatCloudSync final {
public:
    using ServiceFactory = std::function<std::unique_ptr<CloudSyncService>()>;
    // Progress of a full upload: messages the server counted, of all.
    using Progress = std::function<void(int synced, int total)>;
    // Asked before each batch of a full upload; false stops it (the page was left).
    using KeepGoing = std::function<bool()>;

    // What the user is told when an action ends; `stamp` when the last sync time moves to now.
    struct Result {
        enum class Level : quint8 { Info, Warning, Error };
        Level level = Level::Info;
        QString text;
        bool stamp = false;
    };

    static constexpr int kBatchSize = 10;

    // `factory` empty: a client over `preferences` and the registered secure store.
    ChatCloudSync(ChatStore& chats, const PreferenceValueStore& preferences, ServiceFactory factory = {});
    ~ChatCloudSync();

    [[nodiscard]] QCoro::Task<Result> fullUpload(Json chatRecord, Progress progress = {}, KeepGoing keepGoing = {});
    [[nodiscard]] QCoro::Task<Result> incrementalUpload(QString chatId);
    [[nodiscard]] QCoro::Task<Result> fullDownload(QString chatId);
    [[nodiscard]] QCoro::Task<Result> incrementalDownload(QString chatId);
    // What a chat that syncs automatically does when its page opens: the changes since its newest
    // stored message are merged in. Quiet: a cloud that is not set up, or a failure, changes nothing.
    [[nodiscard]] QCoro::Task<void> downloadOnOpen(QString chatId);

    // The text of the log page: the captured uploads when there are any, else the last download's
    // summary, else nothing.
    [[nodiscard]] std::optional<QString> logText() const;
    void clearLog();

    // The captured requests as the log shows them: chat envelopes and the first three message
    // ciphers of each message batch, never a header or a key.
    [[nodiscard]] static Json capturedRequestView(const QList<Json>& captured);
    // Where an incremental download starts: the newest stored message time of the chat (deleted
    // rows included), else the start of all syncing. The chat page's download on opening uses it.
    [[nodiscard]] static QCoro::Task<QString> downloadSince(ChatStore& chats, QString chatId);
    // Downloaded messages as message rows to merge.
    [[nodiscard]] static Json downloadedRows(const QList<Json>& messages);

private:
    [[nodiscard]] QCoro::Task<std::unique_ptr<CloudSyncService>> start(bool capture, Result& refused);

    ChatStore& m_chats;
    const PreferenceValueStore& m_preferences;
    ServiceFactory m_factory;
    std::shared_ptr<QList<Json>> m_captured;
    std::optional<QString> m_summary;
};

}  // namespace vorel
