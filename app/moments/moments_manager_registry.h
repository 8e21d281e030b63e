#pragma once

#include "platform/vorel_export.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>

namespace vorel {

class MomentStore;
class MomentsClock;
class MomentsManager;

// One world's moments managers, one per role id: the feed page, the generators and the chats of a
// role all work on the same instance, so a moment added by one shows in the others. A manager
// stays registered until releaseInstance (the feed page releases its role's when it closes); a
// holder that kept it still has a working manager that is no longer shared.
class VOREL_EXPORT MomentsManagerRegistry final {
public:
    MomentsManagerRegistry(MomentStore& store, std::shared_ptr<MomentsClock> clock);
    ~MomentsManagerRegistry();
    MomentsManagerRegistry(const MomentsManagerRegistry&) = delete;
    MomentsManagerRegistry& operator=(const MomentsManagerRegistry&) = delete;

    // The registered manager of the role, else a new one that is registered and starts loading.
    [[nodiscard]] std::shared_ptr<MomentsManager> instance(const QString& roleId);
    // Drops the role's manager (its change callback goes with it).
    void releaseInstance(const QString& roleId);
    [[nodiscard]] bool contains(const QString& roleId) const { return m_instances.contains(roleId); }

private:
    QPointer<MomentStore> m_store;
    std::shared_ptr<MomentsClock> m_clock;
    QHash<QString, std::shared_ptr<MomentsManager>> m_instances;
};

}  // namespace vorel
