#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <memory>

class QNetworkAccessManager;

namespace vorel {

struct HttpRequest;

// What one answer said at its end, as facts: no text is made here, so the words of a failure are
// chosen on the thread that shows them.
struct HttpAnswerFacts {
    int status = 0;  // 0: no answer at all
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray location;  // of a redirect
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool timedOut = false;
    QByteArray body;  // of an answer that was not 2xx, up to a cap

    static HttpAnswerFacts of(QNetworkReply* reply, bool timedOut);
    [[nodiscard]] bool redirect() const;
};

// Who hears one streamed answer, on its own thread, in this order: the head once (not for a
// redirect), the bytes of a 2xx answer in batches, the end once. It stays alive until it has heard
// the end.
class HttpStreamSink : public QObject {
public:
    using QObject::QObject;
    virtual void streamHead(int status, const QList<QPair<QByteArray, QByteArray>>& headers) = 0;
    virtual void streamData(const QByteArray& bytes) = 0;
    virtual void streamEnd(const HttpAnswerFacts& end) = 0;
};

// A thread of its own that reads streamed answers, with its own network manager. A model sends a
// piece every few milliseconds; read on the window's thread, each piece would wake that thread,
// which has a reply to draw. Here the pieces are gathered and handed on at most once every
// `kBatchMs` (as often as the window hands a streaming reply's text to its bubble); the first
// after a quiet spell goes at once.
class HttpStreamLane {
public:
    HttpStreamLane();
    // Ends the thread; no answer may be in flight (each sink holds what owns the lane).
    ~HttpStreamLane();
    HttpStreamLane(const HttpStreamLane&) = delete;
    HttpStreamLane& operator=(const HttpStreamLane&) = delete;

    struct Read;
    // Starts one request (one hop: redirects are the sink's to follow); what it hears goes to
    // `sink`, on the sink's thread. Callable from any thread.
    std::weak_ptr<Read> begin(const HttpRequest& request, HttpStreamSink* sink);
    // Aborts a read still in flight; its end follows as cancelled. Callable from any thread.
    void abort(const std::weak_ptr<Read>& read);

    static constexpr int kBatchMs = 50;

private:
    void startRead(const std::shared_ptr<Read>& read);

    QThread m_thread;
    QObject* m_context = nullptr;  // lives on the lane's thread: what work is posted to
    QNetworkAccessManager* m_nam = nullptr;
};

}  // namespace vorel
