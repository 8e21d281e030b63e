#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QVBoxLayout;

namespace vorel {

class RoleStore;

// The mask list: one card per mask in stored order, at most one active mask, add at the top, edit
// by swiping left, delete by swiping right after typing "delete". Every change is a write of the
// mask store by id, and the list shows the masks as the store holds them (whoever wrote them).
class VOREL_EXPORT MaskSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit MaskSettingsPage(RoleStore& roles, QWidget* parent = nullptr);

    [[nodiscard]] Json masks() const { return Json(m_masks.rows()); }

    void toggleActive(int index);
    QCoro::Task<void> handleAddMask();
    QCoro::Task<void> handleEditMask(int index);
    // Answers whether the mask was deleted.
    QCoro::Task<bool> handleDeleteMask(int index);

    // "…" after the first 20 characters of a longer description.
    [[nodiscard]] static QString shortDescription(const Json& mask);

private:
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    [[nodiscard]] const Json* maskAt(int index) const;
    void rebuild();

    RoleStore& m_roles;
    StoredOrder m_order;
    ListFollower<Json> m_masks;
    QVBoxLayout* m_list;
};

}  // namespace vorel
