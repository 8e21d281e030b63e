#include "storage/db/search_index_catch_up.h"

#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_schema.h"

#include <sqlite3.h>
#include <algorithm>

namespace vorel {

bool SearchIndexCatchUp::operator()(DbHandle& db) {
    DbSchema::IndexedRows done;
    try {
        done = DbSchema::indexWaitingRows(db, m_rows);
    } catch (const DbError& e) {
        if ((e.code() & 0xFF) != SQLITE_INTERRUPT) throw;
        // A job came first; its transaction rolled this step back.
        m_rows = std::max(1, m_rows / 2);
        return true;
    }
    if (done.rows >= m_rows) m_rows = std::min(kMaxRows, m_rows * 2);
    // A catch-up after a restore or an upgrade is worth a line; the one reply a stream rewrote is not.
    m_indexed += done.rows;
    if (!done.more) {
        if (m_indexed >= kLoggedRows) logLine(QStringLiteral("等待中的 %1 条消息已全部加入搜索索引").arg(m_indexed));
        m_indexed = 0;
    }
    return done.more;
}

}  // namespace vorel
