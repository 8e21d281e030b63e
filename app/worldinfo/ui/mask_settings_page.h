#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QVBoxLayout;

namespace vorel {

class RoleStore;

// The mask list: one card per mask in stored order, at most one active mask, add at the top, edit
// by swiping left, delete by swiping right after typing "delete". Every change writes the whole
// list back.
class VOREL_EXPORT MaskSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit MaskSettingsPage(RoleStore& roles, QWidget* parent = nullptr);

    [[nodiscard]] const Json& masks() const { return m_masks; }

    void toggleActive(int index);
    QCoro::Task<void> handleAddMask();
    QCoro::Task<void> handleEditMask(int index);
    // Answers whether the mask was deleted.
    QCoro::Task<bool> handleDeleteMask(int index);

    // "…" after the first 20 characters of a longer description.
    [[nodiscard]] static QString shortDescription(const Json& mask);

private:
    void load();
    void save();
    void rebuild();

    RoleStore& m_roles;
    Json m_masks = Json::array();
    QVBoxLayout* m_list;
};

}  // namespace vorel
