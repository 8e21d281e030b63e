#pragma once

#include "platform/vorel_export.h"

#include <QtGlobal>

namespace vorel {

class DbHandle;

// The connection's idle work that brings the message search index up to date with the rows waiting
// for it (texts changed since they were indexed, rows a restore or an upgrade wrote in bulk). Each
// step indexes the oldest waiting rows in one statement: FTS5 writes what a statement adds as one
// segment, so steps of a few rows would cost several times the work of large ones. A person's read
// or write posted during a step interrupts it (DbConnection), so a step may be large: the next one
// takes twice as many rows after a step that ended, half as many after one that was interrupted.
// Searches read the waiting rows themselves meanwhile.
class VOREL_EXPORT SearchIndexCatchUp final {
public:
    static constexpr int kFirstRows = 64;
    static constexpr int kMaxRows = 4096;

    // One step; answers whether rows are still waiting.
    bool operator()(DbHandle& db);

    [[nodiscard]] int rowsPerStep() const { return m_rows; }

private:
    static constexpr int kLoggedRows = 1000;
    int m_rows = kFirstRows;
    qint64 m_indexed = 0;  // in this run of steps
};

}  // namespace vorel
