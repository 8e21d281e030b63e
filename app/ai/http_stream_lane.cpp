#include "ai/http_stream_lane.h"

#include "ai/http_client.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

namespace vorel {

namespace {
// An error body is kept for the message, not stored whole.
constexpr qsizetype kMaxErrorBody = 64 * 1024;
}  // namespace

HttpAnswerFacts HttpAnswerFacts::of(QNetworkReply* reply, bool timedOut) {
    HttpAnswerFacts facts;
    facts.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    facts.headers = reply->rawHeaderPairs();
    facts.location = reply->rawHeader("Location");
    facts.error = reply->error();
    facts.errorString = reply->errorString();
    facts.timedOut = timedOut;
    return facts;
}

bool HttpAnswerFacts::redirect() const { return HttpClient::isRedirect(status) && !location.isEmpty(); }

struct HttpStreamLane::Read {
    HttpRequest request;
    HttpStreamSink* sink = nullptr;
    QPointer<QNetworkReply> reply;
    // Made on the lane's thread, with the first read.
    std::unique_ptr<QTimer> batch;
    QElapsedTimer sinceSent;
    QByteArray pending;
    QByteArray errorBody;
    bool headSent = false;
    bool timedOut = false;

    int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    bool redirecting() const { return HttpClient::isRedirect(status()) && !reply->rawHeader("Location").isEmpty(); }
    bool success() const { return status() >= 200 && status() < 300; }

    void sendHead() {
        if (headSent || redirecting()) return;
        headSent = true;
        HttpStreamSink* to = sink;
        QMetaObject::invokeMethod(
            to, [to, status = status(), headers = reply->rawHeaderPairs()] { to->streamHead(status, headers); },
            Qt::QueuedConnection);
    }
    void sendData() {
        batch->stop();
        if (pending.isEmpty()) return;
        sinceSent.restart();
        HttpStreamSink* to = sink;
        QMetaObject::invokeMethod(
            to, [to, bytes = std::exchange(pending, QByteArray())] { to->streamData(bytes); }, Qt::QueuedConnection);
    }
    void take(const QByteArray& bytes) {
        if (!success()) {
            if (errorBody.size() < kMaxErrorBody) errorBody.append(bytes.left(kMaxErrorBody - errorBody.size()));
            return;
        }
        pending.append(bytes);
        if (batch->isActive()) return;
        const qint64 since = sinceSent.isValid() ? sinceSent.elapsed() : kBatchMs;
        if (since >= kBatchMs)
            sendData();
        else
            batch->start(int(kBatchMs - since));
    }
};

HttpStreamLane::HttpStreamLane() : m_context(new QObject) {
    m_thread.setObjectName(QStringLiteral("vorel-http-stream"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

HttpStreamLane::~HttpStreamLane() {
    // The manager goes on its own thread, which then ends; the context has no thread left to run on.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete std::exchange(m_nam, nullptr);
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
    delete m_context;
}

std::weak_ptr<HttpStreamLane::Read> HttpStreamLane::begin(const HttpRequest& request, HttpStreamSink* sink) {
    auto read = std::make_shared<Read>();
    read->request = request;
    read->sink = sink;
    std::weak_ptr<Read> handle = read;
    // The lane holds the only reference from here on, so the read (and its timer) ends on the lane.
    QMetaObject::invokeMethod(
        m_context, [this, read = std::move(read)] { startRead(read); }, Qt::QueuedConnection);
    return handle;
}

void HttpStreamLane::abort(const std::weak_ptr<Read>& read) {
    QMetaObject::invokeMethod(
        m_context,
        [read] {
            if (auto r = read.lock(); r && r->reply && !r->reply->isFinished()) r->reply->abort();
        },
        Qt::QueuedConnection);
}

void HttpStreamLane::startRead(const std::shared_ptr<Read>& r) {
    if (!m_nam) m_nam = new QNetworkAccessManager;
    r->batch = std::make_unique<QTimer>();
    r->batch->setSingleShot(true);
    // Never early: a batch that came a little early would make the receiver wait out the rest.
    r->batch->setTimerType(Qt::PreciseTimer);
    Read* raw = r.get();
    QObject::connect(r->batch.get(), &QTimer::timeout, r->batch.get(), [raw] { raw->sendData(); });
    QNetworkReply* reply = openHttpRequest(*m_nam, r->request);
    r->reply = reply;
    watchHttpReply(reply, r->request, [raw] { raw->timedOut = true; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [raw] { raw->sendHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [raw, reply] {
        // A redirect's body is not the answer: the next hop's is.
        if (raw->redirecting()) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        raw->sendHead();
        raw->take(reply->readAll());
    });
    // The reply's connections hold the read until the reply goes.
    QObject::connect(reply, &QNetworkReply::finished, reply, [r, reply] {
        reply->deleteLater();
        HttpAnswerFacts end = HttpAnswerFacts::of(reply, r->timedOut);
        if (!end.redirect()) {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) r->sendHead();
            // What is still buffered arrives before the end.
            if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError) r->take(reply->readAll());
            end.body = r->errorBody;
        }
        r->sendData();
        HttpStreamSink* to = r->sink;
        QMetaObject::invokeMethod(to, [to, end] { to->streamEnd(end); }, Qt::QueuedConnection);
    });
}

}  // namespace vorel
