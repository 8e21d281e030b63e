// Chat history snapshots: chats/<chatId>/history/<id>.json under the documents folder.
#include "storage/stores/chat_history_store.h"

#include "storage/stores/chat_history_store_backup.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"
#include "storage/stores/chat_store.h"

#include <QFileInfo>
#include <algorithm>

namespace vorel {

// Notices are keyed by the pair of chat id and snapshot id, and the callback splits that pair into
// the two leading arguments of historyChanged.
ChatHistoryStore::ChatHistoryStore(DocumentsFolder documents, ChatStore& chats, QObject* parent)
    : QObject(parent), m_documents(std::move(documents)), m_chats(chats),
      m_notices(this, [this](const std::pair<QString, QString>& key, StoreChanges kinds) {
          emit historyChanged(key.first, key.second, kinds);
      }) {
    m_backup = std::make_unique<ChatHistoryStoreBackup>(*this);
}

// Defined here, where the backup section's full type is included: the header only forward-declares
// it, and the unique_ptr needs the complete type to delete it.
ChatHistoryStore::~ChatHistoryStore() = default;

BackupSection& ChatHistoryStore::backupSection() { return *m_backup; }

QString ChatHistoryStore::directoryPath(const QString& chatId) const {
    return recordfiles::child(m_documents.path() + QStringLiteral("/chats"), chatId) + QStringLiteral("/history");
}

// With chat "c1" and snapshot "1700" this gives chats/c1/history/1700.json under the documents
// folder. The methods working on one snapshot all get their path here, so the id in a notice and
// the file's base name stay the same text.
QString ChatHistoryStore::filePath(const QString& chatId, const QString& historyId) const {
    return recordfiles::child(directoryPath(chatId), historyId, QStringLiteral(".json"));
}

// Nothing is awaited between choosing the id and writing the file, so no other task on this thread
// can run in between and take the same id.
QCoro::Task<QString> ChatHistoryStore::saveChatHistory(QString chatId, Json messages, QString title) {
    try {
        const QString dir = directoryPath(chatId);
        recordfiles::makeDir(dir);
        // The callback answers whether a candidate is already taken by a file of this chat.
        // Without it, two saves in the same millisecond could land on one id, and the second would
        // overwrite the first.
        const QString id = RecordClock::uniqueMillisId(
            [&](const QString& candidate) { return QFileInfo::exists(filePath(chatId, candidate)); });
        // Anything other than an array is stored as an empty one, so the saved count and the list
        // agree.
        if (!messages.is_array()) messages = Json::array();
        Json snapshot = Json::object();
        snapshot["id"] = toStd(id);
        snapshot["chat_id"] = toStd(chatId);
        snapshot["title"] = toStd(title);
        snapshot["created_at"] = toStd(RecordClock::nowIso());
        // The count has to be read before the next line moves the array out of messages.
        snapshot["message_count"] = messages.size();
        snapshot["messages"] = std::move(messages);
        recordfiles::write(filePath(chatId, id), dumpCompact(snapshot).toUtf8());
        // Reached only once the write has returned; a write that throws leaves no notice behind.
        m_notices.note({chatId, id}, StoreChange::Added);
        co_return id;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error saving chat history: ") + errorText(e));
        throw;
    }
}

// An empty array stands for a chat without a history folder, for a folder with no readable
// snapshot and for a failure alike; only the log tells them apart.
QCoro::Task<Json> ChatHistoryStore::getChatHistories(QString chatId) {
    Json histories = Json::array();
    try {
        const QString dir = directoryPath(chatId);
        // The work holds its own copy of the folder path and touches no member, so it does not
        // depend on the store while it runs.
        auto work = recordfiles::offThread([dir] {
            if (!QFileInfo(dir).isDir()) return Json::array();
            std::vector<std::pair<QDateTime, Json>> found;
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                // The inner try keeps a damaged file from costing the whole list: it is logged and
                // the loop goes on.
                try {
                    Json snapshot = recordfiles::readObject(path);
                    const QDateTime at = RecordClock::parseIso(jsonText(snapshot, "created_at"));
                    found.emplace_back(at, std::move(snapshot));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("Error reading history file ") + path + QStringLiteral(": ") + errorText(e));
                }
            }
            // Newest first; a snapshot without a readable time goes last.
            std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
                // Validity is compared first, so a dated snapshot goes before an undated one
                // whichever way round the pair arrives. Equal times keep the order in which the
                // files were listed, as the sort is stable.
                if (a.first.isValid() != b.first.isValid()) return a.first.isValid();
                return a.first > b.first;
            });
            Json out = Json::array();
            for (auto& f : found) out.push_back(std::move(f.second));
            return out;
        });
        histories = co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error getting chat histories: ") + errorText(e));
    }
    co_return histories;
}

