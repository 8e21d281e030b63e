// Notebook entries (the kvdata table).
#include "storage/stores/notebook_store.h"

#include "storage/stores/notebook_store_backup.h"

#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service_p.h"
#include "storage/db/db_util.h"

namespace vorel {

using dbdetail::logged;
using dbdetail::toArray;

namespace {

// The only text ever spliced into a notebook query: an operator from this fixed list.
std::string whitelistedOperator(const Json& op) {
    // An operator cannot be bound as a parameter, so it has to be spliced in as text. The
    // comparison is exact: "LIKE" and "like" pass, while "Like" falls through to "=".
    static const char* const kAllowed[] = {"=", ">", "<", ">=", "<=", "!=", "<>", "LIKE", "like"};
    if (op.is_null()) return "=";
    // Something other than a string is turned into its JSON text, so the number 5 becomes "5",
    // matches nothing in the list and ends as "=".
    const std::string text = op.is_string() ? op.get<std::string>() : op.dump();
    if (text == "==") return "=";
    for (const char* allowed : kAllowed)
        if (text == allowed) return text;
    return "=";
}

// Strings are taken as they are, because dump() would put quotes around them; other values give
// their JSON text, such as 5 or true.
std::string kvValueText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Reads numbers and also strings that hold one: " 3.5 " gives 3.5. Text such as "abc", an empty
// string and a boolean give no value, which sends searchKvData to its text comparison.
std::optional<double> kvNumericValue(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    bool ok = false;
    const double d = toQ(v.get<std::string>()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

NotebookStore::NotebookStore(DbService db, QObject* parent)
    : QObject(parent), m_db(std::move(db)), m_notices(this, [this](const EntryKey& entry, StoreChanges kinds) {
          // Each notice is unpacked into the signal in the tuple's order: chat id, category, key.
          emit entryChanged(std::get<0>(entry), std::get<1>(entry), std::get<2>(entry), kinds);
      }) {
    m_backup = std::make_unique<NotebookStoreBackup>(*this);
}

// Defined here and not in the header, because destroying the unique_ptr needs the full
// NotebookStoreBackup type, which the header only declares.
NotebookStore::~NotebookStore() = default;

BackupSection& NotebookStore::backupSection() { return *m_backup; }

void NotebookStore::announce(const EntryKey& entry, StoreChanges kinds) {
    m_notices.note(entry, kinds);
}

// The strings are taken by value because they are used again after the co_await, when a caller's
// references could be gone.
QCoro::Task<void> NotebookStore::setKvData(QString chatId, QString category, QString key, QString value) {
    DbParams params{toStd(chatId), toStd(category), toStd(key), toStd(value)};
    const std::string now = toStd(dbNowText());
    // Pushed twice, for created_at and updated_at, so overwriting an entry also sets its creation
    // time anew. The order of the list must match the column list of the INSERT.
    params.push_back(now);
    params.push_back(now);
    auto job = [values = std::move(params)](DbHandle& db) {
        // Must be asked before the write: afterwards the row is there in either case and Added
        // could not be told from Updated.
        const bool existed =
            db.queryFirst("SELECT 1 AS found FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?",
                          {values[0], values[1], values[2]})
                .is_object();
        db.run(
            "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            values);
        return existed;
    };
    const bool existed = co_await logged("DbService.setKvData - 设置KV数据失败: ", m_db.run(std::move(job)));
    // Reached only when the job has succeeded, so a write that throws announces nothing.
    announce({chatId, category, key}, existed ? StoreChange::Updated : StoreChange::Added);
}

QCoro::Task<Json> NotebookStore::getKvDataByKey(QString chatId, QString category, QString key) {
    DbParams params{toStd(chatId), toStd(category), toStd(key)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? AND key = ? LIMIT 1", values);
    };
    co_return co_await logged("DbService.getKvDataByKey - 获取KV数据失败: ", m_db.run(std::move(job)));
}

QCoro::Task<Json> NotebookStore::getKvDataByCategory(QString chatId, QString category) {
    DbParams params{toStd(chatId), toStd(category)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return toArray(db.query("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? ORDER BY key ASC", values));
    };
    co_return co_await logged("DbService.getKvDataByCategory - 获取分类KV数据失败: ", m_db.run(std::move(job)));
}

QCoro::Task<Json> NotebookStore::getAllKvData(QString chatId) {
    DbParams params{toStd(chatId)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return toArray(db.query("SELECT * FROM kvdata WHERE chat_id = ? ORDER BY category ASC, key ASC", values));
    };
    co_return co_await logged("DbService.getAllKvData - 获取所有KV数据失败: ", m_db.run(std::move(job)));
}

QCoro::Task<QStringList> NotebookStore::getKvDataCategories(QString chatId) {
    DbParams params{toStd(chatId)};
    auto job = [values = std::move(params)](DbHandle& db) {
        QStringList names;
        for (const auto& row : db.query("SELECT DISTINCT category FROM kvdata WHERE chat_id = ? "
                                        "ORDER BY category ASC",
                                        values))
            names << toQ(kvValueText(row["category"]));
        return names;
    };
    co_return co_await logged("DbService.getKvDataCategories - 获取分类列表失败: ", m_db.run(std::move(job)));
}

// Builds the WHERE text and its parameters side by side: each added "?" needs its push_back in the
// same order. The condition is [path, operator, value]; one of any other shape is ignored, and the
// search then returns all entries the chat and category allow.
QCoro::Task<Json> NotebookStore::searchKvData(QString chatId, QString category, Json condition) {
    // json_extract raises an error on malformed JSON, so entries whose value is plain text are
    // left out, even when there is no condition.
    std::string where = "chat_id = ? AND json_valid(value) = 1";
    DbParams params{toStd(chatId)};
    // A blank category means any, but one that is not blank is compared untrimmed.
    if (!category.isNull() && !category.trimmed().isEmpty()) {
        where += " AND category = ?";
        params.push_back(toStd(category));
    }
    if (condition.is_array() && condition.size() == 3) {
        const std::string op = whitelistedOperator(condition[1]);
        const Json& pathValue = condition[0];
        std::string path = pathValue.is_string() ? pathValue.get<std::string>() : kvValueText(pathValue);
        // A bare name becomes a path below the root: "mood" turns into "$.mood", while "$.a.b"
        // stays as it is.
        if (!(pathValue.is_string() && path.starts_with("$."))) path = "$." + path;
        const Json& value = condition[2];
        // Values that read as numbers are compared as numbers. With ["score", ">", "10"] a stored
        // 9 is left out, whereas as text "9" would sort above "10".
        if (const auto number = kvNumericValue(value)) {
            where += " AND CAST(json_extract(value, ?) AS REAL) " + op + " ?";
            params.push_back(path);
            params.push_back(*number);
        } else if (op == "LIKE" || op == "like") {
            where += " AND json_extract(value, ?) LIKE ?";
            params.push_back(path);
            // The wildcards make it a "contains" search: "cat" is bound as "%cat%". A % or _
            // inside the value acts as a wildcard too.
            params.push_back("%" + kvValueText(value) + "%");
        } else {
            where += " AND json_extract(value, ?) " + op + " ?";
            params.push_back(path);
            params.push_back(kvValueText(value));
        }
    }
    auto job = [sql = "SELECT * FROM kvdata WHERE " + where + " ORDER BY updated_at DESC",
                params = std::move(params)](DbHandle& db) { return toArray(db.query(sql, params)); };
    co_return co_await logged("DbService.searchKvData - 搜索失败: ", m_db.run(std::move(job)));
}

QCoro::Task<bool> NotebookStore::deleteKvDataByKey(QString chatId, QString category, QString key) {
    DbParams params{toStd(chatId), toStd(category), toStd(key)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return db.run("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?", values) > 0;
    };
    const bool deleted = co_await logged("DbService.deleteKvDataByKey - 删除KV数据失败: ", m_db.run(std::move(job)));
    // Deleting an entry that does not exist answers false and sends no notice.
    if (deleted) announce({chatId, category, key}, StoreChange::Removed);
    co_return deleted;
}

QCoro::Task<int> NotebookStore::deleteKvDataByCategory(QString chatId, QString category) {
    DbParams params{toStd(chatId), toStd(category)};
    // The keys are read in the same job as the delete, so the notices name exactly the rows it removed.
    auto job = [values = std::move(params)](DbHandle& db) {
        QStringList keys;
        for (const auto& row : db.query("SELECT key FROM kvdata WHERE chat_id = ? AND category = ?", values))
            keys << toQ(kvValueText(row["key"]));
        db.run("DELETE FROM kvdata WHERE chat_id = ? AND category = ?", values);
        return keys;
    };
    const QStringList keys =
        co_await logged("DbService.deleteKvDataByCategory - 删除分类KV数据失败: ", m_db.transaction(std::move(job)));
    // One notice for each removed key; an empty category sends none and the answer is 0.
    for (const QString& key : keys) announce({chatId, category, key}, StoreChange::Removed);
    co_return int(keys.size());
}

QCoro::Task<void> NotebookStore::moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category,
                                            QString key, QString value) {
    const std::string now = toStd(dbNowText());
    DbParams removal{toStd(chatId), toStd(oldCategory), toStd(oldKey)};
    DbParams insertion{toStd(chatId), toStd(category), toStd(key), toStd(value), now, now};
    auto job = [removal = std::move(removal), insertion = std::move(insertion)](DbHandle& db) {
        // The old row goes before the target is looked up, so when both places are the same,
        // existed comes back false although an entry was there.
        const bool removed = db.run("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?", removal) > 0;
        const bool existed =
            db.queryFirst("SELECT 1 AS found FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?",
                          {insertion[0], insertion[1], insertion[2]})
                .is_object();
        db.run(
            "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            insertion);
        return std::pair<bool, bool>(removed, existed);
    };
    const auto [removed, existed] =
        co_await logged("DbService.moveKvData - 移动KV数据失败: ", m_db.transaction(std::move(job)));
    // Makes up for that: rewriting ("diary", "a") in place gives removed = true and existed =
    // false, and is announced as a single Updated instead of Removed and Added.
    const bool samePlace = oldCategory == category && oldKey == key;
    // When there was no old row, the new entry is still written and only its own notice goes out.
    if (removed && !samePlace) announce({chatId, oldCategory, oldKey}, StoreChange::Removed);
    announce({chatId, category, key}, existed || samePlace ? StoreChange::Updated : StoreChange::Added);
}

}  // namespace vorel
