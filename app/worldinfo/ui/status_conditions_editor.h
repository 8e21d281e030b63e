#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QVBoxLayout;

namespace vorel {

// Edits a list of status conditions ({"key", "op", "value"}): one card per condition with the
// key, one of the ten operators and the value (left out for "empty" and "notempty", whose value is
// kept all the same), a button that appends a new condition and a delete button per card. The
// members of a condition read from a file keep their order; a member set for the first time goes
// last.
class VOREL_EXPORT StatusConditionsEditor final : public QWidget {
    Q_OBJECT
public:
    StatusConditionsEditor(const QString& heading, Json conditions, QWidget* parent = nullptr);

    [[nodiscard]] const Json& conditions() const { return m_conditions; }

    void addCondition();
    void removeCondition(int index);
    void setKey(int index, const QString& key);
    void setOperator(int index, const QString& op);
    void setValue(int index, const QString& value);

private:
    void rebuild();

    Json m_conditions;
    QVBoxLayout* m_cards;
};

}  // namespace vorel
