// Chat records: the chat and message rows plus the chat-level side effects (time stamps, the
// last-message summary, the recycle bin, refreshed configuration copies, the import of old files).
#include "storage/storage_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"
#include "storage/recycle_bin_service.h"
#include "storage/safe_path.h"
#include "storage/storage_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vorel {

namespace {

// Chat calls run as coroutines that shape a JSON record here and leave the stored rows to the
// object returned by rows(). The writers that take a whole record stamp updated_at, take the
// messages off the row and drop embedded keys before the row goes to the store. Adding a message,
// or editing the newest one, is followed by touchChat so that the chat's time and summary keep up
// with its rows. Failures end in one of three ways: logged with a neutral result, wrapped in a
// StorageError with a prefix, or passed on unchanged. The import of old files handles each file
// separately, so a bad one does not stop the rest.
[[noreturn]] void rethrowWith(const char* zh, const char* en, const std::exception& e) {
    throw StorageError(pickText(zh, en) + errorText(e));
}

// The reply text without its thinking sections: every closed "<think>…</think>" goes, then an
// opening tag that is never closed takes the rest of the text with it. Line breaks stay.
QString withoutThinking(const QString& text) {
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    QString out;
    qsizetype pos = 0;
    // Each pass copies the plain text before the next opening tag and moves pos behind the
    // matching closing tag. Text A, a closed section, text B and an unclosed section give "AB":
    // the second pass copies B and then stops.
    for (;;) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0) {
            out += text.mid(pos);
            break;
        }
        out += text.mid(pos, start - pos);
        // The search begins behind the opening tag, so a closing tag standing earlier in the text
        // stays as ordinary text. The first closing tag found ends the section, even if another
        // opening tag came in between.
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) break;
        pos = end + close.size();
    }
    return out;
}

// A chat record's copy of an API configuration never carries a key: services resolve the key by
// the configuration's id.
void stripEmbeddedKeys(Json& record) {
    // contains() is asked before indexing, because operator[] on a mutable record would add a null
    // "api" entry to a record that had none.
    if (record.is_object() && record.contains("api") && record["api"].is_object())
        record["api"] = StorageService::withoutApiKeys(record["api"]);
}

}  // namespace

// A failed read is logged and comes back as an empty array, so the caller cannot tell it from a
// store without chats.
QCoro::Task<Json> StorageService::getChatConfigs() {
    try {
        co_return co_await rows()->getChatConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取聊天记录摘要失败: ") + errorText(e));
    }
    co_return Json::array();
}

// Errors are logged and thrown again, and callers build on that: deleteChatRecord stops before
// removing anything, and getLatestChatRecordById switches to its fallback record.
QCoro::Task<Json> StorageService::getChatRecord(QString chatId, bool withMessages) {
    try {
        auto store = rows();
        Json record;
        if (withMessages) {
            auto reading = store->getChatRecord(chatId);
            record = co_await std::move(reading);
        } else {
            auto reading = store->getChatRecordWithoutMessages(chatId);
            record = co_await std::move(reading);
        }
        // Converts the fullscreen_chat flag into a display ratio: true becomes 100.0, while false
        // or a value that is not a boolean becomes 50.0. A record that already has a ratio skips
        // the block, so a chosen ratio is not overwritten.
        if (record.is_object() && record.contains("fullscreen_chat") && !record.contains("chat_display_ratio")) {
            const Json& full = record["fullscreen_chat"];
            record["chat_display_ratio"] = full.is_boolean() && full.get<bool>() ? 100.0 : 50.0;
            // The flag may only be erased once the ratio is worked out, because full is a
            // reference into this record.
            record.erase("fullscreen_chat");
            // Only this copy loses its messages and keys; the record handed back keeps both. The
            // row is written without a new updated_at, so the conversion does not pass for an edit
            // of the chat.
            Json row = record;
            row.erase("messages");
            stripEmbeddedKeys(row);
            co_await store->saveChatMetaDataFromRecord(row);
        }
        co_return record;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取聊天记录失败: ") + errorText(e));
        throw;
    }
}

