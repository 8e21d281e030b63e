// Chat records: the chat and message rows plus the chat-level side effects (time stamps, the
// last-message summary, the recycle bin, refreshed configuration copies, the import of old files).
#include "storage/stores/chat_store.h"

#include "storage/stores/chat_store_backup.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_error.h"
#include "storage/record_clock.h"
#include "storage/recycle_bin_service.h"
#include "storage/safe_path.h"
#include "storage/storage_error.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/role_store.h"

#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>

namespace vorel {

namespace {

// Must be called from a catch block's exception: it raises a new StorageError whose text is the
// prefix in the chosen language plus the original message, so the original type is lost to the
// caller. Being marked as not returning, it lets a coroutine that yields a value end in it without
// a co_return.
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
    // For "a<think>b</think>c" the first pass copies "a" and moves pos just past the closing tag;
    // the second finds no opening tag, copies "c" and stops, giving "ac". The first closing tag
    // ends a section even if another opening tag came in between, and a closing tag with no
    // opening one stays in the text.
    for (;;) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0) {
            out += text.mid(pos);
            break;
        }
        out += text.mid(pos, start - pos);
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) break;
        pos = end + close.size();
    }
    return out;
}

// A chat record's copy of an API configuration never carries a key: services resolve the key by
// the configuration's id.
void stripEmbeddedKeys(Json& record) {
    // A record without an "api" object passes through unchanged. The methods here that write a
    // chat row call this first, on the very value they hand to the row store.
    if (record.is_object() && record.contains("api") && record["api"].is_object())
        record["api"] = ApiConfigStore::withoutApiKeys(record["api"]);
}

StoreChanges addedOrUpdated(bool existed) { return existed ? StoreChange::Updated : StoreChange::Added; }

}  // namespace

ChatStore::ChatStore(std::shared_ptr<ChatRowStore> rows, ApiConfigStore& apis, RoleStore& roles,
                     DocumentsFolder documents, QObject* parent)
    : QObject(parent), m_rows(std::move(rows)), m_apis(apis), m_roles(roles), m_documents(std::move(documents)),
      m_chatNotices(this, [this](const QString& id, StoreChanges kinds) { emit chatChanged(id, kinds); }),
      m_messageNotices(this, [this](const std::pair<QString, QString>& key, StoreChanges kinds) {
          // An empty message id in the key means the chat's messages as a whole; methods that
          // change many messages at once note that instead of one key per message.
          emit messageChanged(key.first, key.second, kinds);
      }) {
    m_backup = std::make_unique<ChatStoreBackup>(*this);
}

ChatStore::~ChatStore() = default;

BackupSection& ChatStore::backupSection() { return *m_backup; }

// Used only to choose between Added and Updated in a notice. A failed lookup is swallowed and
// answers true, so it cannot make the write it accompanies fail; the change is then announced as
// Updated.
QCoro::Task<bool> ChatStore::chatExists(std::shared_ptr<ChatRowStore> rows, QString chatId) {
    try {
        co_return co_await rows->hasChat(std::move(chatId));
    } catch (const std::exception&) {
    }
    co_return true;
}

QCoro::Task<Json> ChatStore::getChatConfigs() {
    try {
        co_return co_await m_rows->getChatConfigs();
    } catch (const DbOpenError&) {
        // No list at all is not an empty list: a profile whose database cannot be opened must not
        // look like a new one.
        throw;
    } catch (const std::exception& e) {
        // Failures other than a database that cannot be opened are logged and come back as an
        // empty list.
        logLine(QStringLiteral("获取聊天记录摘要失败: ") + errorText(e));
    }
    co_return Json::array();
}

