// Notebook entries (the kvdata table).
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service.h"
#include "storage/db/db_service_p.h"
#include "storage/db/db_util.h"

namespace vorel {

using dbdetail::logged;
using dbdetail::toArray;

namespace {

// The only text ever spliced into a notebook query: an operator from this fixed list.
std::string whitelistedOperator(const Json& op) {
    // Matching is exact and case-sensitive. Both "LIKE" and "like" are listed because searchKvData
    // tests for these two spellings, while "Like" is not in the list and ends up as "=".
    static const char* const kAllowed[] = {"=", ">", "<", ">=", "<=", "!=", "<>", "LIKE", "like"};
    if (op.is_null()) return "=";
    // An operator that is not text is compared in its JSON form, so the number 5 becomes "5",
    // matches nothing and falls through to "=".
    const std::string text = op.is_string() ? op.get<std::string>() : op.dump();
    if (text == "==") return "=";
    for (const char* allowed : kAllowed)
        if (text == allowed) return text;
    // An unknown operator turns into equality instead of an error: "BETWEEN" searches as "=".
    return "=";
}

// Text is taken as it is because dump() would wrap it in JSON quotes, and the bound value would
// then never equal the stored text. Other kinds keep their JSON form: true gives "true", 3 gives
// "3".
std::string valueText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Decides whether searchKvData compares as numbers. Text counts only when all of it parses after
// trimming: " 12.5 " gives 12.5, while "12px", a boolean or null gives no number.
std::optional<double> numericValue(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    bool ok = false;
    const double d = toQ(v.get<std::string>()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

QCoro::Task<void> DbService::setKvData(QString chatId, QString category, QString key, QString value) {
    DbParams params{toStd(chatId), toStd(category), toStd(key), toStd(value)};
    // The time is read once, before the job is queued, so both time columns get the same text even
    // if the job waits behind others. A replaced row takes this time as created_at too, since OR
    // REPLACE writes a whole new row.
    const std::string now = toStd(dbNowText());
    params.push_back(now);
    params.push_back(now);
    // The closure owns the bound values because it runs later, on the worker thread.
    auto job = [values = std::move(params)](DbHandle& db) {
        db.run(
            "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            values);
    };
    co_await logged("DbService.setKvData - 设置KV数据失败: ", run(std::move(job)));
}

QCoro::Task<Json> DbService::getKvDataByKey(QString chatId, QString category, QString key) {
    DbParams params{toStd(chatId), toStd(category), toStd(key)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? AND key = ? LIMIT 1", values);
    };
    co_return co_await logged("DbService.getKvDataByKey - 获取KV数据失败: ", run(std::move(job)));
}

QCoro::Task<Json> DbService::getKvDataByCategory(QString chatId, QString category) {
    DbParams params{toStd(chatId), toStd(category)};
    auto job = [values = std::move(params)](DbHandle& db) {
        // An unknown chat or category yields an empty array, not null.
        return toArray(db.query("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? ORDER BY key ASC", values));
    };
    co_return co_await logged("DbService.getKvDataByCategory - 获取分类KV数据失败: ", run(std::move(job)));
}

QCoro::Task<Json> DbService::getAllKvData(QString chatId) {
    DbParams params{toStd(chatId)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return toArray(db.query("SELECT * FROM kvdata WHERE chat_id = ? ORDER BY category ASC, key ASC", values));
    };
    co_return co_await logged("DbService.getAllKvData - 获取所有KV数据失败: ", run(std::move(job)));
}

QCoro::Task<QStringList> DbService::getKvDataCategories(QString chatId) {
    DbParams params{toStd(chatId)};
    // Each category goes through valueText, so a value that is not text still gives a name instead
    // of failing the string conversion.
    auto job = [values = std::move(params)](DbHandle& db) {
        QStringList names;
        for (const auto& row : db.query("SELECT DISTINCT category FROM kvdata WHERE chat_id = ? "
                                        "ORDER BY category ASC",
                                        values))
            names << toQ(valueText(row["category"]));
        return names;
    };
    co_return co_await logged("DbService.getKvDataCategories - 获取分类列表失败: ", run(std::move(job)));
}

// Builds the WHERE text and the parameter list side by side: each "?" added to the text needs its
// push in the same order. The condition is [path, operator, value]; with any other shape the
// search returns every row of the chat (and category) that holds valid JSON. Example: ["score",
// ">", "10"] binds "$.score" and 10.0 around the operator ">".
QCoro::Task<Json> DbService::searchKvData(QString chatId, QString category, Json condition) {
    // Rows whose value is plain text such as hello are left out, as json_extract raises an error
    // on malformed JSON.
    std::string where = "chat_id = ? AND json_valid(value) = 1";
    DbParams params{toStd(chatId)};
    // A null or blank category widens the search to the whole chat. Trimming serves this test
    // only; the text is bound untrimmed.
    if (!category.isNull() && !category.trimmed().isEmpty()) {
        where += " AND category = ?";
        params.push_back(toStd(category));
    }
    if (condition.is_array() && condition.size() == 3) {
        const std::string op = whitelistedOperator(condition[1]);
        const Json& pathValue = condition[0];
        std::string path = pathValue.is_string() ? pathValue.get<std::string>() : valueText(pathValue);
        // Callers may give a bare member name: "score" becomes "$.score", and "$.a.b" stays as it
        // is.
        if (!(pathValue.is_string() && path.starts_with("$."))) path = "$." + path;
        const Json& value = condition[2];
        // Compared as numbers, 9 is below 10; as text "9" would sort after "10". Stored text
        // without a leading number casts to 0 here. This test comes before the LIKE one, so only
        // values that are not numeric reach the branches below.
        if (const auto number = numericValue(value)) {
            where += " AND CAST(json_extract(value, ?) AS REAL) " + op + " ?";
            params.push_back(path);
            params.push_back(*number);
        } else if (op == "LIKE" || op == "like") {
            where += " AND json_extract(value, ?) LIKE ?";
            params.push_back(path);
            // The added percent signs make this a "contains" search: "cat" is bound as "%cat%".
            params.push_back("%" + valueText(value) + "%");
        } else {
            where += " AND json_extract(value, ?) " + op + " ?";
            params.push_back(path);
            params.push_back(valueText(value));
        }
    }
    auto job = [sql = "SELECT * FROM kvdata WHERE " + where + " ORDER BY updated_at DESC",
                params = std::move(params)](DbHandle& db) { return toArray(db.query(sql, params)); };
    co_return co_await logged("DbService.searchKvData - 搜索失败: ", run(std::move(job)));
}

QCoro::Task<bool> DbService::deleteKvDataByKey(QString chatId, QString category, QString key) {
    DbParams params{toStd(chatId), toStd(category), toStd(key)};
    auto job = [values = std::move(params)](DbHandle& db) {
        // The count of deleted rows becomes the answer: false means that there was no such entry,
        // which is not an error.
        return db.run("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?", values) > 0;
    };
    co_return co_await logged("DbService.deleteKvDataByKey - 删除KV数据失败: ", run(std::move(job)));
}

QCoro::Task<int> DbService::deleteKvDataByCategory(QString chatId, QString category) {
    DbParams params{toStd(chatId), toStd(category)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return db.run("DELETE FROM kvdata WHERE chat_id = ? AND category = ?", values);
    };
    co_return co_await logged("DbService.deleteKvDataByCategory - 删除分类KV数据失败: ", run(std::move(job)));
}

}  // namespace vorel
