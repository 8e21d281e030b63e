/*
 * Keeps roles and masks as two record lists under separate preference keys and turns their changes
 * into Qt signals. Calls pass straight to the list concerned; each list is given a notices object,
 * whose callback emits the matching signal with the record's id and the kinds of change. Deleting
 * a role is the one operation with a sequence of its own, because the recycle bin must take the
 * role first.
 */
#include "storage/stores/role_store.h"

#include "storage/stores/role_store_backup.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/recycle_bin_service.h"

namespace vorel {

// The lists are handed the notices, so the notices are declared, and thus built, before them. The
// backup section is made last, as it is given the whole store.
RoleStore::RoleStore(PreferenceStore& prefs, QObject* parent)
    : QObject(parent),
      m_roleNotices(this, [this](const QString& id, StoreChanges kinds) { emit roleChanged(id, kinds); }),
      m_maskNotices(this, [this](const QString& id, StoreChanges kinds) { emit maskChanged(id, kinds); }),
      m_roleList(prefs, QStringLiteral("role_configs"), PreferenceRecordList::Reading::Strict, m_roleNotices),
      m_maskList(prefs, QStringLiteral("mask_configs"), PreferenceRecordList::Reading::Strict, m_maskNotices) {
    m_backup = std::make_unique<RoleStoreBackup>(*this);
}

// Defined here because the unique_ptr needs the complete RoleStoreBackup type to delete it, and
// the header only forward-declares that class.
RoleStore::~RoleStore() = default;

BackupSection& RoleStore::backupSection() { return *m_backup; }

Json RoleStore::getRoleConfigs() const { return m_roleList.read(); }

std::optional<Json> RoleStore::getRoleConfig(const std::optional<QString>& roleId) const {
    if (!roleId) return std::nullopt;
    return m_roleList.find(*roleId);
}

std::shared_ptr<const Json> RoleStore::roleConfigsView() const { return m_roleList.view(); }

void RoleStore::finishPendingWrites() {
    m_roleList.finishPendingWrite();
    m_maskList.finishPendingWrite();
}

bool RoleStore::putRoleConfig(const Json& role, Place place) { return m_roleList.put(role, place); }

bool RoleStore::editRoleConfig(const QString& roleId, const RecordEdit& edit) {
    return m_roleList.editOne(roleId, edit);
}

bool RoleStore::editRoleConfigs(const ListEdit& edit) { return m_roleList.edit(edit); }

// The id is taken by value, so it stays valid in the coroutine while the recycle bin is awaited.
QCoro::Task<bool> RoleStore::deleteRoleConfig(QString roleId) {
    try {
        const auto role = getRoleConfig(roleId);
        if (!role) co_return false;
        co_await RecycleBinService::instance().moveRoleToRecycleBin(*role);
        // Removal goes by id on the list as it is now, so changes to other roles made during the
        // await are kept. A throw from the recycle bin skips this line and leaves the role in the
        // list.
        co_return m_roleList.remove(roleId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除角色失败: ") + errorText(e));
        co_return false;
    }
}

Json RoleStore::getMaskConfigs() const { return m_maskList.read(); }

bool RoleStore::putMaskConfig(const Json& mask, Place place) { return m_maskList.put(mask, place); }

bool RoleStore::editMaskConfig(const QString& maskId, const RecordEdit& edit) {
    return m_maskList.editOne(maskId, edit);
}

bool RoleStore::editMaskConfigs(const ListEdit& edit) { return m_maskList.edit(edit); }

bool RoleStore::removeMaskConfig(const QString& maskId) { return m_maskList.remove(maskId); }

}  // namespace vorel
