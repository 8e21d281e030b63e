#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

namespace vorel {

// Why an outside address could not be fetched; what() is a plain sentence for the user that names
// the address's host at most (never a query or a credential). The kind tells a connection that
// never came from one that went quiet or broke, for callers that name them.
class VOREL_EXPORT OutsideFetchError : public std::runtime_error {
public:
    enum class Kind {
        other,
        connectTimeout,  // no answer's head in time (connecting included)
        receiveTimeout,  // the answer began and then took too long
        connection,      // the connection could not be made or broke
    };
    using std::runtime_error::runtime_error;
    OutsideFetchError(const std::string& what, Kind kind) : std::runtime_error(what), m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind = Kind::other;
};

// The one way to fetch what outside text, a model or a person names (a web page to scrape, a
// picture to download, a card or a catalogue behind a link). Only http and https (and the starter
// catalogue's own addresses, which read the files shipped with the application); every address
// is resolved and refused when it lands on this machine or a private network, unless the person
// typed it or it is an endpoint the user configured; redirects are followed by hand and checked
// again each; the body and the time are capped. Requests carry no cookies and no Accept-Encoding
// of our own (the network layer then decompresses by itself).
class VOREL_EXPORT OutsideFetcher {
public:
    static constexpr qint64 kPageCap = 5LL * 1024 * 1024;
    static constexpr qint64 kImageCap = 20LL * 1024 * 1024;
    static constexpr int kTimeoutMs = 60000;
    static constexpr int kMaxRedirects = 5;

    struct Request {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray method = "GET";
        QByteArray body;
        qint64 maxBytes = kPageCap;
        int timeoutMs = kTimeoutMs;  // for the whole fetch, redirects included; 0: no such limit
        // How long each request of the fetch may wait for its answer's status and headers (the
        // connection included: a host that never takes it fails early); 0: only the whole
        // fetch's limit.
        int headTimeoutMs = 0;
        // The longest silence while a body arrives; 0: none.
        int idleTimeoutMs = 0;
        // When set, the final answer's body goes here piece by piece as it arrives and
        // Response::body stays empty, so a large download never sits in memory. Returning false
        // (the bytes could not be kept) ends the fetch with an OutsideFetchError.
        std::function<bool(QByteArrayView piece)> bodySink;
        // The final answer's body bytes received so far and the announced total (-1: unknown).
        std::function<void(qint64 received, qint64 total)> onProgress;
        // An address the person typed in: it may be on this machine or the local network.
        bool allowLocal = false;
        // Endpoints the user configured (an API configuration's base or image URL): an address with
        // the same scheme, host and port may be local.
        QList<QUrl> trustedOrigins;
    };

    struct Response {
        int status = 0;
        QByteArray body;
        QUrl finalUrl;           // after redirects
        QByteArray contentType;  // the Content-Type header as sent
        QList<QPair<QByteArray, QByteArray>> headers;

        [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
        // The header's value (case-insensitive name), empty when absent.
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        // The body as text, in its declared character set: the Content-Type's charset, else a
        // byte-order mark, else a <meta> charset near the top of a page, else UTF-8. A set this
        // system cannot decode reads as UTF-8.
        [[nodiscard]] QString text() const;
    };

    // Resolves a host name to its addresses (empty: it does not resolve). The system resolver
    // unless a test hands another.
    using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

    explicit OutsideFetcher(Resolver resolver = {});

    // Fetches the address; any answer with a status (also 4xx/5xx) is returned. Throws
    // OutsideFetchError when the address is not allowed, a redirect goes where it may not, the
    // body passes its cap, the time runs out, the connection fails or drops before the body is
    // complete, or the body sink refuses a piece.
    [[nodiscard]] QCoro::Task<Response> fetch(Request request) const;

    // Whether an address lies on this machine, a private or shared network, is link-local,
    // unspecified or multicast (IPv4-mapped IPv6 addresses as their IPv4 address).
    [[nodiscard]] static bool isLocalOrPrivate(const QHostAddress& address);
    // Whether `url` has the scheme, host and port of one of `origins` (default ports filled in).
    [[nodiscard]] static bool sameOrigin(const QUrl& url, const QList<QUrl>& origins);

private:
    [[nodiscard]] QCoro::Task<void> checkAddress(const Request& request, const QUrl& url) const;
    // An address of the starter catalogue: the shipped file it names (StarterCatalogue).
    [[nodiscard]] static QCoro::Task<Response> fetchShipped(Request request);

    Resolver m_resolver;
};

}  // namespace vorel
