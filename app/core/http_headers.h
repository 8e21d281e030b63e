#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The rules for request headers that outside text (a page, a server record, an import) names.
class VOREL_EXPORT HttpHeaders final {
public:
    HttpHeaders() = delete;

    // Why the header cannot be sent as given, empty when it can: a name that is not an HTTP
    // token, a value holding a line break or NUL (which would start a header of its own).
    [[nodiscard]] static QString problem(const QString& name, const QString& value);
    // Headers that belong to the connection or name the host (Host, Connection, Content-Length,
    // Transfer-Encoding, Upgrade, Proxy-…): the network layer sets them, nobody else.
    [[nodiscard]] static bool isReserved(const QString& name);
};

}  // namespace vorel
