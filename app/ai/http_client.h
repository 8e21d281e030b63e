#pragma once

#include "ai/ai_error.h"
#include "core/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <variant>

class QNetworkAccessManager;
class QNetworkReply;

namespace vorel {

struct HttpAnswerFacts;
class HttpStreamLane;

// The model providers' time limits: a whole answer may take five minutes; a stream may fall
// silent for two.
inline constexpr int kWholeAnswerTimeoutMs = 300000;
inline constexpr int kStreamTimeoutMs = 120000;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connectTimeoutMs = 30000;  // until the answer's headers arrive
    int idleTimeoutMs = 60000;     // the longest silence while the answer arrives
    // A redirect to another origin (scheme, host, port) is refused: the request carries a key meant
    // for the service it names. When set, it is followed with none of the request's headers but
    // the plain content ones (no Authorization, no key header, no header the caller added).
    bool followOtherOrigin = false;
};

struct HttpResponse {
    int status = 0;  // 0: no answer at all
    QByteArray body;
    QString failure;  // transport failure (refused, reset, time-out), with secrets removed
    bool timedOut = false;
    bool cancelled = false;
    QList<QPair<QByteArray, QByteArray>> headers;  // of the answer, as sent

    // The header's value (case-insensitive name), empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }

    [[nodiscard]] bool transportFailed() const { return !failure.isEmpty() || status == 0; }
    [[nodiscard]] bool ok() const { return !transportFailed() && status >= 200 && status < 300; }
};

// Sends `request` on `nam`, redirects left to the caller.
QNetworkReply* openHttpRequest(QNetworkAccessManager& nam, const HttpRequest& request);
// The request's time-outs on its reply: the headers are awaited for connectTimeoutMs, then each next
// read for idleTimeoutMs; when one runs out, `onTimeout` runs and the reply is aborted.
void watchHttpReply(QNetworkReply* reply, const HttpRequest& request, std::function<void()> onTimeout);

// Our HTTP layer for the model services, over QNetworkAccessManager: whole requests awaited as a
// task, streamed requests that hand over bytes as they arrive, both with time-outs. Made with
// create(); a request in flight keeps its client alive. abortAll() ends every request in flight
// (they finish as cancelled). Streamed answers are read on a thread of the client's own and reach
// the thread that asked in batches (see HttpStreamLane).
class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    static std::shared_ptr<HttpClient> create();
    ~HttpClient();

    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request);
    // send() for a JSON answer: a failed request, a status other than 2xx or a body that is not JSON
    // throws AIError with describeFailure()'s text.
    [[nodiscard]] QCoro::Task<Json> sendForJson(HttpRequest request);
    // The AIError a failed answer stands for.
    static AIError errorFor(const HttpResponse& response);

    struct StreamHandlers {
        // Once, when the answer's status and headers arrive (before any onData).
        std::function<void(const HttpResponse& head)> onHead;
        // Bytes of a successful (2xx) answer, as they arrive (gathered into batches a few times a
        // second while they come quickly).
        std::function<void(const QByteArray& bytes)> onData;
        // Once, at the end: the status, the failure, and the body of an answer that was not 2xx.
        std::function<void(const HttpResponse& end)> onEnd;
    };
    // Starts a streamed request; the answer is the function that aborts it, which ends the stream at
    // once (onEnd, cancelled, before it returns).
    std::function<void()> stream(HttpRequest request, StreamHandlers handlers);

    void abortAll();

    // One line for a failed answer: "HTTP 401: <the server's message>" (the message read from a JSON
    // error body when there is one), or the transport failure. Never contains a key.
    static QString describeFailure(const HttpResponse& response);
    // Removes key values from URLs ("key=…") and credentials from header-like text.
    static QString redactSecrets(QString text);

    // How many redirects one request follows.
    static constexpr int kMaxRedirects = 10;
    // The request a redirect answer leads to, or the failure text when it is not followed: a
    // location that is not http(s), one from https to http, too many hops, another origin unless
    // the request allows it (then without its credentials).
    static std::variant<HttpRequest, QString> redirected(const HttpRequest& from, int status,
                                                         const QByteArray& location, int hop);
    [[nodiscard]] static bool isRedirect(int status);

    // The response an answer's end stands for, with the failure in words.
    static HttpResponse responseFor(const HttpAnswerFacts& end);

private:
    class Stream;
    HttpClient();
    QNetworkReply* start(const HttpRequest& request);
    HttpStreamLane& lane();

    std::unique_ptr<QNetworkAccessManager> m_nam;
    QList<QPointer<QNetworkReply>> m_inFlight;
    std::unique_ptr<HttpStreamLane> m_lane;  // made with the first stream
    QList<QPointer<Stream>> m_streams;
};

}  // namespace vorel
