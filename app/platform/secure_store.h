#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Keychain-backed storage for secrets (API keys, header values, cloud credentials), keyed by a
// record id and field. Failures are neutral: a read answers nullopt, a write answers false.
class SecureStore : public Plugin {
public:
    static constexpr const char* kPluginKey = "secure storage";

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // True when no system keychain answers and secrets go to a file readable only by the user
    // instead (start-up then warns once).
    virtual QCoro::Task<bool> usesFileFallback() { co_return false; }
};

}  // namespace vorel
