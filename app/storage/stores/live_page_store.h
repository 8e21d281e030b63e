#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace vorel {

// The LivePage rows (`live_pages`); a slug belongs to one page. Announces each page saved or
// deleted, by its id.
class VOREL_EXPORT LivePageStore final : public QObject {
    Q_OBJECT
public:
    explicit LivePageStore(DbService db, QObject* parent = nullptr);
    ~LivePageStore() override;

    // Inserts or updates the row by its `id` (a text); refuses a slug another page has.
    [[nodiscard]] QCoro::Task<void> saveLivePage(Json row);
    [[nodiscard]] QCoro::Task<Json> getLivePageById(QString id);
    [[nodiscard]] QCoro::Task<Json> getLivePageBySlug(QString slug);
    // Newest `updated_at` first.
    [[nodiscard]] QCoro::Task<Json> getLivePages();
    [[nodiscard]] QCoro::Task<bool> livePageSlugExists(QString slug, QString excludeId = {});
    [[nodiscard]] QCoro::Task<void> deleteLivePage(QString id);

signals:
    void livePageChanged(const QString& id, vorel::StoreChanges kinds);

private:
    void announce(const QString& id, StoreChanges kinds);

    DbService m_db;
    ChangeNotices<QString> m_notices;
};

}  // namespace vorel
