#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vorel {

// The photo search service the moments feed takes pictures from (Unsplash's "/search/photos").
// The user's access key travels only in the Authorization header, never in the address, a log
// line or a failure text. Shared by moment generation and the image selector.
class VOREL_EXPORT ImageSearchClient final {
public:
    static constexpr const char* kDefaultBaseUrl = "https://api.unsplash.com";
    static constexpr int kTimeoutMs = 30000;

    // One photo of an answer; its addresses are http(s) only.
    struct Hit {
        QString id;
        QString thumb;
        QString small;
        QString regular;
        QString description;  // the description, else the alternative text, else empty
        QString user;         // the photographer's name
    };
    struct Query {
        QString text;  // sent as typed
        int page = 1;
        std::optional<int> perPage;
        std::optional<QString> language;
    };
    struct Page {
        int status = 0;   // the answer's status; 0 when none came
        QString failure;  // why no page could be read (transport, time-out, unreadable answer)
        QList<Hit> hits;  // entries without a usable http(s) address are left out
        int total = 0;
        int totalPages = 0;
        [[nodiscard]] bool ok() const { return status == 200 && failure.isEmpty(); }
    };

    // `baseUrl`: the service's address (tests use a local server); `timeoutMs`: how long a request
    // may go without an answer.
    explicit ImageSearchClient(QString baseUrl = QString::fromLatin1(kDefaultBaseUrl), int timeoutMs = kTimeoutMs);

    [[nodiscard]] QCoro::Task<Page> search(Query query, QString accessKey) const;
    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }

private:
    QString m_baseUrl;
    int m_timeoutMs;
};

}  // namespace vorel
