#pragma once

// The three forms a message row leaves the database in (read, search, sync), shared by the stores
// that read message rows.
#include "core/json.h"
#include "storage/db/db_handle.h"

#include <string>
#include <vector>

namespace vorel::dbdetail {

inline std::string rowIdText(const Json& row) {
    const Json& id = row["id"];
    return id.is_number_integer() ? std::to_string(id.get<int64_t>())
                                  : (id.is_string() ? id.get<std::string>() : id.dump());
}

// The forms take the row's values over instead of copying them: a message may be megabytes of
// text, and the row is read for this form alone.
inline Json readForm(Json&& row, bool withSynced) {
    Json m = Json::object();
    m["id"] = rowIdText(row);
    for (const char* key : {"role", "content", "timestamp"}) {
        const auto it = row.find(key);
        m[key] = it != row.end() ? std::move(*it) : Json(nullptr);
    }
    for (const char* key : {"sender", "sender_avatar"})
        if (const auto it = row.find(key); it != row.end() && !it->is_null()) m[key] = std::move(*it);
    if (withSynced)
        if (const auto it = row.find("is_synced"); it != row.end() && !it->is_null()) m["is_synced"] = std::move(*it);
    return m;
}

inline Json syncForm(Json&& row) {
    Json m = Json::object();
    m["id"] = rowIdText(row);
    for (const char* key : {"uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"}) {
        const auto it = row.find(key);
        m[key] = it != row.end() ? std::move(*it) : Json(nullptr);
    }
    return m;
}

inline Json readFormWithSynced(Json&& row) { return readForm(std::move(row), true); }
inline Json searchForm(Json&& row) { return readForm(std::move(row), false); }

inline Json rowsTo(std::vector<DbRow>&& rows, Json (*form)(Json&&)) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(rows.size());
    for (auto& row : rows) out.push_back(form(std::move(row)));
    rows.clear();
    return out;
}

}  // namespace vorel::dbdetail
