#pragma once

#include "platform/secure_store.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <chrono>
#include <functional>

namespace vorel::test {

// An in-memory keychain. `failing` makes every operation fail the way a locked keychain does;
// `answerLater` makes each operation answer on a later event-loop turn, as the system keychain's
// calls do; `onWrite` runs when a value is written (before the write answers).
class FakeSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (answerLater) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failing || !values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<bool> write(QString key, QString value) override {
        if (answerLater) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failing) co_return false;
        values.insert(key, value);
        if (onWrite) onWrite(key);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override {
        if (answerLater) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failing) co_return false;
        values.remove(key);
        co_return true;
    }

    QHash<QString, QString> values;
    bool failing = false;
    bool answerLater = false;
    std::function<void(const QString& key)> onWrite;
};

}  // namespace vorel::test