// Reading can also write: a record that still has the old full-screen flag is converted, saved and
// announced as updated before it is returned.
QCoro::Task<Json> ChatStore::getChatRecord(QString chatId, bool withMessages) {
    try {
        auto store = m_rows;
        Json record;
        if (withMessages) {
            auto reading = store->getChatRecord(chatId);
            record = co_await std::move(reading);
        } else {
            auto reading = store->getChatRecordWithoutMessages(chatId);
            record = co_await std::move(reading);
        }
        // The flag becomes a display ratio: true gives 100.0, while false or a value that is not a
        // boolean gives 50.0. A record that already has a ratio is left alone, and erasing the
        // flag keeps a later read from converting again.
        if (record.is_object() && record.contains("fullscreen_chat") && !record.contains("chat_display_ratio")) {
            const Json& full = record["fullscreen_chat"];
            record["chat_display_ratio"] = full.is_boolean() && full.get<bool>() ? 100.0 : 50.0;
            record.erase("fullscreen_chat");
            // Messages and keys are taken out of a copy, so the caller still gets the record with
            // whatever messages it was read with.
            Json row = record;
            row.erase("messages");
            stripEmbeddedKeys(row);
            co_await store->saveChatMetaDataFromRecord(row);
            m_chatNotices.note(chatId, StoreChange::Updated);
        }
        co_return record;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取聊天记录失败: ") + errorText(e));
        throw;
    }
}