// Loads the record and swaps its embedded API, role and mask copies for the current configurations
// with the same id. Nothing is written back for the swap; it lives only in the returned value.
QCoro::Task<Json> StorageService::getLatestChatRecordById(QString chatId, bool withMessages) {
    try {
        Json record = co_await getChatRecord(chatId, withMessages);
        const Json apis = co_await getApiConfigs();
        const Json roles = getRoleConfigs();
        const Json masks = getMaskConfigs();
        // An entry that is missing, null or without an id is left alone, since there is nothing to
        // look it up by. The embedded copy goes to findConfig along with the id.
        auto refresh = [&record](const char* key, const Json& list) {
            if (record.contains(key) && record[key].is_object() && record[key].contains("id"))
                record[key] = findConfig(list, jsonText(record[key], "id"), record[key]);
        };
        refresh("api", apis);
        refresh("role", roles);
        // Group members are rebuilt one by one into a new list, and members without an id are
        // carried over as they are, so the number and order of roles stay the same.
        if (record.value("is_group_chat", false) == true && record.contains("roles") && record["roles"].is_array()) {
            Json fresh = Json::array();
            for (const auto& r : record["roles"]) {
                if (r.is_object() && r.contains("id"))
                    fresh.push_back(findConfig(roles, jsonText(r, "id"), r));
                else
                    fresh.push_back(r);
            }
            record["roles"] = std::move(fresh);
        }
        refresh("mask", masks);
        // The refreshed copy is handed on; its keys are resolved by id where a request is made.
        stripEmbeddedKeys(record);
        co_return record;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error getting latest chat record: ") + errorText(e));
    }
    // Reached after any standard exception above, including the one value() throws for a record
    // that is not an object. The caller still gets an object with the requested id and an empty
    // message list.
    Json fallback = Json::object();
    fallback["id"] = toStd(chatId);
    fallback["messages"] = Json::array();
    co_return fallback;
}

// Writes the row first and the messages second. A missing or empty message list makes no message
// call, so saving a record loaded without messages does not reach the stored ones;
// deleteAllChatMessages is the way to clear a chat.
QCoro::Task<void> StorageService::saveChatRecord(Json record) {
    try {
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw StorageError(QStringLiteral("record without a text id"));
        const QString id = jsonText(record, "id");
        // Stamped before the copy is taken, so the row carries the new time.
        record["updated_at"] = toStd(RecordClock::nowIso());
        Json row = record;
        row.erase("messages");
        stripEmbeddedKeys(row);
        auto store = rows();
        co_await store->saveChatMetaDataFromRecord(row);
        if (record.contains("messages") && record["messages"].is_array() && !record["messages"].empty())
            co_await store->saveChatMessages(id, record["messages"]);
    } catch (const std::exception& e) {
        rethrowWith("保存聊天记录失败: ", "Save chat record failed: ", e);
    }
}

// Does the row half of saveChatRecord: messages in the given record are dropped and no message
// call is made. The record is a by-value copy, so the caller's own object keeps them.
QCoro::Task<void> StorageService::saveChatMetaData(Json record) {
    try {
        record["updated_at"] = toStd(RecordClock::nowIso());
        record.erase("messages");
        stripEmbeddedKeys(record);
        co_await rows()->saveChatMetaDataFromRecord(record);
    } catch (const std::exception& e) {
        throw StorageError(QStringLiteral("保存聊天元数据失败: ") + errorText(e));
    }
}

// Prepares the record just as saveChatMetaData does, but ends in the store's updateChatConfig
// instead of saveChatMetaDataFromRecord.
QCoro::Task<void> StorageService::updateChatConfig(Json record) {
    try {
        record["updated_at"] = toStd(RecordClock::nowIso());
        record.erase("messages");
        stripEmbeddedKeys(record);
        co_await rows()->updateChatConfig(record);
    } catch (const std::exception& e) {
        rethrowWith("更新聊天配置失败: ", "Update chat config failed: ", e);
    }
}

// The order is load, copy to the recycle bin, remove the old file, delete the rows. Each step has
// to succeed before the next one runs, so the rows are still there if the bin copy fails. Any
// failure is logged and reported as false.
QCoro::Task<bool> StorageService::deleteChatRecord(QString chatId) {
    try {
        Json record = co_await getChatRecord(chatId);
        stripEmbeddedKeys(record);
        co_await RecycleBinService::instance().moveToRecycleBin(record);
        // The legacy file is only looked for under a safe name; a bad id has none to remove.
        const auto legacy =
            SafePath::child(documentsPath() + QStringLiteral("/chats"), chatId, QStringLiteral(".json"), "chat");
        // A missing file is fine, but one that cannot be removed stops the deletion while the rows
        // still exist. Left behind, it would be picked up by loadChatMetaAndMessagesFromFiles and
        // bring the chat back.
        if (legacy && QFileInfo(*legacy).isFile() && !QFile::remove(*legacy))
            throw StorageError(QStringLiteral("cannot delete ") + *legacy);
        co_await rows()->deleteChatRecord(chatId);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatRecords - Error deleting chat record: ") + errorText(e));
    }
    co_return false;
}

// Returns the row id given by the store. The message is stored before the chat is touched, so a
// failed insert leaves time and summary as they were.
QCoro::Task<qint64> StorageService::appendChatMessage(QString chatId, Json message) {
    try {
        auto store = rows();
        const qint64 rowId = co_await store->appendChatMessage(chatId, message);
        std::optional<QString> last;
        // For a system message last stays empty: touchChat still gets the new time, but no summary
        // text.
        if (jsonText(message, "role") != QLatin1String("system")) last = withoutThinking(jsonText(message, "content"));
        co_await store->touchChat(chatId, RecordClock::nowIso(), last);
        co_return rowId;
    } catch (const std::exception& e) {
        rethrowWith("添加单条聊天消息失败: ", "Append chat message failed: ", e);
    }
}

