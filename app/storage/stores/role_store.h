#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/preference_record_list.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class RoleStoreBackup;

class PreferenceStore;

// The roles (characters) and the user's masks, each a list of text-to-text maps in the preference
// store. Every write changes the list as it is stored at that moment, by id (a record put,
// edited or removed) or by an edit of the whole list run here; nobody writes back a list read
// earlier. Announces each role and each mask added, changed or removed, by its id.
class VOREL_EXPORT RoleStore final : public QObject {
    Q_OBJECT
public:
    using Place = PreferenceRecordList::Place;
    using ListEdit = PreferenceRecordList::ListEdit;
    using RecordEdit = PreferenceRecordList::RecordEdit;

    explicit RoleStore(PreferenceStore& prefs, QObject* parent = nullptr);
    ~RoleStore() override;

    // Throws StorageError when the stored list cannot be read.
    [[nodiscard]] Json getRoleConfigs() const;
    [[nodiscard]] std::optional<Json> getRoleConfig(const std::optional<QString>& roleId) const;
    // The stored roles shared instead of copied (a library may hold tens of megabytes of them),
    // for a look over them that keeps nothing: hold it no longer than that, as the next write
    // copies the list while it is held. Throws as getRoleConfigs().
    [[nodiscard]] std::shared_ptr<const Json> roleConfigsView() const;
    // Every write below answers false when nothing was written (the edit declined, there is no
    // such role, or the stored list cannot be read: it is then kept as it is).
    // The role replaces the stored role of its id where it stands, else joins at `place`.
    bool putRoleConfig(const Json& role, Place place = Place::End);
    bool editRoleConfig(const QString& roleId, const RecordEdit& edit);
    // For a change that spans several roles or follows a rule over the list (a role of the same
    // name overwritten): `edit` gets the list as stored now.
    bool editRoleConfigs(const ListEdit& edit);
    // Hands the role to the recycle bin first; removes it from the list only when that worked.
    [[nodiscard]] QCoro::Task<bool> deleteRoleConfig(QString roleId);

    // Throws StorageError when the stored list cannot be read.
    [[nodiscard]] Json getMaskConfigs() const;
    bool putMaskConfig(const Json& mask, Place place = Place::End);
    bool editMaskConfig(const QString& maskId, const RecordEdit& edit);
    bool editMaskConfigs(const ListEdit& edit);
    bool removeMaskConfig(const QString& maskId);

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
    // The text of the last write of either list handed to the preference store now (a large
    // list's text is otherwise made on a worker thread), for a reader of the preference store.
    void finishPendingWrites();
signals:
    void roleChanged(const QString& id, vorel::StoreChanges kinds);
    void maskChanged(const QString& id, vorel::StoreChanges kinds);

private:
    ChangeNotices<QString> m_roleNotices;
    ChangeNotices<QString> m_maskNotices;
    PreferenceRecordList m_roleList;
    PreferenceRecordList m_maskList;

    friend class RoleStoreBackup;
    std::unique_ptr<RoleStoreBackup> m_backup;
};

}  // namespace vorel
