#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace vorel {

// One SQL statement with the values bound to its `?` placeholders, in order. Nothing is spliced.
struct FullTextStatement {
    QString sql;
    std::vector<Json> params;
};

// The few database operations the persistent memory index needs, each run in the order called on
// the application database's connection. Failures are thrown.
class FullTextIndexDb {
public:
    virtual ~FullTextIndexDb() = default;

    // Every row as a map from column name to value, in a JSON array.
    [[nodiscard]] virtual QCoro::Task<Json> query(QString sql, std::vector<Json> params) = 0;
    // The number of rows changed.
    [[nodiscard]] virtual QCoro::Task<int> execute(QString sql, std::vector<Json> params) = 0;
    // All statements inside one transaction that holds the connection until it ends. A statement
    // that fails does not stop the others: the answer holds, per statement, its error text or an
    // empty text. Failing to begin or commit throws.
    [[nodiscard]] virtual QCoro::Task<QStringList> executeEach(QList<FullTextStatement> statements) = 0;
};

}  // namespace vorel
