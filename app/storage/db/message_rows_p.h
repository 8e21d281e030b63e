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

inline Json readForm(const Json& row, bool withSynced) {
    Json m = Json::object();
    m["id"] = rowIdText(row);
    m["role"] = row["role"];
    m["content"] = row["content"];
    m["timestamp"] = row["timestamp"];
    for (const char* key : {"sender", "sender_avatar"})
        if (!row[key].is_null()) m[key] = row[key];
    if (withSynced && row.contains("is_synced") && !row["is_synced"].is_null()) m["is_synced"] = row["is_synced"];
    return m;
}

inline Json syncForm(const Json& row) {
    Json m = Json::object();
    m["id"] = rowIdText(row);
    for (const char* key : {"uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"})
        m[key] = row.contains(key) ? row[key] : Json(nullptr);
    return m;
}

inline Json readFormWithSynced(const Json& row) { return readForm(row, true); }
inline Json searchForm(const Json& row) { return readForm(row, false); }

inline Json rowsTo(const std::vector<DbRow>& rows, Json (*form)(const Json&)) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(form(row));
    return out;
}

}  // namespace vorel::dbdetail
