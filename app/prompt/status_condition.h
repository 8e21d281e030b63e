#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// The comparison of one status condition, stored as its text ("eq", "neq", ...).
enum class ConditionOp { eq, neq, gt, lt, gte, lte, contains, notcontains, empty, notempty };

// One test of a status value: {"key", "op", "value"}, all texts as typed. A condition list is
// stored as a compact JSON array of these inside an event's unlock or completion condition.
class VOREL_EXPORT StatusCondition final {
public:
    StatusCondition() = delete;

    // The ten operator texts in the order the editor offers them.
    [[nodiscard]] static const QStringList& opValues();
    // The operator word shown for `op` in the active language; anything unknown reads "Equal to".
    [[nodiscard]] static QString opLabel(const QString& op);
    // What a condition added in the editor starts as: {"key": "", "op": "eq", "value": ""}.
    [[nodiscard]] static Json newCondition();
};

}  // namespace vorel
