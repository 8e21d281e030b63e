#pragma once

#include "core/ui/windowed_row_list.h"
#include "platform/vorel_export.h"

#include <QStringList>
#include <functional>

namespace vorel {

// The Roles tab's cards, one row per role id, of which only those near the visible part exist as
// widgets: a library of ten thousand roles builds a screenful of cards, a search shows its matches
// by keeping the cards of the ids that stay, and a changed role builds only its own card again.
class VOREL_EXPORT RoleCardList final : public WindowedRowList {
    Q_OBJECT
public:
    // The card of a role id, made a child of `host` (the list's viewport).
    using CardBuilder = std::function<QWidget*(const QString& roleId, QWidget* host)>;

    explicit RoleCardList(CardBuilder build, QWidget* parent = nullptr);

    // The rows are these role ids, in order.
    void showRoles(const QStringList& ids);
    // The role's card is built again (its role changed) when it is in reach.
    void rebuildCard(const QString& roleId);
    // Every card is built again (the language changed).
    void rebuildAll();

protected:
    QWidget* buildRow(int row) override;

private:
    CardBuilder m_build;
    QStringList m_ids;
};

}  // namespace vorel
