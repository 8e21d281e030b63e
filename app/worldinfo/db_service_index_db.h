#pragma once

#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "worldinfo/full_text_index_db.h"

namespace vorel {

class AppStores;

// The index's database operations on the application database: each one job in the shared
// connection's queue; executeEach is one transaction.
class VOREL_EXPORT DbServiceIndexDb final : public FullTextIndexDb {
public:
    explicit DbServiceIndexDb(DbService db) : m_db(std::move(db)) {}

    [[nodiscard]] QCoro::Task<Json> query(QString sql, std::vector<Json> params) override;
    [[nodiscard]] QCoro::Task<int> execute(QString sql, std::vector<Json> params) override;
    [[nodiscard]] QCoro::Task<QStringList> executeEach(QList<FullTextStatement> statements) override;

private:
    DbService m_db;
};

// Loads the segmenter early when some chat of the world keeps a persistent memory (start-up runs
// it without waiting).
[[nodiscard]] VOREL_EXPORT QCoro::Task<void> preInitPersistentMemory(std::shared_ptr<AppStores> stores);

}  // namespace vorel
