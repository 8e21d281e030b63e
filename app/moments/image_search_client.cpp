/*
 * Runs one photo search over HTTP and turns the JSON answer into a page of hits. search() builds
 * the address, sends the key in a header and then narrows the answer in steps: transport, status,
 * result list, single entries. What goes wrong in these steps is reported through the returned
 * page, so a caller asks ok() before using the hits.
 */
#include "moments/image_search_client.h"

#include "ai/http_client.h"
#include "core/json.h"
#include "core/l10n.h"
#include "core/secret_redactor.h"

#include <QUrl>
#include <QUrlQuery>

namespace vorel {

namespace {

// A host is required besides the scheme: "photo.jpg" fails for lack of a scheme, "https:" for lack
// of a host.
bool isWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString urlOf(const Json& urls, const char* size) {
    const QString text = jsonString(urls, size);
    return isWebAddress(text) ? text : QString();
}

// A missing count, a text such as "12" or a fraction gives 0 instead of an exception.
int intOf(const Json& answer, const char* key) {
    const Json* value = jsonMember(answer, key);
    return value && value->is_number_integer() ? int(value->get<qint64>()) : 0;
}

}  // namespace

ImageSearchClient::ImageSearchClient(QString baseUrl, int timeoutMs)
    : m_baseUrl(std::move(baseUrl)), m_timeoutMs(timeoutMs) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

QCoro::Task<ImageSearchClient::Page> ImageSearchClient::search(Query query, QString accessKey) const {
    Page page;
    // Each value is encoded as one value: "x&page=9" stays the search text, it adds no parameter.
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("page"), QString::number(query.page));
    // An unset option adds no parameter, which leaves the choice to the service.
    if (query.perPage) params.addQueryItem(QStringLiteral("per_page"), QString::number(*query.perPage));
    if (query.language) params.addQueryItem(QStringLiteral("lang"), *query.language);
    params.addQueryItem(QStringLiteral("query"), query.text);
    QUrl url(m_baseUrl + QStringLiteral("/search/photos"));
    url.setQuery(params);

    HttpRequest request;
    request.url = url;
    request.headers = {
        {"Accept", "application/json"}, {"Accept-Version", "v1"}, {"Authorization", "Client-ID " + accessKey.toUtf8()}};
    request.connectTimeoutMs = m_timeoutMs;
    request.idleTimeoutMs = m_timeoutMs;
    // The search answers may come from another host; the access key stays with the search service.
    request.followOtherOrigin = true;
    const auto client = HttpClient::create();
    const HttpResponse response = co_await client->send(std::move(request));
    page.status = response.status;
    if (response.transportFailed()) {
        QString why = response.failure.isEmpty() ? pickText("没有收到应答", "No answer received") : response.failure;
        // The key is never part of the address; a failure text that quotes it anyway loses it here.
        if (!accessKey.isEmpty()) why.replace(accessKey, QStringLiteral("***"));
        page.failure = SecretRedactor::redact(why);
        co_return page;
    }
    // The failure text stays empty here; the status alone tells the caller what happened, and ok()
    // is false.
    if (response.status != 200) co_return page;
    const auto answer = parseJson(response.body);
    const Json* results = answer ? jsonMember(*answer, "results") : nullptr;
    // Catches a body that is not JSON, a missing list and a member of another type alike.
    if (!results || !results->is_array()) {
        page.failure = pickText("应答中没有结果列表", "The answer holds no result list");
        co_return page;
    }
    // The totals are the service's own numbers, so entries skipped below do not lower them.
    page.total = intOf(*answer, "total");
    page.totalPages = intOf(*answer, "total_pages");
    for (const Json& entry : *results) {
        const Json* urls = jsonMember(entry, "urls");
        if (!urls || !urls->is_object()) continue;
        Hit hit;
        hit.regular = urlOf(*urls, "regular");
        // The regular size is the one address a hit must have; thumb and small may stay empty, so
        // users of a hit have to check those.
        if (hit.regular.isEmpty()) continue;
        hit.id = jsonText(entry, "id");
        hit.thumb = urlOf(*urls, "thumb");
        hit.small = urlOf(*urls, "small");
        hit.description = jsonString(entry, "description");
        if (hit.description.isEmpty()) hit.description = jsonString(entry, "alt_description");
        if (const Json* user = jsonMember(entry, "user")) hit.user = jsonString(*user, "name");
        page.hits << hit;
    }
    co_return page;
}

}  // namespace vorel
