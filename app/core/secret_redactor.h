#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Removes credentials from a text before it is shown or logged: values of key-like query
// parameters ("key=…", "api_key=…", "access_token=…", "client_id=…"), bearer tokens, authorization and API-key
// header values, and "sk-…" style keys. Each is replaced by "***".
class VOREL_EXPORT SecretRedactor {
public:
    [[nodiscard]] static QString redact(const QString& text);
    SecretRedactor() = delete;
};

}  // namespace vorel
