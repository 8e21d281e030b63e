#pragma once

#include "core/error_text.h"

#include <QString>
#include <stdexcept>
#include <string>

namespace vorel {

// A failure of the database layer: SQLite's own message (what callers match on, e.g. "duplicate
// column name"), or one of ours for a closed or unopenable database.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message, int code = 0) : std::runtime_error(message.toStdString()), m_code(code) {}
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

// The database file could not be opened or brought to the current schema.
class DbOpenError : public DbError {
public:
    using DbError::DbError;
};

// SQLite found the open file damaged (a page it cannot read): the text says what happened and what
// to do. The connection takes nothing more after it, so nothing else is written into the file.
class DbDamagedError : public DbOpenError {
public:
    using DbOpenError::DbOpenError;
};

}  // namespace vorel
