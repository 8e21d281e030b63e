#pragma once

// Rows written from a map whose keys name columns: only the columns of a fixed list are taken, so
// no text from outside ever becomes part of a statement.
#include "core/json.h"
#include "storage/db/db_handle.h"

#include <string>
#include <vector>

namespace vorel::dbdetail {

struct ColumnValues {
    std::vector<std::string> names;
    DbParams values;
};

// The row's values of the allowed columns it has, booleans as 0/1.
inline ColumnValues presentColumns(const Json& row, const std::vector<std::string>& allowed) {
    ColumnValues out;
    if (!row.is_object()) return out;
    for (const auto& name : allowed) {
        auto it = row.find(name);
        if (it == row.end()) continue;
        out.names.push_back(name);
        out.values.push_back(it->is_boolean() ? Json(it->get<bool>() ? 1 : 0) : *it);
    }
    return out;
}

inline std::string insertSql(const char* verb, const char* table, const ColumnValues& c) {
    std::string names;
    std::string marks;
    for (const auto& n : c.names) {
        names += (names.empty() ? "" : ", ") + n;
        marks += marks.empty() ? "?" : ", ?";
    }
    return std::string(verb) + " INTO " + table + " (" + names + ") VALUES (" + marks + ")";
}

inline std::string updateSql(const char* table, const ColumnValues& c) {
    std::string sets;
    for (const auto& n : c.names) sets += (sets.empty() ? "" : ", ") + n + " = ?";
    return std::string("UPDATE ") + table + " SET " + sets + " WHERE id = ?";
}

}  // namespace vorel::dbdetail