QCoro::Task<void> StorageService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    try {
        auto store = rows();
        co_await store->updateChatMessage(chatId, messageId, changes);
        // Only a change of content can alter the summary, and only if the edited message is the
        // last in the list. Editing the second of five messages leaves the chat's time and summary
        // alone.
        if (changes.is_object() && changes.contains("content")) {
            const Json messages = co_await store->getChatMessages(chatId);
            if (messages.is_array() && !messages.empty() && jsonText(messages.back(), "id") == messageId)
                co_await store->touchChat(chatId, RecordClock::nowIso(), withoutThinking(jsonText(changes, "content")));
        }
    } catch (const std::exception& e) {
        rethrowWith("更新单条聊天消息失败: ", "Update chat message failed: ", e);
    }
}

QCoro::Task<void> StorageService::deleteChatMessage(QString chatId, QString messageId) {
    try {
        co_await rows()->deleteChatMessage(chatId, messageId);
    } catch (const std::exception& e) {
        rethrowWith("删除单条聊天消息失败: ", "Delete chat message failed: ", e);
    }
}

QCoro::Task<void> StorageService::deleteAllChatMessages(QString chatId) {
    try {
        co_await rows()->deleteAllChatMessages(chatId);
    } catch (const std::exception& e) {
        rethrowWith("删除所有聊天消息失败: ", "Delete all chat messages failed: ", e);
    }
}

QCoro::Task<void> StorageService::deleteChatMessagesSince(QString chatId, QString messageId) {
    try {
        co_await rows()->deleteChatMessagesSince(chatId, messageId);
    } catch (const std::exception& e) {
        rethrowWith("删除指定ID之后的消息失败: ", "Delete chat messages since failed: ", e);
    }
}

// The plain message readers, from here to searchChatMessages, catch nothing: a store error reaches
// the caller without a log line or prefix.
QCoro::Task<Json> StorageService::getChatMessages(QString chatId) {
    co_return co_await rows()->getChatMessages(chatId);
}

QCoro::Task<qint64> StorageService::getChatMessagesCount(QString chatId) {
    co_return co_await rows()->getChatMessagesCount(chatId);
}

QCoro::Task<Json> StorageService::getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) {
    co_return co_await rows()->getChatMessagesPaginated(chatId, limit, sinceId);
}

// Loads the whole message list to take its last entry. An empty chat gives nullopt, while a failed
// read throws.
QCoro::Task<std::optional<Json>> StorageService::getLastChatMessage(QString chatId) {
    const Json messages = co_await getChatMessages(chatId);
    if (!messages.is_array() || messages.empty()) co_return std::nullopt;
    co_return messages.back();
}

QCoro::Task<Json> StorageService::searchChatMessages(QString chatId, QString keyword) {
    co_return co_await rows()->searchChatMessages(chatId, keyword);
}

// Returns how many files went in. The files stay in place, so a later run offers them again and
// importChat has to deal with chats that are already stored.
QCoro::Task<int> StorageService::loadChatMetaAndMessagesFromFiles() {
    int imported = 0;
    try {
        const QDir dir(documentsPath() + QStringLiteral("/chats"));
        if (!dir.exists()) co_return 0;
        auto store = rows();
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // The test is case-sensitive, and chopped(5) below relies on it: "abc.json" yields the
            // id "abc".
            if (!info.fileName().endsWith(QLatin1String(".json"))) continue;
            try {
                QFile file(info.absoluteFilePath());
                if (!file.open(QIODevice::ReadOnly)) throw StorageError(file.errorString());
                auto record = parseJson(file.readAll());
                if (!record || !record->is_object()) throw StorageError(QStringLiteral("not a JSON object"));
                // The row and its messages go under one id: the record's own, else the file's.
                QString id = jsonText(*record, "id");
                // Indexing adds a null id where none exists, so missing, null, numeric and empty
                // ids all take this branch and get the file's name instead.
                if (!(*record)["id"].is_string() || id.isEmpty()) {
                    id = info.fileName().chopped(5);
                    (*record)["id"] = toStd(id);
                }
                // Copied out before the erase below, since the row is stored without them.
                // Anything but an array counts as no messages.
                Json messages = record->contains("messages") && (*record)["messages"].is_array() ? (*record)["messages"]
                                                                                                 : Json::array();
                record->erase("messages");
                stripEmbeddedKeys(*record);
                co_await store->importChat(*record, messages);
                // Counted only after importChat has finished, so a file that fails at any step is
                // logged and left out of the total.
                ++imported;
            } catch (const std::exception& e) {
                logLine(QStringLiteral("导入聊天记录失败: ") + errorText(e));
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("恢复聊天记录和消息失败: ") + errorText(e));
        co_return 0;
    }
    co_return imported;
}

}  // namespace vorel
