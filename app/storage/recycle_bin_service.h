#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace vorel {

// Deleted chats and characters wait here as one JSON file each ("<chatId>_<ms>.json",
// "role_<roleId>_<ms>.json" under recycle_bin/ in the documents folder) until they are restored
// or removed for good. The entry is the deleted record plus `deleted_at` and `type`; listings add
// `file_path`. Saving a restored record is the caller's business.
class VOREL_EXPORT RecycleBinService {
public:
    [[nodiscard]] static RecycleBinService& instance();

    // Both throw when the entry cannot be written, so the caller keeps the record.
    QCoro::Task<void> moveToRecycleBin(Json record);
    QCoro::Task<void> moveRoleToRecycleBin(Json role);

    // Newest deletion first; unreadable files are skipped.
    [[nodiscard]] QCoro::Task<Json> getDeletedConversations();
    [[nodiscard]] QCoro::Task<Json> getDeletedRoles();

    // Saving the restored record. Throws when the record could not be stored.
    using SaveRestored = std::function<QCoro::Task<void>(Json record)>;

    // Reads the entry, hands the record (ready to save) to `save`, and deletes the entry only
    // after `save` completed, so a failed save leaves the entry in the bin. Returns the record.
    // Throws "Recycle bin file not found: <path>" for a missing entry (a second restore of the
    // same entry included) and refuses paths outside the bin.
    [[nodiscard]] QCoro::Task<Json> restoreConversation(QString filePath, SaveRestored save);
    [[nodiscard]] QCoro::Task<Json> restoreRole(QString filePath, SaveRestored save);

    QCoro::Task<void> deletePermanently(QString filePath);
    QCoro::Task<void> emptyRecycleBin();

    [[nodiscard]] QString recycleBinDir();

private:
    RecycleBinService() = default;
    void initialize();
    QCoro::Task<void> writeEntry(Json record, const char* type, QString namePrefix, const char* errorPrefix);
    QCoro::Task<Json> listEntries(const char* type, const char* itemPrefix, const char* listPrefix);
    QString checkedEntryPath(const QString& filePath);
    QCoro::Task<Json> restore(QString filePath, bool role, SaveRestored save);

    QString m_recycleBinDir;
    bool m_isInitialized = false;
};

}  // namespace vorel