// A record embeds copies of its API, role and mask settings, which age as the originals are
// edited. This looks the current ones up by id and puts them in the returned record; nothing
// refreshed is written back. A failure gives a bare record instead of an exception.
QCoro::Task<Json> ChatStore::getLatestChatRecordById(QString chatId, bool withMessages) {
    try {
        Json record = co_await getChatRecord(chatId, withMessages);
        const Json apis = co_await m_apis.getApiConfigs();
        const Json roles = m_roles.getRoleConfigs();
        const Json masks = m_roles.getMaskConfigs();
        auto refresh = [&record](const char* key, const Json& list) {
            if (record.contains(key) && record[key].is_object() && record[key].contains("id"))
                record[key] = findRecordById(list, jsonText(record[key], "id"), record[key]);
        };
        refresh("api", apis);
        refresh("role", roles);
        // Group members are refreshed one by one, and those without an id are carried over as they
        // are, so the list keeps its length and order. Calling value() on something that is not an
        // object throws, which leads to the fallback record below.
        if (record.value("is_group_chat", false) == true && record.contains("roles") && record["roles"].is_array()) {
            Json fresh = Json::array();
            for (const auto& r : record["roles"]) {
                if (r.is_object() && r.contains("id"))
                    fresh.push_back(findRecordById(roles, jsonText(r, "id"), r));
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
    // The fallback carries the requested id and an empty message list, so the caller can still
    // read both fields, but it looks the same as a chat with no messages.
    Json fallback = Json::object();
    fallback["id"] = toStd(chatId);
    fallback["messages"] = Json::array();
    co_return fallback;
}

// Writes the chat row first and then its messages, as two separate steps. If the second fails, the
// row stays saved and announced although the caller gets an exception.
QCoro::Task<void> ChatStore::saveChatRecord(Json record) {
    try {
        // Checked inside the try, so the caller sees this error with the same prefix as a failed
        // write.
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw StorageError(QStringLiteral("record without a text id"));
        const QString id = jsonText(record, "id");
        record["updated_at"] = toStd(RecordClock::nowIso());
        // The row is a copy without messages; the full record is still needed for the message
        // write further down.
        Json row = record;
        row.erase("messages");
        stripEmbeddedKeys(row);
        auto store = m_rows;
        // The check is queued before the write, so it sees the chat as it was, and the write is
        // queued at the call, as every write is.
        auto checking = chatExists(store, id);
        auto writing = store->saveChatMetaDataFromRecord(row);
        const bool existed = co_await std::move(checking);
        co_await std::move(writing);
        m_chatNotices.note(id, addedOrUpdated(existed));
        // A missing or empty message list skips the message write, so saving such a record does
        // not clear messages already stored.
        if (record.contains("messages") && record["messages"].is_array() && !record["messages"].empty()) {
            co_await store->saveChatMessages(id, record["messages"]);
            m_messageNotices.note({id, QString()}, StoreChange::Updated);
        }
    } catch (const std::exception& e) {
        rethrowWith("保存聊天记录失败: ", "Save chat record failed: ", e);
    }
}

// The row-only counterpart of saveChatRecord: messages are dropped from the method's own copy, and
// the stored ones are left alone. The existence check again starts before the write, so that a new
// chat is announced as Added.
QCoro::Task<void> ChatStore::saveChatMetaData(Json record) {
    try {
        record["updated_at"] = toStd(RecordClock::nowIso());
        record.erase("messages");
        stripEmbeddedKeys(record);
        const QString id = jsonText(record, "id");
        auto store = m_rows;
        auto checking = chatExists(store, id);
        auto writing = store->saveChatMetaDataFromRecord(record);
        const bool existed = co_await std::move(checking);
        co_await std::move(writing);
        m_chatNotices.note(id, addedOrUpdated(existed));
    } catch (const std::exception& e) {
        throw StorageError(QStringLiteral("保存聊天元数据失败: ") + errorText(e));
    }
}

// Makes no existence check, unlike the two saves above, and so announces Updated in each case
// where the row store does not throw.
QCoro::Task<void> ChatStore::updateChatConfig(Json record) {
    try {
        record["updated_at"] = toStd(RecordClock::nowIso());
        record.erase("messages");
        stripEmbeddedKeys(record);
        const QString id = jsonText(record, "id");
        co_await m_rows->updateChatConfig(record);
        m_chatNotices.note(id, StoreChange::Updated);
    } catch (const std::exception& e) {
        rethrowWith("更新聊天配置失败: ", "Saving the chat's settings failed: ", e);
    }
}

// Forms a queue per chat: m_lastEdit holds the turn taken last, and a newcomer puts its own there
// and then waits for the one it displaced. With edits A, B and C, B waits for A and C waits for B.
// The caller must complete the turn it gets back, or later edits of that chat wait forever.
QCoro::Task<std::shared_ptr<Completer<bool>>> ChatStore::takeEditTurn(QString chatId) {
    auto previous = m_lastEdit.value(chatId);
    auto mine = std::make_shared<Completer<bool>>();
    // Has to happen before the wait below. If it came after, two edits arriving during the same
    // wait would both find the same predecessor and then run together.
    m_lastEdit.insert(chatId, mine);
    if (previous) co_await previous->future();
    co_return mine;
}

QCoro::Task<std::optional<Json>> ChatStore::editChatRecord(QString chatId, RecordEdit edit) {
    // Edits of one chat run one after another here, whatever rows stand below (the database's
    // transaction also keeps the message writes' time stamps from falling in between).
    auto taking = takeEditTurn(chatId);
    const std::shared_ptr<Completer<bool>> turn = co_await std::move(taking);
    // The store may be destroyed while the edit is suspended. The guard below then still completes
    // the turn, so waiting edits are released, but leaves the map alone.
    QPointer<ChatStore> self(this);
    // Runs on return and on exception alike, so a failed edit does not block the next one. The map
    // entry is removed only if it is still this turn: when A ends while B is queued, the entry is
    // B's and stays; when B ends last, it goes and the map does not grow.
    const auto release = qScopeGuard([self, turn, chatId] {
        turn->complete(true);
        if (self && self->m_lastEdit.value(chatId) == turn) self->m_lastEdit.remove(chatId);
    });
    try {
        const std::string now = toStd(RecordClock::nowIso());
        // Wraps the caller's edit so that messages and keys cannot get into the row through it and
        // the time stamp is renewed. These steps come after the edit, since they must act on what
        // it left behind. When the edit declines with false, they are skipped and the false is
        // passed on.
        auto guarded = [edit = std::move(edit), now](Json& record, bool exists) {
            if (!edit(record, exists)) return false;
            record.erase("messages");
            record["updated_at"] = now;
            stripEmbeddedKeys(record);
            return true;
        };
        // Filled in by the callback through a reference, so it holds the real answer only once the
        // edit has been awaited. It lives in this coroutine's frame and stays valid during that
        // wait.
        bool existed = true;
        auto editing = m_rows->editChatRecord(chatId, [guarded = std::move(guarded), &existed](Json& r, bool exists) {
            existed = exists;
            return guarded(r, exists);
        });
        std::optional<Json> written = co_await std::move(editing);
        // No value back means that nothing was written, so nothing is announced.
        if (written) m_chatNotices.note(chatId, addedOrUpdated(existed));
        co_return written;
    } catch (const std::exception& e) {
        rethrowWith("更新聊天配置失败: ", "Saving the chat's settings failed: ", e);
    }
}

// Changes only the named keys, on the record as it stands when the edit's turn comes, so other
// keys altered meanwhile by someone else survive. The messages and the id are taken out of the
// changes, which keeps the row under its own id.
QCoro::Task<std::optional<Json>> ChatStore::updateChatRecordKeys(QString chatId, Json changes, QStringList removedKeys) {
    if (!changes.is_object()) changes = Json::object();
    changes.erase("messages");
    changes.erase("id");
    auto edit = [changes = std::move(changes), removed = std::move(removedKeys)](Json& record, bool exists) {
        // Declining here keeps a late change from bringing a deleted chat back as a row of a few
        // keys.
        if (!exists) return false;
        for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
        // Removals follow the assignments, so a key named in both ends up removed.
        for (const QString& key : removed) record.erase(toStd(key));
        return true;
    };
    co_return co_await editChatRecord(std::move(chatId), std::move(edit));
}

// Works out the two arguments updateChatRecordKeys takes. From base {a:1, b:2} to edited {a:1,
// c:4} it gives changes {c:4} and removed keys [b]; "a" is equal and left out. An edited value
// that is not an object gives an empty result instead of the removal of every key, and a base that
// is not an object makes all edited keys count as changed.
ChatStore::RecordChanges ChatStore::changesBetween(const Json& base, const Json& edited) {
    RecordChanges out;
    if (!edited.is_object()) return out;
    for (auto it = edited.begin(); it != edited.end(); ++it) {
        if (it.key() == "messages" || it.key() == "id") continue;
        const Json* before = base.is_object() ? jsonMember(base, it.key().c_str()) : nullptr;
        if (!before || *before != it.value()) out.changes[it.key()] = it.value();
    }
    if (base.is_object())
        for (auto it = base.begin(); it != base.end(); ++it)
            if (it.key() != "messages" && it.key() != "id" && !edited.contains(it.key()))
                out.removedKeys << toQ(it.key());
    return out;
}

// The order matters: the recycle bin gets its copy before anything is deleted, and the rows go
// last. A failure at one step skips those after it, is logged and gives false, so a chat that
// could not be put in the bin keeps its rows.
QCoro::Task<bool> ChatStore::deleteChatRecord(QString chatId) {
    try {
        Json record = co_await getChatRecord(chatId);
        stripEmbeddedKeys(record);
        co_await RecycleBinService::instance().moveToRecycleBin(record);
        // The legacy file is only looked for under a safe name; a bad id has none to remove.
        const auto legacy =
            SafePath::child(m_documents.path() + QStringLiteral("/chats"), chatId, QStringLiteral(".json"), "chat");
        // A missing legacy file is fine, but one that cannot be removed stops the deletion:
        // loadChatMetaAndMessagesFromFiles reads that folder and would import the chat again.
        if (legacy && QFileInfo(*legacy).isFile() && !QFile::remove(*legacy))
            throw StorageError(QStringLiteral("cannot delete ") + *legacy);
        co_await m_rows->deleteChatRecord(chatId);
        m_chatNotices.note(chatId, StoreChange::Removed);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatRecords - Error deleting chat record: ") + errorText(e));
    }
    co_return false;
}

// Stores the message, then updates the chat's time and summary. If the second step fails, the
// message is already stored and its notice still goes out through the guard, although the caller
// gets an exception.
QCoro::Task<qint64> ChatStore::appendChatMessage(QString chatId, Json message) {
    try {
        auto store = m_rows;
        const qint64 rowId = co_await store->appendChatMessage(chatId, message);
        // The message's notice is noted last, in the same turn the caller resumes in: a writer
        // that shows its own write knows it before the notice goes out.
        const auto noted = qScopeGuard([&] { m_messageNotices.note({chatId, QString::number(rowId)}, StoreChange::Added); });
        // Stays empty for a system message, so that only the chat's time is passed on and no new
        // summary text.
        std::optional<QString> last;
        if (jsonText(message, "role") != QLatin1String("system")) last = withoutThinking(jsonText(message, "content"));
        co_await store->touchChat(chatId, RecordClock::nowIso(), last);
        m_chatNotices.note(chatId, StoreChange::Updated);
        co_return rowId;
    } catch (const std::exception& e) {
        rethrowWith("添加单条聊天消息失败: ", "Append chat message failed: ", e);
    }
}

QCoro::Task<void> ChatStore::updateChatMessage(QString chatId, QString messageId, Json changes) {
    try {
        auto store = m_rows;
        co_await store->updateChatMessage(chatId, messageId, changes);
        // Created after the write has succeeded, so a failed write is not announced, while a
        // failure in the summary step below does not suppress the message's notice.
        const auto noted = qScopeGuard([&] { m_messageNotices.note({chatId, messageId}, StoreChange::Updated); });
        // Changes that leave the content alone skip this block, and with it the chat's time stamp
        // and notice.
        if (changes.is_object() && changes.contains("content")) {
            // Only an edit of the newest message moves the chat's summary: read that one message.
            const QString newest = co_await store->getNewestMessageId(chatId);
            if (newest == messageId) {
                co_await store->touchChat(chatId, RecordClock::nowIso(), withoutThinking(jsonText(changes, "content")));
                m_chatNotices.note(chatId, StoreChange::Updated);
            }
        }
    } catch (const std::exception& e) {
        rethrowWith("更新单条聊天消息失败: ", "Update chat message failed: ", e);
    }
}

// The light form of updateChatMessage: it makes no lookup of the newest message and does not touch
// the chat's time or summary. Exceptions reach the caller as they were thrown, without an added
// prefix.
QCoro::Task<void> ChatStore::updatePartialMessage(QString chatId, QString messageId, Json changes) {
    co_await m_rows->updateChatMessage(chatId, messageId, std::move(changes));
    m_messageNotices.note({chatId, messageId}, StoreChange::Updated);
}

QCoro::Task<void> ChatStore::deleteChatMessage(QString chatId, QString messageId) {
    try {
        co_await m_rows->deleteChatMessage(chatId, messageId);
        m_messageNotices.note({chatId, messageId}, StoreChange::Removed);
    } catch (const std::exception& e) {
        rethrowWith("删除单条聊天消息失败: ", "Delete chat message failed: ", e);
    }
}

QCoro::Task<void> ChatStore::deleteAllChatMessages(QString chatId) {
    try {
        co_await m_rows->deleteAllChatMessages(chatId);
        m_messageNotices.note({chatId, QString()}, StoreChange::Removed);
    } catch (const std::exception& e) {
        rethrowWith("删除所有聊天消息失败: ", "Delete all chat messages failed: ", e);
    }
}

QCoro::Task<void> ChatStore::deleteChatMessagesSince(QString chatId, QString messageId) {
    try {
        co_await m_rows->deleteChatMessagesSince(chatId, messageId);
        // The row store does not report here which messages went, so the notice covers the chat's
        // messages as a whole.
        m_messageNotices.note({chatId, QString()}, StoreChange::Removed);
    } catch (const std::exception& e) {
        rethrowWith("删除指定ID之后的消息失败: ", "Delete chat messages since failed: ", e);
    }
}

// Also the way a history snapshot gets back into its chat, through
// ChatHistoryStore::loadChatHistory; the notice below is the one that load relies on.
QCoro::Task<void> ChatStore::saveChatMessages(QString chatId, Json messages) {
    co_await m_rows->saveChatMessages(chatId, std::move(messages));
    m_messageNotices.note({chatId, QString()}, StoreChange::Updated);
}

QCoro::Task<Json> ChatStore::getChatMessages(QString chatId) { co_return co_await m_rows->getChatMessages(chatId); }

QCoro::Task<qint64> ChatStore::getChatMessagesCount(QString chatId) {
    co_return co_await m_rows->getChatMessagesCount(chatId);
}

QCoro::Task<Json> ChatStore::getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) {
    co_return co_await m_rows->getChatMessagesPaginated(chatId, limit, sinceId);
}

// Fetches the chat's full list and takes its last element, so it depends on getChatMessages
// putting the newest message at the end. A chat without messages gives no value.
QCoro::Task<std::optional<Json>> ChatStore::getLastChatMessage(QString chatId) {
    const Json messages = co_await getChatMessages(chatId);
    if (!messages.is_array() || messages.empty()) co_return std::nullopt;
    co_return messages.back();
}

QCoro::Task<Json> ChatStore::searchChatMessages(QString chatId, QString keyword) {
    co_return co_await m_rows->searchChatMessages(chatId, keyword);
}

QCoro::Task<Json> ChatStore::searchMessagePage(MessageSearch search, int offset, int limit) {
    co_return co_await rows()->searchMessagePage(std::move(search), offset, limit);
}

QCoro::Task<qint64> ChatStore::countMessageHits(MessageSearch search) {
    co_return co_await rows()->countMessageHits(std::move(search));
}

QCoro::Task<MessageSlice> ChatStore::getMessagesUpTo(QString chatId, QString messageId, int limit) {
    co_return co_await m_rows->getMessagesUpTo(std::move(chatId), std::move(messageId), limit);
}

QCoro::Task<MessageSlice> ChatStore::getMessagesAfter(QString chatId, QString messageId, int limit) {
    co_return co_await m_rows->getMessagesAfter(std::move(chatId), std::move(messageId), limit);
}

QCoro::Task<void> ChatStore::replaceChatMessages(QString chatId, Json messages) {
    try {
        co_await m_rows->replaceChatMessages(chatId, std::move(messages));
        // A replacement can drop some messages and alter others, so both kinds go out in a single
        // notice for the whole chat.
        m_messageNotices.note({chatId, QString()}, StoreChanges(StoreChange::Removed) | StoreChange::Updated);
    } catch (const std::exception& e) {
        rethrowWith("替换聊天消息失败: ", "Replace chat messages failed: ", e);
    }
}

// A failure is logged and looks to the caller like a chat with nothing left to sync.
QCoro::Task<Json> ChatStore::getUnsyncedMessages(QString chatId) {
    try {
        co_return co_await m_rows->getUnsyncedMessages(std::move(chatId));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("获取未同步消息失败: ") + errorText(e));
    }
    co_return Json::array();
}

QCoro::Task<QStringList> ChatStore::markMessagesAsSynced(QString chatId, Json sent) {
    // Notices follow the ids the row store reports as marked, not the list that was sent.
    const QStringList marked = co_await m_rows->markSentMessagesAsSynced(chatId, std::move(sent));
    // The marks change the rows' sync flag, which the message bubbles show.
    for (const QString& id : marked) m_messageNotices.note({chatId, id}, StoreChange::Updated);
    co_return marked;
}

QCoro::Task<Json> ChatStore::getAllChatMessages(QString chatId) {
    co_return co_await m_rows->getAllChatMessages(std::move(chatId));
}

QCoro::Task<QString> ChatStore::getNewestMessageTime(QString chatId) {
    co_return co_await m_rows->getNewestMessageTime(std::move(chatId));
}

QCoro::Task<bool> ChatStore::hasAnyPersistentMemoryEnabled() {
    try {
        co_return co_await m_rows->hasAnyPersistentMemoryEnabled();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查永久记忆设置失败: ") + errorText(e));
    }
    // A failed check counts as no chat having the setting on.
    co_return false;
}

// Imports the JSON files lying directly in the chats folder and returns how many went in. The
// files are left in place, so another call reads them again.
QCoro::Task<int> ChatStore::loadChatMetaAndMessagesFromFiles() {
    int imported = 0;
    try {
        const QDir dir(m_documents.path() + QStringLiteral("/chats"));
        if (!dir.exists()) co_return 0;
        auto store = m_rows;
        // The listing does not descend into subfolders, so the snapshots under
        // chats/<chatId>/history are not taken for chats.
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!info.fileName().endsWith(QLatin1String(".json"))) continue;
            // A file that cannot be opened, parsed or stored is logged and not counted, and the
            // loop goes on with the next.
            try {
                QFile file(info.absoluteFilePath());
                if (!file.open(QIODevice::ReadOnly)) throw StorageError(file.errorString());
                auto record = parseJson(file.readAll());
                if (!record || !record->is_object()) throw StorageError(QStringLiteral("not a JSON object"));
                // The row and its messages go under one id: the record's own, else the file's.
                QString id = jsonText(*record, "id");
                // Indexing a record that has no id adds a null one, which fails the text test and
                // is replaced just below. A numeric or empty id is replaced too: "c1.json" then
                // gives the id "c1".
                if (!(*record)["id"].is_string() || id.isEmpty()) {
                    id = info.fileName().chopped(5);
                    (*record)["id"] = toStd(id);
                }
                // Copied out before the next line erases them from the record, since the row and
                // the messages are passed to the import separately.
                Json messages = record->contains("messages") && (*record)["messages"].is_array() ? (*record)["messages"]
                                                                                                 : Json::array();
                record->erase("messages");
                stripEmbeddedKeys(*record);
                auto checking = chatExists(store, id);
                auto importing = store->importChat(*record, messages);
                const bool existed = co_await std::move(checking);
                co_await std::move(importing);
                m_chatNotices.note(id, addedOrUpdated(existed));
                if (!messages.empty()) m_messageNotices.note({id, QString()}, StoreChange::Updated);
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
