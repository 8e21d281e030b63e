// Chat and message rows: the statements on the `chats` and `messages` tables.
#include "storage/db_chat_row_store.h"

#include "core/phase_tally.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_schema.h"
#include "storage/db/db_service_p.h"
#include "storage/db/db_util.h"
#include "storage/db/message_rows_p.h"

#include <QDateTime>
#include <algorithm>

namespace vorel {

using dbdetail::readFormWithSynced;
using dbdetail::rowsTo;
using dbdetail::searchForm;
using dbdetail::syncForm;

namespace {

const char* const kNewChatRowTitle = "New Chat";

Json rowMemberOr(const Json& obj, const char* key, Json fallback) {
    const Json* v = jsonMember(obj, key);
    return v ? *v : fallback;
}

// Flags are stored as 0/1 whatever form the record carries them in.
Json rowFlagOr(const Json& obj, const char* key, int fallback) {
    const Json* v = jsonMember(obj, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return *v;
}

std::string chatIdOf(const Json& record) {
    const Json* id = jsonMember(record, "id");
    if (!id || !id->is_string()) throw DbError(QStringLiteral("chat record without a text id"));
    return id->get<std::string>();
}

std::string recordDataText(const Json& record) {
    Json copy = record;
    copy.erase("messages");
    return toStd(dumpCompact(copy));
}

qint64 parseMessageId(const QString& text) {
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    if (!ok) throw DbError(QStringLiteral("FormatException: invalid message id: ") + text);
    return id;
}

// LIKE treats % and _ as wildcards; a keyword matches literally once they and the escape are escaped.
std::string likePattern(const QString& keyword) {
    QString escaped = keyword;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return toStd(QLatin1Char('%') + escaped + QLatin1Char('%'));
}

// The trigram index's query for the rows that may hold `keyword` (three characters or more): every
// trigram of it, each a quoted term of its own, all required. The index knows which rows hold a
// trigram, not where, so it proposes rows that hold all of them and LIKE decides. A long keyword
// asks for a spread of its trigrams: a few rule out nearly every other row already.
std::string trigramQuery(const QString& keyword) {
    constexpr qsizetype kMostTerms = 24;
    const QList<uint> points = keyword.toUcs4();
    QStringList terms;
    const qsizetype windows = points.size() - 2;
    const qsizetype every = std::max<qsizetype>(1, (windows + kMostTerms - 1) / kMostTerms);
    for (qsizetype i = 0; i < windows; i += every) {
        QString term = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + i), 3);
        term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        term = QLatin1Char('"') + term + QLatin1Char('"');
        if (!terms.contains(term)) terms << term;
    }
    return toStd(terms.join(QStringLiteral(" AND ")));
}

// Messages waiting for the trigram index (bulk-written, or changed since they were indexed), which
// it cannot propose yet: a search reads them itself. Up to this many, it walks the waiting list;
// more (after a restore), it walks the chat's own rows and looks each up in the list.
constexpr qint64 kWalkedWaitingRows = 4000;

// How many rows wait for the index, counted up to one past kWalkedWaitingRows.
qint64 waitingRows(DbHandle& db) {
    const DbRow row = db.queryFirst("SELECT count(*) AS n FROM (SELECT 1 FROM messages_trigram_pending LIMIT ?)",
                                    {kWalkedWaitingRows + 1});
    return row.is_object() ? qint64(row.value("n", int64_t(0))) : 0;
}

// The chat's live rows among those waiting for the index, as `messages m` (before a WHERE that adds
// nothing but ANDs): the first parameter is the chat.
std::string waitingRowsOfChat(qint64 waiting) {
    return waiting <= kWalkedWaitingRows
               ? "messages_trigram_pending p CROSS JOIN messages m ON m.id = p.id WHERE m.chat_id = ? AND m.is_deleted = 0 "
               : "messages m WHERE m.chat_id = ? AND m.is_deleted = 0 AND +m.id IN (SELECT id FROM messages_trigram_pending) ";
}

// Stored times are local ISO-8601 text; a value that does not read as one is not a time.
std::optional<qint64> parseRowIsoTime(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = toQ(value.get<std::string>()).trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

void logRowFailure(const char* label, const std::exception_ptr& e) { logLine(QString::fromUtf8(label) + errorText(e)); }

}  // namespace

QCoro::Task<Json> DbChatRowStore::getChatConfigs() {
    auto job = [](DbHandle& db) {
        struct Entry {
            qint64 time;
            std::string text;
            std::string id;
            Json summary;
        };
        std::vector<Entry> entries;
        for (const auto& row : db.query("SELECT * FROM chats")) {
            const std::string id = row["id"].is_string() ? row["id"].get<std::string>() : row["id"].dump();
            // One unreadable row is skipped, never the whole list.
            std::optional<Json> data =
                row["data"].is_string() ? parseJson(row["data"].get<std::string>()) : std::nullopt;
            if (!data || !data->is_object()) {
                logLine(QStringLiteral("DbService.getChatConfigs - 跳过无法读取的聊天: ") + toQ(id));
                continue;
            }
            const DbRow last = db.queryFirst(
                "SELECT content FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp DESC LIMIT 1",
                {row["id"]});
            Json s = Json::object();
            s["id"] = row["id"];
            s["title"] = rowMemberOr(*data, "title", kNewChatRowTitle);
            s["created_at"] = rowMemberOr(*data, "created_at", row["created_at"]);
            s["updated_at"] = rowMemberOr(*data, "updated_at", row["updated_at"]);
            for (const char* key : {"role", "mask", "api"}) s[key] = rowMemberOr(*data, key, nullptr);
            s["last_message"] = last.is_object() ? last["content"] : Json(nullptr);
            s["is_group_chat"] = rowMemberOr(*data, "is_group_chat", false);
            s["is_pinned"] = rowMemberOr(*data, "is_pinned", false);
            if (s["is_group_chat"] == Json(true) && jsonMember(*data, "roles")) s["roles"] = (*data)["roles"];
            const auto time = parseRowIsoTime(s["updated_at"]);
            if (!time) {
                logLine(QStringLiteral("DbService.getChatConfigs - 跳过更新时间无效的聊天: ") + toQ(id));
                continue;
            }
            entries.push_back({*time, s["updated_at"].get<std::string>(), id, std::move(s)});
        }
        // Two writes within one millisecond carry the same stamp: the id decides between them, so
        // the order never depends on where the rows happen to sit in the table.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.time != b.time) return a.time > b.time;
            if (a.text != b.text) return a.text > b.text;
            return a.id > b.id;
        });
        Json out = Json::array();
        for (auto& e : entries) out.push_back(std::move(e.summary));
        return out;
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::saveChatMetaDataFromRecord(Json record) {
    const std::string id = chatIdOf(record);
    const std::string now = toStd(dbNowText());
    DbParams params{id, rowMemberOr(record, "title", kNewChatRowTitle), rowMemberOr(record, "created_at", now),
                    rowMemberOr(record, "updated_at", now), recordDataText(record)};
    auto job = [values = std::move(params)](DbHandle& db) {
        db.run("INSERT OR REPLACE INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)", values);
    };
    co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::updateChatConfig(Json record) {
    DbParams params{rowMemberOr(record, "title", kNewChatRowTitle),
                    rowMemberOr(record, "updated_at", toStd(dbNowText())), recordDataText(record),
                    rowMemberOr(record, "id", nullptr)};
    auto job = [values = std::move(params)](DbHandle& db) {
        db.run("UPDATE OR REPLACE chats SET title = ?, updated_at = ?, data = ? WHERE id = ?", values);
    };
    co_await m_db.run(std::move(job));
}

QCoro::Task<std::optional<Json>> DbChatRowStore::editChatRecord(QString chatId, RecordEdit edit) {
    auto job = [id = toStd(chatId), edit = std::move(edit)](DbHandle& db) -> std::optional<Json> {
        const DbRow row = db.queryFirst("SELECT data FROM chats WHERE id = ?", {id});
        const bool exists = row.is_object();
        Json record = Json{{"id", id}};
        if (exists) {
            std::optional<Json> data = row["data"].is_string() ? parseJson(row["data"].get<std::string>()) : std::nullopt;
            if (!data || !data->is_object()) throw DbError(QStringLiteral("unreadable chat data: ") + toQ(id));
            record = std::move(*data);
            record.erase("messages");
        }
        if (!edit(record, exists)) return std::nullopt;
        record["id"] = id;
        const std::string now = toStd(dbNowText());
        if (exists)
            db.run("UPDATE chats SET title = ?, updated_at = ?, data = ? WHERE id = ?",
                   {rowMemberOr(record, "title", kNewChatRowTitle), rowMemberOr(record, "updated_at", now),
                    recordDataText(record), id});
        else
            db.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                   {id, rowMemberOr(record, "title", kNewChatRowTitle), rowMemberOr(record, "created_at", now),
                    rowMemberOr(record, "updated_at", now), recordDataText(record)});
        return record;
    };
    co_return co_await m_db.transaction(std::move(job));
}

QCoro::Task<Json> DbChatRowStore::readChatRecord(QString chatId, bool withMessages) {
    auto job = [id = toStd(chatId), withMessages](DbHandle& db) {
        Json result;
        const DbRow row = db.queryFirst("SELECT * FROM chats WHERE id = ?", {id});
        if (row.is_object()) {
            std::optional<Json> data =
                row["data"].is_string() ? parseJson(row["data"].get<std::string>()) : std::nullopt;
            if (!data || !data->is_object()) throw DbError(QStringLiteral("unreadable chat data: ") + toQ(id));
            result = std::move(*data);
        } else {
            result = Json{{"id", id}, {"messages", Json::array()}};
        }
        if (!withMessages) {
            result.erase("messages");
            return result;
        }
        Json messages = rowsTo(
            db.query("SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp ASC, id ASC",
                     {id}),
            readFormWithSynced);
        if (!messages.empty()) result["messages"] = std::move(messages);
        return result;
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::deleteChatRecord(QString chatId) {
    auto job = [id = toStd(chatId)](DbHandle& db) {
        db.run("DELETE FROM messages WHERE chat_id = ?", {id});
        db.run("DELETE FROM chats WHERE id = ?", {id});
    };
    co_await m_db.transaction(std::move(job));
}

QCoro::Task<Json> DbChatRowStore::getChatMessages(QString chatId) {
    auto job = [id = toStd(chatId)](DbHandle& db) {
        return rowsTo(
            db.query("SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp ASC, id ASC",
                     {id}),
            readFormWithSynced);
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<qint64> DbChatRowStore::appendChatMessage(QString chatId, Json message) {
    const Json* uuid = jsonMember(message, "uuid");
    DbParams params{toStd(chatId),
                    rowMemberOr(message, "role", nullptr),
                    rowMemberOr(message, "content", nullptr),
                    rowMemberOr(message, "timestamp", toStd(dbNowText())),
                    rowMemberOr(message, "sender", nullptr),
                    rowMemberOr(message, "sender_avatar", nullptr),
                    uuid && !(uuid->is_string() && uuid->get<std::string>().empty()) ? *uuid : Json(toStd(newUuidV4())),
                    rowFlagOr(message, "is_synced", 0)};
    auto job = [values = std::move(params)](DbHandle& db) {
        db.run(
            "INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, is_deleted, is_synced) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
            values);
        return db.lastInsertId();
    };
    co_return co_await m_db.run(std::move(job));
}

namespace {

// Upserts messages of one chat inside the caller's transaction.
void saveMessagesIn(DbHandle& db, const std::string& chat, const Json& messages) {
    int inserted = 0;
    int updated = 0;
    for (const Json& message : messages) {
        if (!message.is_object()) throw DbError(QStringLiteral("saveChatMessages: a message is not a map"));
        const Json ts = rowMemberOr(message, "timestamp", toStd(dbNowText()));
        const Json* given = jsonMember(message, "uuid");
        const bool hasUuid = given && !(given->is_string() && given->get<std::string>().empty());
        const Json role = rowMemberOr(message, "role", nullptr);
        const Json content = rowMemberOr(message, "content", nullptr);
        DbRow found;
        if (hasUuid)
            found = db.queryFirst("SELECT * FROM messages WHERE chat_id = ? AND uuid = ? LIMIT 1", {chat, *given});
        // Without a uuid match a row is the same message only when time, role and text all agree:
        // two messages of one timestamp must never overwrite each other.
        if (!found.is_object())
            found = db.queryFirst(
                "SELECT * FROM messages WHERE chat_id = ? AND timestamp = ? AND role IS ? AND content IS ? LIMIT 1",
                {chat, ts, role, content});
        Json uuid = hasUuid ? *given : Json(toStd(newUuidV4()));
        if (found.is_object() && found["uuid"].is_string() && !found["uuid"].get<std::string>().empty())
            uuid = found["uuid"];
        const DbParams values{chat,
                              role,
                              content,
                              ts,
                              rowMemberOr(message, "sender", nullptr),
                              rowMemberOr(message, "sender_avatar", nullptr),
                              uuid,
                              rowFlagOr(message, "is_deleted", 0),
                              rowFlagOr(message, "is_synced", 0)};
        if (!found.is_object()) {
            db.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, is_deleted, "
                "is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                values);
            ++inserted;
        } else {
            DbParams withId = values;
            withId.push_back(found["id"]);
            db.run(
                "UPDATE messages SET chat_id = ?, role = ?, content = ?, timestamp = ?, sender = ?, "
                "sender_avatar = ?, uuid = ?, is_deleted = ?, is_synced = ? WHERE id = ?",
                withId);
            ++updated;
        }
    }
    logLine(QStringLiteral("DbService.saveChatMessages - 插入 %1 条, 更新 %2 条").arg(inserted).arg(updated));
}

}  // namespace

QCoro::Task<void> DbChatRowStore::saveChatMessages(QString chatId, Json messages) {
    if (!messages.is_array()) throw DbError(QStringLiteral("saveChatMessages: messages must be a list"));
    auto job = [chat = toStd(chatId), messages = std::move(messages)](DbHandle& db) {
        saveMessagesIn(db, chat, messages);
    };
    co_await m_db.transaction(std::move(job));
}

QCoro::Task<void> DbChatRowStore::importChat(Json record, Json messages) {
    if (!messages.is_array()) throw DbError(QStringLiteral("importChat: messages must be a list"));
    const std::string id = chatIdOf(record);
    const std::string now = toStd(dbNowText());
    DbParams params{id, rowMemberOr(record, "title", kNewChatRowTitle), rowMemberOr(record, "created_at", now),
                    rowMemberOr(record, "updated_at", now), recordDataText(record)};
    auto job = [id, values = std::move(params), messages = std::move(messages)](DbHandle& db) {
        db.run("INSERT OR REPLACE INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)", values);
        saveMessagesIn(db, id, messages);
    };
    co_await m_db.transaction(std::move(job));
}

QCoro::Task<void> DbChatRowStore::touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) {
    // One statement that changes only these fields inside the stored record, so whatever another
    // caller saved meanwhile stays.
    DbParams params{toStd(updatedAt), toStd(updatedAt)};
    std::string sql;
    if (lastMessage) {
        sql =
            "UPDATE chats SET updated_at = ?, data = json_set(CASE WHEN json_valid(data) THEN data ELSE '{}' END, "
            "'$.updated_at', ?, '$.last_message', ?) WHERE id = ?";
        params.push_back(toStd(*lastMessage));
    } else {
        sql =
            "UPDATE chats SET updated_at = ?, data = json_set(CASE WHEN json_valid(data) THEN data ELSE '{}' END, "
            "'$.updated_at', ?) WHERE id = ?";
    }
    params.push_back(toStd(chatId));
    auto job = [sql = std::move(sql), values = std::move(params)](DbHandle& db) { db.run(sql, values); };
    co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::updateChatMessage(QString chatId, QString messageId, Json changes) {
    const qint64 id = parseMessageId(messageId);
    std::string sets;
    DbParams params;
    for (const char* key : {"content", "role", "timestamp", "sender", "sender_avatar", "is_synced", "is_deleted"}) {
        if (!changes.is_object() || !changes.contains(key)) continue;
        if (!sets.empty()) sets += ", ";
        sets += std::string(key) + " = ?";  // column names come from the fixed list above only
        const bool flag = std::string_view(key).starts_with("is_");
        params.push_back(flag ? rowFlagOr(changes, key, 0) : changes[key]);
        if (flag && changes[key].is_null()) params.back() = nullptr;
    }
    if (sets.empty()) co_return;
    params.push_back(id);
    params.push_back(toStd(chatId));
    auto job = [sql = "UPDATE messages SET " + sets + " WHERE id = ? AND chat_id = ?",
                params = std::move(params)](DbHandle& db) { db.run(sql, params); };
    co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::deleteChatMessage(QString chatId, QString messageId) {
    const qint64 id = parseMessageId(messageId);
    auto job = [chat = toStd(chatId), id](DbHandle& db) {
        db.run("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?", {chat, id});
    };
    co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::deleteAllChatMessages(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        db.run("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?", {chat});
    };
    co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::deleteChatMessagesSince(QString chatId, QString messageId) {
    const qint64 id = parseMessageId(messageId);
    auto job = [chat = toStd(chatId), id](DbHandle& db) {
        db.run("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id > ?", {chat, id});
    };
    co_await m_db.run(std::move(job));
}

QCoro::Task<Json> DbChatRowStore::getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) {
    auto job = [chat = toStd(chatId), limit, sinceId](DbHandle& db) {
        const phase_tally::Step step(phase_tally::Phase::PageRead);
        std::vector<DbRow> rows;
        // Pages order and bound on the same key, (timestamp, row id), so that no message is skipped or
        // repeated however the timestamps of bulk-saved rows relate to their ids.
        const DbRow anchor =
            sinceId ? db.queryFirst("SELECT timestamp FROM messages WHERE id = ?", {*sinceId}) : Json();
        if (!sinceId) {
            rows = db.query(
                "SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                "ORDER BY timestamp DESC, id DESC LIMIT ?",
                {chat, limit});
        } else if (anchor.is_object() && !anchor["timestamp"].is_null()) {
            rows = db.query(
                "SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 AND (timestamp, id) < (?, ?) "
                "ORDER BY timestamp DESC, id DESC LIMIT ?",
                {chat, anchor["timestamp"], *sinceId, limit});
        } else {
            rows = db.query(
                "SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 AND id < ? "
                "ORDER BY timestamp DESC, id DESC LIMIT ?",
                {chat, *sinceId, limit});
        }
        std::reverse(rows.begin(), rows.end());
        return rowsTo(std::move(rows), readFormWithSynced);
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<QString> DbChatRowStore::getNewestMessageId(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        const DbRow row = db.queryFirst(
            "SELECT id FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp DESC, id DESC LIMIT 1",
            {chat});
        return row.is_object() && row["id"].is_number_integer() ? QString::number(row["id"].get<int64_t>()) : QString();
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<qint64> DbChatRowStore::getChatMessagesCount(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        const DbRow row =
            db.queryFirst("SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0", {chat});
        return row.is_object() && row["count"].is_number_integer() ? qint64(row["count"].get<int64_t>()) : qint64(0);
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<Json> DbChatRowStore::searchChatMessages(QString chatId, QString keyword) {
    // The trigram index knows substrings of three characters (code points) or more; a shorter
    // keyword has nothing to look up there.
    const bool indexable = keyword.toUcs4().size() >= 3;
    auto job = [chat = toStd(chatId), pattern = likePattern(keyword), terms = indexable ? trigramQuery(keyword) : "",
                indexable](DbHandle& db) {
        const std::string columns = "m.id, m.role, m.content, m.timestamp, m.sender, m.sender_avatar";
        const std::string hit = "AND m.content LIKE ? ESCAPE '\\' ";
        if (!indexable || !DbSchema::hasMessageSearchIndex(db))
            return rowsTo(db.query("SELECT " + columns + " FROM messages m WHERE m.chat_id = ? AND m.is_deleted = 0 " +
                                       hit + "ORDER BY m.timestamp DESC, m.id DESC",
                                   {chat, pattern}),
                          searchForm);
        // The index only proposes rows (it folds letter case more widely than LIKE does); the same
        // LIKE as the scan decides, so both ways answer the same rows in the same order. CROSS JOIN
        // keeps the index as the outer loop: the planner would otherwise walk the chat's rows and
        // ask the index once per row. The rows waiting for the index are read besides.
        return rowsTo(
            db.query("SELECT " + columns + " FROM messages_trigram t CROSS JOIN messages m ON m.id = t.rowid "
                         "WHERE messages_trigram MATCH ? AND m.chat_id = ? AND m.is_deleted = 0 " + hit +
                         "UNION ALL SELECT " + columns + " FROM " + waitingRowsOfChat(waitingRows(db)) + hit +
                         "ORDER BY 4 DESC, 1 DESC",
                     {terms, chat, pattern, chat, pattern}),
            searchForm);
    };
    co_return co_await dbdetail::orEmptyList("DbService.searchChatMessages - 搜索消息失败: ", m_db.run(std::move(job)));
}

namespace {

// How many of a chat's newest messages (beyond twice the hits already paged through) a page of hits
// is looked for in before the index is asked: a frequent word fills its pages from these at once,
// a rare one costs one short scan.
constexpr int kNewestScanRows = 4000;

// What makes a row of `messages m` a hit, after its chat: the same LIKE as the full search, and
// not the hidden text (bound as null when there is none: `IS NOT NULL` keeps every text).
constexpr const char* kHitCondition =
    "m.content LIKE ? ESCAPE '\\' AND trim(m.content, char(32, 9, 10, 11, 12, 13, 160, 12288)) IS NOT ? ";
constexpr const char* kHitColumns = "m.id, m.role, m.content, m.timestamp, m.sender, m.sender_avatar";

struct HitQuery {
    std::string chat;
    std::string pattern;
    std::string terms;
    Json hidden;
    bool indexable;
};

HitQuery hitQuery(const MessageSearch& search) {
    const bool indexable = search.keyword.toUcs4().size() >= 3;
    return {toStd(search.chatId), likePattern(search.keyword), indexable ? trigramQuery(search.keyword) : "",
            search.hiddenText.isEmpty() ? Json(nullptr) : Json(toStd(search.hiddenText)), indexable};
}

// Whether the trigram index can propose the rows (with those waiting for it).
bool useSearchIndex(DbHandle& db, const HitQuery& q) { return q.indexable && DbSchema::hasMessageSearchIndex(db); }

}  // namespace

QCoro::Task<Json> DbChatRowStore::searchMessagePage(MessageSearch search, int offset, int limit) {
    auto job = [q = hitQuery(search), offset = std::max(0, offset), limit = std::max(0, limit)](DbHandle& db) {
        const std::string hit = kHitCondition;
        const std::string columns = kHitColumns;
        const std::string order = "ORDER BY m.timestamp DESC, m.id DESC ";
        if (!useSearchIndex(db, q))
            return rowsTo(db.query("SELECT " + columns + " FROM messages m WHERE m.chat_id = ? AND m.is_deleted = 0 AND " +
                                       hit + order + "LIMIT ? OFFSET ?",
                                   {q.chat, q.pattern, q.hidden, limit, offset}),
                          searchForm);
        // The newest rows first, walked by the paging index and read only until the page is full.
        // The inner statement runs as a coroutine of the outer one, which keeps its order (an
        // outer ORDER BY would sort the whole window before the first row).
        std::vector<DbRow> rows = db.query(
            "SELECT " + columns + " FROM (SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 " +
                "ORDER BY timestamp DESC, id DESC LIMIT ?) m WHERE " + hit + "LIMIT ? OFFSET ?",
            {q.chat, kNewestScanRows + 2 * (offset + limit), q.pattern, q.hidden, limit, offset});
        if (int(rows.size()) < limit) {
            // The index proposes rows, and so does every row waiting for it (`+` keeps either from
            // driving the loop); the paging index walks the chat newest first and the statement
            // stops once the page is full.
            rows = db.query("SELECT " + columns + " FROM messages m WHERE m.chat_id = ? AND m.is_deleted = 0 " +
                                "AND (+m.id IN (SELECT rowid FROM messages_trigram WHERE messages_trigram MATCH ?) OR "
                                "+m.id IN (SELECT id FROM messages_trigram_pending)) AND " +
                                hit + order + "LIMIT ? OFFSET ?",
                            {q.chat, q.terms, q.pattern, q.hidden, limit, offset});
        }
        return rowsTo(std::move(rows), searchForm);
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<qint64> DbChatRowStore::countMessageHits(MessageSearch search) {
    auto job = [q = hitQuery(search)](DbHandle& db) {
        const std::string hit = kHitCondition;
        const auto count = [&db](const std::string& sql, const DbParams& params) {
            const DbRow row = db.queryFirst(sql, params);
            return row.is_object() ? qint64(row.value("hits", int64_t(0))) : qint64(0);
        };
        if (!useSearchIndex(db, q))
            return count("SELECT count(*) AS hits FROM messages m WHERE m.chat_id = ? AND m.is_deleted = 0 AND " + hit,
                         {q.chat, q.pattern, q.hidden});
        // The rows the index holds and those waiting for it are apart: their counts add up.
        return count("SELECT count(*) AS hits FROM messages_trigram t CROSS JOIN messages m ON m.id = t.rowid "
                     "WHERE messages_trigram MATCH ? AND m.chat_id = ? AND m.is_deleted = 0 AND " + hit,
                     {q.terms, q.chat, q.pattern, q.hidden}) +
               count("SELECT count(*) AS hits FROM " + waitingRowsOfChat(waitingRows(db)) + "AND " + hit,
                     {q.chat, q.pattern, q.hidden});
    };
    co_return co_await m_db.run(std::move(job));
}

namespace {

// The chat's live message of this id as {id, timestamp}, or null.
DbRow liveMessageKey(DbHandle& db, const std::string& chat, const QString& messageId) {
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok);
    if (!ok) return nullptr;
    return db.queryFirst("SELECT id, timestamp FROM messages WHERE id = ? AND chat_id = ? AND is_deleted = 0",
                         {id, chat});
}

// Messages are ordered by (timestamp, row id), a missing timestamp first, as getChatMessages
// orders them; the statements below cut that order at one message without reading the rest.
constexpr const char* kLiveMessages = "SELECT * FROM messages WHERE chat_id = ? AND is_deleted = 0 ";

}  // namespace

QCoro::Task<MessageSlice> DbChatRowStore::getMessagesUpTo(QString chatId, QString messageId, int limit) {
    auto job = [chat = toStd(chatId), messageId, limit = std::max(1, limit)](DbHandle& db) {
        MessageSlice slice;
        const DbRow key = liveMessageKey(db, chat, messageId);
        if (!key.is_object()) return slice;
        slice.found = true;
        const std::string base = kLiveMessages;
        std::vector<DbRow> rows;
        if (!key["timestamp"].is_null()) {
            rows = db.query(base + "AND (timestamp, id) <= (?, ?) ORDER BY timestamp DESC, id DESC LIMIT ?",
                            {chat, key["timestamp"], key["id"], limit});
            if (int(rows.size()) < limit)
                for (auto& row : db.query(base + "AND timestamp IS NULL ORDER BY id DESC LIMIT ?",
                                          {chat, limit - int(rows.size())}))
                    rows.push_back(std::move(row));
            slice.more = db.queryFirst(
                               "SELECT 1 AS found FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                               "AND (timestamp, id) > (?, ?) LIMIT 1",
                               {chat, key["timestamp"], key["id"]})
                             .is_object();
        } else {
            rows =
                db.query(base + "AND timestamp IS NULL AND id <= ? ORDER BY id DESC LIMIT ?", {chat, key["id"], limit});
            slice.more = db.queryFirst(
                               "SELECT 1 AS found FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                               "AND (timestamp IS NOT NULL OR id > ?) LIMIT 1",
                               {chat, key["id"]})
                             .is_object();
        }
        std::reverse(rows.begin(), rows.end());
        slice.messages = rowsTo(std::move(rows), readFormWithSynced);
        return slice;
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<MessageSlice> DbChatRowStore::getMessagesAfter(QString chatId, QString messageId, int limit) {
    auto job = [chat = toStd(chatId), messageId, limit = std::max(0, limit)](DbHandle& db) {
        MessageSlice slice;
        const DbRow key = liveMessageKey(db, chat, messageId);
        if (!key.is_object()) return slice;
        slice.found = true;
        const std::string base = kLiveMessages;
        // One more than asked for tells whether others follow.
        const int wanted = limit + 1;
        std::vector<DbRow> rows;
        if (!key["timestamp"].is_null()) {
            rows = db.query(base + "AND (timestamp, id) > (?, ?) ORDER BY timestamp ASC, id ASC LIMIT ?",
                            {chat, key["timestamp"], key["id"], wanted});
        } else {
            rows =
                db.query(base + "AND timestamp IS NULL AND id > ? ORDER BY id ASC LIMIT ?", {chat, key["id"], wanted});
            if (int(rows.size()) < wanted)
                for (auto& row : db.query(base + "AND timestamp IS NOT NULL ORDER BY timestamp ASC, id ASC LIMIT ?",
                                          {chat, wanted - int(rows.size())}))
                    rows.push_back(std::move(row));
        }
        slice.more = int(rows.size()) > limit;
        if (slice.more) rows.resize(size_t(limit));
        slice.messages = rowsTo(std::move(rows), readFormWithSynced);
        return slice;
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<void> DbChatRowStore::replaceChatMessages(QString chatId, Json messages) {
    if (!messages.is_array()) throw DbError(QStringLiteral("replaceChatMessages: messages must be a list"));
    auto job = [chat = toStd(chatId), messages = std::move(messages)](DbHandle& db) {
        db.run("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?", {chat});
        saveMessagesIn(db, chat, messages);
    };
    co_await m_db.transaction(std::move(job));
}

QCoro::Task<Json> DbChatRowStore::getUnsyncedMessages(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        return rowsTo(db.query("SELECT * FROM messages WHERE chat_id = ? AND is_synced = 0 "
                               "ORDER BY timestamp ASC, id ASC LIMIT 10",
                               {chat}),
                      syncForm);
    };
    co_return co_await dbdetail::orEmptyList("DbService.getUnsyncedMessages - 获取未同步消息失败: ",
                                             m_db.run(std::move(job)));
}

QCoro::Task<void> DbChatRowStore::markMessagesAsSynced(QString chatId, QStringList messageIds) {
    try {
        // Every id is checked before the transaction, so a bad one marks nothing.
        std::vector<qint64> ids;
        for (const auto& text : messageIds) ids.push_back(parseMessageId(text));
        auto job = [chat = toStd(chatId), ids = std::move(ids)](DbHandle& db) {
            for (qint64 id : ids) db.run("UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ?", {id, chat});
        };
        co_await m_db.transaction(std::move(job));
    } catch (...) {
        logRowFailure("DbService.markMessagesAsSynced - Error: ", std::current_exception());
        throw;
    }
}

QCoro::Task<Json> DbChatRowStore::getAllChatMessages(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        return rowsTo(db.query("SELECT * FROM messages WHERE chat_id = ? ORDER BY timestamp ASC, id ASC", {chat}),
                      syncForm);
    };
    co_return co_await dbdetail::orEmptyList("DbService.getAllChatMessages - 获取全部消息失败: ",
                                             m_db.run(std::move(job)));
}

QCoro::Task<QString> DbChatRowStore::getNewestMessageTime(QString chatId) {
    auto job = [chat = toStd(chatId)](DbHandle& db) {
        const DbRow row = db.queryFirst("SELECT MAX(timestamp) AS newest FROM messages WHERE chat_id = ?", {chat});
        const Json* newest = row.is_object() ? jsonMember(row, "newest") : nullptr;
        return newest && newest->is_string() ? toQ(newest->get<std::string>()) : QString();
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<bool> DbChatRowStore::hasChat(QString chatId) {
    auto job = [id = toStd(chatId)](DbHandle& db) {
        return db.queryFirst("SELECT 1 AS found FROM chats WHERE id = ?", {id}).is_object();
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<QStringList> DbChatRowStore::markSentMessagesAsSynced(QString chatId, Json sent) {
    // Only a row whose text and deletion flag are still the ones sent is marked, in one statement
    // per row, so an edit saved while the upload was on the way keeps its row unsynced.
    auto job = [chat = toStd(chatId), sent = std::move(sent)](DbHandle& db) {
        QStringList marked;
        for (const Json& row : sent) {
            const QString id = jsonText(row, "id");
            bool ok = false;
            const qint64 rowId = id.toLongLong(&ok);
            if (!ok) continue;
            const Json content = row.contains("content") ? row["content"] : Json(nullptr);
            const Json deleted =
                row.contains("is_deleted") && !row["is_deleted"].is_null() ? row["is_deleted"] : Json(0);
            const int changed = db.run(
                "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? AND content IS ? AND is_deleted = ?",
                {rowId, chat, content, deleted});
            if (changed > 0) marked << id;
        }
        return marked;
    };
    co_return co_await m_db.transaction(std::move(job));
}

QCoro::Task<bool> DbChatRowStore::hasAnyPersistentMemoryEnabled() {
    try {
        auto job = [](DbHandle& db) {
            for (const auto& row : db.query("SELECT id, data FROM chats")) {
                const QString id = row["id"].is_string() ? toQ(row["id"].get<std::string>()) : toQ(row["id"].dump());
                const auto data = row["data"].is_string() ? parseJson(row["data"].get<std::string>()) : std::nullopt;
                // An unreadable chat is passed over; it does not hide a later chat that has the flag.
                if (!data || !data->is_object()) {
                    logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 检查失败: 无法读取聊天 ") + id);
                    continue;
                }
                auto it = data->find("persistent_memory_enabled");
                if (it != data->end() && *it == Json(true)) {
                    logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 发现聊天 ") + id +
                            QStringLiteral(" 开启了永久记忆功能"));
                    return true;
                }
            }
            return false;
        };
        co_return co_await m_db.run(std::move(job));
    } catch (const DbOpenError&) {
        throw;
    } catch (...) {
        logLine(QStringLiteral("DbService.hasAnyPersistentMemoryEnabled - 检查失败: ") +
                errorText(std::current_exception()));
    }
    co_return false;
}

}  // namespace vorel
