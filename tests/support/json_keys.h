#pragma once

#include "core/json.h"

#include <QStringList>

namespace vorel::test {

// A record's keys in their stored order (what a record's written shape is checked against).
inline QStringList keysOf(const Json& m) {
    QStringList keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys << toQ(it.key());
    return keys;
}

}  // namespace vorel::test
