#include "storage/stores/role_store.h"

#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/recycle_bin_service.h"
#include "storage/stores/preference_json_p.h"

namespace vorel {

namespace {

const QString kRoleConfigs = QStringLiteral("role_configs");
const QString kMaskConfigs = QStringLiteral("mask_configs");

}  // namespace

RoleStore::RoleStore(PreferenceStore& prefs, QObject* parent)
    : QObject(parent), m_prefs(prefs),
      m_roleNotices(this, [this](const QString& id, StoreChanges kinds) { emit roleChanged(id, kinds); }),
      m_maskNotices(this, [this](const QString& id, StoreChanges kinds) { emit maskChanged(id, kinds); }) {}

RoleStore::~RoleStore() = default;

Json RoleStore::storedList(const QString& key) const {
    const auto list = prefjson::read(m_prefs, key);
    return list && list->is_array() ? *list : Json::array();
}

Json RoleStore::getRoleConfigs() const { return prefjson::readTextMapList(m_prefs, kRoleConfigs); }

std::optional<Json> RoleStore::getRoleConfig(const std::optional<QString>& roleId) const {
    if (!roleId) return std::nullopt;
    for (const auto& r : getRoleConfigs())
        if (jsonText(r, "id") == *roleId) return r;
    return std::nullopt;
}

void RoleStore::saveRoleConfigs(const Json& roles) {
    const Json before = storedList(kRoleConfigs);
    prefjson::write(m_prefs, kRoleConfigs, roles);
    prefjson::diffById(before, roles, [this](const QString& id, StoreChange kind) { m_roleNotices.note(id, kind); });
}

QCoro::Task<bool> RoleStore::deleteRoleConfig(QString roleId) {
    try {
        const auto role = getRoleConfig(roleId);
        if (!role) co_return false;
        co_await RecycleBinService::instance().moveRoleToRecycleBin(*role);
        Json remaining = Json::array();
        for (const auto& r : getRoleConfigs())
            if (jsonText(r, "id") != roleId) remaining.push_back(r);
        saveRoleConfigs(remaining);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除角色失败: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

Json RoleStore::getMaskConfigs() const { return prefjson::readTextMapList(m_prefs, kMaskConfigs); }

void RoleStore::saveMaskConfigs(const Json& masks) {
    const Json before = storedList(kMaskConfigs);
    prefjson::write(m_prefs, kMaskConfigs, masks);
    prefjson::diffById(before, masks, [this](const QString& id, StoreChange kind) { m_maskNotices.note(id, kind); });
}

}  // namespace vorel
