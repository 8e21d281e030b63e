#pragma once

// Helpers shared by the row-operation files of DbService; not part of its interface.

#include "core/json.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_handle.h"

#include <QCoro/QCoroTask>
#include <vector>

namespace vorel::dbdetail {

inline Json toArray(std::vector<DbRow> rows) {
    Json out = Json::array();
    for (auto& row : rows) out.push_back(std::move(row));
    return out;
}

// Awaits an operation; a failure is logged under the operation's label and passed on.
template <typename T>
QCoro::Task<T> logged(const char* label, QCoro::Task<T> task) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        logLine(QString::fromUtf8(label) + errorText(std::current_exception()));
        throw;
    }
}

// Awaits a reader that answers an empty list when it fails; only a database that cannot be opened
// reaches the caller.
inline QCoro::Task<Json> orEmptyList(const char* label, QCoro::Task<Json> task) {
    try {
        co_return co_await std::move(task);
    } catch (const DbOpenError&) {
        throw;
    } catch (...) {
        logLine(QString::fromUtf8(label) + errorText(std::current_exception()));
    }
    co_return Json::array();
}

}  // namespace vorel::dbdetail
