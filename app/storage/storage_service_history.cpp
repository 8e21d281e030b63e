// Chat history snapshots: chats/<chatId>/history/<id>.json under the documents folder.
#include "storage/storage_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"

#include <QFileInfo>
#include <algorithm>

namespace vorel {

// Keeps copies of a chat's messages as one JSON file per snapshot, apart from the rows of the live
// chat. Saving builds the file, listing and reading go through a worker by recordfiles::offThread,
// and loading hands the stored messages back to the row store. The two path helpers are the shared
// base, so where a snapshot lies is decided in one place. Writers log an error and throw it again,
// while the two readers log it and return an empty result.
QString StorageService::chatHistoryDirectoryPath(const QString& chatId) const {
    return recordfiles::child(documentsPath() + QStringLiteral("/chats"), chatId) + QStringLiteral("/history");
}

// Used for every access to a single snapshot by id, so saving, reading, renaming and deleting
// agree on the file.
QString StorageService::chatHistoryFilePath(const QString& chatId, const QString& historyId) const {
    return recordfiles::child(chatHistoryDirectoryPath(chatId), historyId, QStringLiteral(".json"));
}

// Returns the new snapshot's id, which is also its file name. An error is thrown on after logging
// because there would be no id to return.
QCoro::Task<QString> StorageService::saveChatHistory(QString chatId, Json messages, QString title) {
    try {
        const QString dir = chatHistoryDirectoryPath(chatId);
        recordfiles::makeDir(dir);
        // The callback reports an id as taken when its file exists, which keeps two snapshots made
        // in the same millisecond from sharing a file.
        const QString id = RecordClock::uniqueMillisId(
            [&](const QString& candidate) { return QFileInfo::exists(chatHistoryFilePath(chatId, candidate)); });
        // Has to come before the count: size() of an object would give its number of keys, not of
        // messages.
        if (!messages.is_array()) messages = Json::array();
        Json snapshot = Json::object();
        snapshot["id"] = toStd(id);
        snapshot["chat_id"] = toStd(chatId);
        snapshot["title"] = toStd(title);
        snapshot["created_at"] = toStd(RecordClock::nowIso());
        // Read before the next line moves the messages away; afterwards the count would be wrong.
        snapshot["message_count"] = messages.size();
        snapshot["messages"] = std::move(messages);
        recordfiles::write(chatHistoryFilePath(chatId, id), dumpCompact(snapshot).toUtf8());
        co_return id;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error saving chat history: ") + errorText(e));
        throw;
    }
}

// Returns the snapshots in full, messages included, so the cost grows with all stored copies. A
// missing folder or a general error gives an empty array.
QCoro::Task<Json> StorageService::getChatHistories(QString chatId) {
    Json histories = Json::array();
    try {
        const QString dir = chatHistoryDirectoryPath(chatId);
        // The path is captured by value because the work runs on another thread and should not
        // depend on this object.
        auto work = recordfiles::offThread([dir] {
            if (!QFileInfo(dir).isDir()) return Json::array();
            std::vector<std::pair<QDateTime, Json>> found;
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                // A damaged file is logged and skipped, so the other snapshots are still listed.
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
                // Validity is compared first, so a missing time is not measured against a real
                // one. Times of 10:00, none and 12:00 come out as 12:00, 10:00, none; equal
                // entries keep the order in which the files were listed.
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

// A missing file and an unreadable one both give nullopt; only the log line tells them apart.
QCoro::Task<std::optional<Json>> StorageService::getChatHistory(QString chatId, QString historyId) {
    std::optional<Json> snapshot;
    try {
        const QString path = chatHistoryFilePath(chatId, historyId);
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

QCoro::Task<void> StorageService::updateChatHistoryTitle(QString chatId, QString historyId, QString title) {
    try {
        const QString path = chatHistoryFilePath(chatId, historyId);
        // Checked before the read so that a wrong id gets a clear message and no new file is
        // written for it.
        if (!QFileInfo(path).isFile()) throw StorageError(pickText("历史记录不存在", "History record not found"));
        Json snapshot = recordfiles::readObject(path);
        // Only the title changes. created_at stays, so the snapshot keeps its place in the sorted
        // list.
        snapshot["title"] = toStd(title);
        recordfiles::write(path, dumpCompact(snapshot).toUtf8());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("更新历史记录标题失败: ") + errorText(e));
        throw;
    }
    co_return;
}

QCoro::Task<void> StorageService::deleteChatHistory(QString chatId, QString historyId) {
    try {
        recordfiles::remove(chatHistoryFilePath(chatId, historyId));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting chat history: ") + errorText(e));
        throw;
    }
    co_return;
}

// Hands a snapshot's messages to the live chat's rows; the snapshot file itself stays and can be
// loaded again.
QCoro::Task<void> StorageService::loadChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = chatHistoryFilePath(chatId, historyId);
        if (!QFileInfo(path).isFile()) throw StorageError(QStringLiteral("History file not found"));
        auto work = recordfiles::offThread([path] { return recordfiles::readObject(path); });
        const Json snapshot = co_await std::move(work);
        const Json messages =
            snapshot.contains("messages") && snapshot["messages"].is_array() ? snapshot["messages"] : Json::array();
        // Unlike saveChatRecord, this passes an empty list on to the store as well.
        co_await rows()->saveChatMessages(chatId, messages);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error loading chat history: ") + errorText(e));
        throw;
    }
}

// A missing folder is logged and counts as done. The folder itself is kept; only its JSON files
// go.
QCoro::Task<void> StorageService::clearAllChatHistories(QString chatId) {
    try {
        const QString dir = chatHistoryDirectoryPath(chatId);
        if (!QFileInfo(dir).isDir()) {
            logLine(QStringLiteral("Chat history directory does not exist: ") + dir);
            co_return;
        }
        int deleted = 0;
        for (const QString& path : recordfiles::jsonFiles(dir)) {
            // One file that cannot be removed does not stop the others: with three files and one
            // failure, the final log line says 2.
            try {
                recordfiles::remove(path);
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
