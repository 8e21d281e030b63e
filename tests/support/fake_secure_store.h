#pragma once

#include "platform/secure_store.h"

#include <QHash>

namespace vorel::test {

// An in-memory keychain. `failing` makes every operation fail the way a locked keychain does.
class FakeSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (failing || !values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<bool> write(QString key, QString value) override {
        if (failing) co_return false;
        values.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override {
        if (failing) co_return false;
        values.remove(key);
        co_return true;
    }

    QHash<QString, QString> values;
    bool failing = false;
};

}  // namespace vorel::test
