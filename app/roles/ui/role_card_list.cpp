#include "roles/ui/role_card_list.h"

#include <QVBoxLayout>

namespace vorel {

namespace {

// A card's height and the room under it.
constexpr int kCardHeight = 72;
constexpr int kCardGap = 6;

// One row: the card, and the room under it before the next.
class CardRow final : public QWidget {
public:
    explicit CardRow(QWidget* parent) : QWidget(parent) {}
    void setCard(QWidget* card) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, kCardGap);
        card->setFixedHeight(kCardHeight);
        column->addWidget(card);
    }
    [[nodiscard]] QSize sizeHint() const override { return {0, kCardHeight + kCardGap}; }
};

}  // namespace

RoleCardList::RoleCardList(CardBuilder build, QWidget* parent)
    : WindowedRowList(-1, kCardHeight + kCardGap, parent), m_build(std::move(build)) {
    setObjectName(QStringLiteral("roleCardList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are placed at the width the scroll bar leaves, so a card is laid out once.
    setMeasuresForScrollBar(true);
}

void RoleCardList::showRoles(const QStringList& ids) {
    m_ids = ids;
    setRows(ids);
}

void RoleCardList::rebuildCard(const QString& roleId) {
    if (const int row = rowOf(roleId); row >= 0) dropRow(row);
}

void RoleCardList::rebuildAll() {
    for (int row : builtRows()) dropRow(row);
}

QWidget* RoleCardList::buildRow(int row) {
    auto* holder = new CardRow(viewport());
    holder->setCard(m_build(m_ids.value(row), holder));
    return holder;
}

}  // namespace vorel
