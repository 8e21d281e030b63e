#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <tuple>

namespace vorel {

class BackupSection;
class NotebookStoreBackup;

// The notebook rows of every chat (the `kvdata` table): one entry per chat, category and key.
// Announces each entry written or removed by (chat id, category, key).
class VOREL_EXPORT NotebookStore final : public QObject {
    Q_OBJECT
public:
    explicit NotebookStore(DbService db, QObject* parent = nullptr);
    ~NotebookStore() override;

    // A null category means "any"; a null condition means none.
    [[nodiscard]] QCoro::Task<void> setKvData(QString chatId, QString category, QString key, QString value);
    [[nodiscard]] QCoro::Task<Json> getKvDataByKey(QString chatId, QString category, QString key);
    [[nodiscard]] QCoro::Task<Json> getKvDataByCategory(QString chatId, QString category);
    [[nodiscard]] QCoro::Task<Json> getAllKvData(QString chatId);
    [[nodiscard]] QCoro::Task<QStringList> getKvDataCategories(QString chatId);
    [[nodiscard]] QCoro::Task<Json> searchKvData(QString chatId, QString category = {}, Json condition = nullptr);
    [[nodiscard]] QCoro::Task<bool> deleteKvDataByKey(QString chatId, QString category, QString key);
    [[nodiscard]] QCoro::Task<int> deleteKvDataByCategory(QString chatId, QString category);
    // Moves one entry: the row (chat, oldCategory, oldKey) goes and (chat, category, key) takes the
    // value, replacing whatever row held that place, in one transaction, so a failure keeps the old
    // entry as it was. Throws what the database throws.
    [[nodiscard]] QCoro::Task<void> moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category,
                                               QString key, QString value);

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void entryChanged(const QString& chatId, const QString& category, const QString& key, vorel::StoreChanges kinds);

private:
    using EntryKey = std::tuple<QString, QString, QString>;
    void announce(const EntryKey& entry, StoreChanges kinds);

    DbService m_db;
    ChangeNotices<EntryKey> m_notices;

    friend class NotebookStoreBackup;
    std::unique_ptr<NotebookStoreBackup> m_backup;
};

}  // namespace vorel
