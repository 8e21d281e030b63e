#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>

namespace vorel {

class PreferenceStore;

// The roles (characters) and the user's masks, each a list of text-to-text maps in the preference
// store. Announces each role and each mask added, changed or removed, by its id.
class VOREL_EXPORT RoleStore final : public QObject {
    Q_OBJECT
public:
    explicit RoleStore(PreferenceStore& prefs, QObject* parent = nullptr);
    ~RoleStore() override;

    // Throws StorageError when the stored list cannot be read.
    [[nodiscard]] Json getRoleConfigs() const;
    [[nodiscard]] std::optional<Json> getRoleConfig(const std::optional<QString>& roleId) const;
    void saveRoleConfigs(const Json& roles);
    // Hands the role to the recycle bin first; removes it from the list only when that worked.
    [[nodiscard]] QCoro::Task<bool> deleteRoleConfig(QString roleId);

    // Throws StorageError when the stored list cannot be read.
    [[nodiscard]] Json getMaskConfigs() const;
    void saveMaskConfigs(const Json& masks);

signals:
    void roleChanged(const QString& id, vorel::StoreChanges kinds);
    void maskChanged(const QString& id, vorel::StoreChanges kinds);

private:
    // The list as stored before a write, for the notices (empty when it cannot be read).
    [[nodiscard]] Json storedList(const QString& key) const;

    PreferenceStore& m_prefs;
    ChangeNotices<QString> m_roleNotices;
    ChangeNotices<QString> m_maskNotices;
};

}  // namespace vorel