// Returns no value both for a missing file and for one that cannot be read; the two cases differ
// only in what is logged.
QCoro::Task<std::optional<Json>> ChatHistoryStore::getChatHistory(QString chatId, QString historyId) {
    std::optional<Json> snapshot;
    try {
        const QString path = filePath(chatId, historyId);
        if (QFileInfo(path).isFile()) {
            auto work = recordfiles::offThread([path] { return recordfiles::readObject(path); });
            snapshot = co_await std::move(work);
        } else {
            logLine(QStringLiteral("历史记录文件不存在: ") + path);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取历史记录失败: ") + errorText(e));
        snapshot.reset();
    }
    co_return snapshot;
}

// Reads the whole snapshot, changes its title and writes it back, with no await in between. The
// creation time is kept, so a retitled snapshot holds its place in the list.
QCoro::Task<void> ChatHistoryStore::updateChatHistoryTitle(QString chatId, QString historyId, QString title) {
    try {
        const QString path = filePath(chatId, historyId);
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("历史记录不存在", "History record not found"));
        Json snapshot = recordfiles::readObject(path);
        snapshot["title"] = toStd(title);
        recordfiles::write(path, dumpCompact(snapshot).toUtf8());
        m_notices.note({chatId, historyId}, StoreChange::Updated);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("更新历史记录标题失败: ") + errorText(e));
        throw;
    }
    co_return;
}

QCoro::Task<void> ChatHistoryStore::deleteChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = filePath(chatId, historyId);
        // Looked up before the removal, because afterwards nothing shows whether there was a file.
        // Deleting an id that has none is therefore not announced.
        const bool existed = QFileInfo::exists(path);
        recordfiles::remove(path);
        if (existed) m_notices.note({chatId, historyId}, StoreChange::Removed);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting chat history: ") + errorText(e));
        throw;
    }
    co_return;
}

// Hands the messages to the chat store, which announces them. The snapshot file itself is not
// changed, so nothing is noted here.
QCoro::Task<void> ChatHistoryStore::loadChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = filePath(chatId, historyId);
        if (!QFileInfo(path).isFile()) throw StorageError(QStringLiteral("History file not found"));
        auto work = recordfiles::offThread([path] { return recordfiles::readObject(path); });
        const Json snapshot = co_await std::move(work);
        // A snapshot whose messages are missing or not an array is loaded as an empty list instead
        // of failing.
        const Json messages =
            snapshot.contains("messages") && snapshot["messages"].is_array() ? snapshot["messages"] : Json::array();
        co_await m_chats.saveChatMessages(chatId, messages);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error loading chat history: ") + errorText(e));
        throw;
    }
}

QCoro::Task<void> ChatHistoryStore::clearAllChatHistories(QString chatId) {
    try {
        const QString dir = directoryPath(chatId);
        if (!QFileInfo(dir).isDir()) {
            logLine(QStringLiteral("Chat history directory does not exist: ") + dir);
            co_return;
        }
        int deleted = 0;
        for (const QString& path : recordfiles::jsonFiles(dir)) {
            // Each file has its own try: one that cannot be removed is logged and left, and the
            // rest still go. The method can thus end normally with files remaining, and the logged
            // count covers only those removed.
            try {
                recordfiles::remove(path);
                // Dropping the five characters of ".json" turns "1700.json" back into the id
                // "1700".
                m_notices.note({chatId, QFileInfo(path).fileName().chopped(5)}, StoreChange::Removed);
                ++deleted;
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Error deleting history file ") + path + QStringLiteral(": ") + errorText(e));
            }
        }
        logLine(QStringLiteral("Cleared all chat histories for chat %1: %2 files deleted").arg(chatId).arg(deleted));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error clearing all chat histories: ") + errorText(e));
        throw;
    }
}

}  // namespace vorel
