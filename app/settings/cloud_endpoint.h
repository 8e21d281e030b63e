#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// Where requests to the cloud sync service go. The CloudKey rides on every request, so the base
// address must keep it encrypted on the wire, and ids coming from records or the server must not
// be able to change which endpoint a request reaches.
class VOREL_EXPORT CloudEndpoint final {
public:
    // Empty when `baseUrl` can carry the CloudKey: an absolute https address, or http to this
    // machine's loopback address (a local test server). Otherwise the reason, in the active language.
    [[nodiscard]] static QString baseUrlProblem(const QString& baseUrl);

    // "localhost", 127.0.0.0/8 and ::1.
    [[nodiscard]] static bool isLoopbackHost(const QString& host);

    // `value` as exactly one path segment: every byte outside the unreserved characters is
    // percent-encoded, so "/", "?" and "#" stay inside the segment. nullopt for "", "." and "..",
    // which would name the parent path instead.
    [[nodiscard]] static std::optional<QString> pathSegment(const QString& value);

    // The base address followed by `encodedPath` (which starts with "/") and, when given, "?" and
    // `encodedQuery`. Trailing slashes of the base are dropped so the two never double up.
    [[nodiscard]] static QUrl join(const QString& baseUrl, const QString& encodedPath,
                                   const QString& encodedQuery = {});

    // Whether `value` can go into a request header: no control character could end the header.
    [[nodiscard]] static bool fitsInHeader(const QString& value);

    // A base address fit for log lines: no user name or password.
    [[nodiscard]] static QString forLog(const QString& baseUrl);
};

}  // namespace vorel
