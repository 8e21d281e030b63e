#pragma once

// The pieces the record families' row steps of a restore share: raw statements on the live
// connection and on the archive's untrusted handle, and the archive attached to the live one.
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace vorel {

class DbHandle;

namespace restorerows {

// Chats a restore brought in whose persistent-memory index is still to be built (at the next
// start, in the background). Written in the restore's own transaction, so a committed restore
// never forgets one.
inline constexpr const char* kIndexPendingTable = "memory_index_pending";

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// The parts of a statement's text joined (its table names are our constants).
std::string statement(std::initializer_list<const char*> parts);
// Throws DbError.
Statement prepare(sqlite3* db, const std::string& sql);
// A null statement of the same kind.
Statement none();
// Throws DbError unless `rc` is OK, DONE or ROW.
void check(sqlite3* db, int rc);
// Column names come from the archive's schema after the planner found each of them among the
// live table's own columns; they are quoted all the same.
std::string quoted(const QString& name);
// The columns quoted and joined with ", " (`each` instead of every name, for placeholders).
std::string joined(const QStringList& columns, const char* each = nullptr);
QStringList without(QStringList columns, const QString& column);
// Copies rows of an archive statement into a live statement, column by column; `prepareRow` may
// bind more and answer false to skip the row. Answers how many were copied.
int copyRows(sqlite3* live, sqlite3_stmt* select, sqlite3_stmt* insert, int columns,
             const std::function<bool(sqlite3_stmt* row)>& prepareRow);
// Binds a text (copied) to a statement's parameter.
void bindText(sqlite3* db, sqlite3_stmt* statement, int parameter, const std::string& text);

}  // namespace restorerows

// The archive's database attached to the live connection, read-only and immutable (never locked,
// no journal beside it looked at), so that rows go from file to file in one statement instead of
// a row at a time through bound values. Its own untrusted handle checked it first (no triggers, no
// views, its tables checked or read whole); while it is attached the connection trusts no schema
// to call functions and checks every page as it reads it, as that handle does. Statements that
// read it run on the raw connection: a damaged archive fails the restore with the statement's
// error and never marks the live file as damaged. Detached when it goes, which is after the
// restore's transaction ended.
class AttachedArchive {
public:
    static constexpr const char* kSchema = "archive";

    AttachedArchive(DbHandle& live, const QString& path);
    ~AttachedArchive();
    AttachedArchive(const AttachedArchive&) = delete;
    AttachedArchive& operator=(const AttachedArchive&) = delete;

private:
    void restoreTrust();

    sqlite3* m_live;
    bool m_trustedBefore = false;
    bool m_cellCheckBefore = false;
};

}  // namespace vorel
