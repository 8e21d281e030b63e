// The web-page tool: a page fetched with the guard and given back as Markdown.
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/html_to_markdown.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "tools/tool_arguments.h"
#include "tools/tool_service.h"
#include "tools/tool_service_p.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

using tools::failure;
using tools::success;

// Also used when the model sends a timeout of zero or less. The tool's schema below names the same
// 15 as its default, so change both together.
constexpr int kDefaultTimeoutSeconds = 15;
// The fetcher's own limit, brought from milliseconds to whole seconds, so a request never asks for
// more time than the fetcher allows.
constexpr int kMaxTimeoutSeconds = OutsideFetcher::kTimeoutMs / 1000;
// The Markdown handed to the model at most, in UTF-16 units.
constexpr qsizetype kMaxContent = 100000;

// Collapses three or more line breaks in a row into two, so "a\n\n\n\nb" becomes "a\n\nb". It runs
// before capped, so surplus blank lines don't use up the length limit.
QString cleanMarkdown(QString markdown) {
    static const QRegularExpression blankRuns(QStringLiteral("\\n{3,}"));
    return markdown.replace(blankRuns, QStringLiteral("\n\n")).trimmed();
}

// Takes the first title element. The match is lazy, so it ends at the nearest closing tag, and it
// may span lines. Tags inside the title are dropped: "<title>A <b>B</b></title>" gives "A B". A
// page without a title gives an empty string.
QString extractTitle(const QString& html) {
    static const QRegularExpression title(
        QStringLiteral("<title[^>]*>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    const QRegularExpressionMatch m = title.match(html);
    return m.hasMatch() ? m.captured(1).remove(tags).trimmed() : QString();
}

// Cut at the limit, never between the two halves of a surrogate pair, with a note that it was cut.
QString capped(QString content) {
    if (content.size() <= kMaxContent) return content;
    qsizetype cut = kMaxContent;
    // With 100001 units or more, unit 99999 is the last one kept. If it is the first half of a
    // pair, the cut moves back to 99999 units and the pair is dropped whole. The note is added
    // after the cut, so the result can be slightly longer than kMaxContent.
    if (content[cut - 1].isHighSurrogate()) --cut;
    content.truncate(cut);
    return content + pickText("\n\n[内容过长，已截断]", "\n\n[Content truncated]");
}

// A body a page can be made of: HTML, XML, plain text (or no declared type at all).
bool isTextType(const QByteArray& contentType) {
    // Lower-cased because media types ignore case. Searching inside the value also accepts types
    // with parameters or suffixes, such as "application/xhtml+xml; charset=utf-8".
    const QByteArray type = contentType.toLower();
    return type.isEmpty() || type.startsWith("text/") || type.contains("html") || type.contains("xml") ||
           type.contains("json");
}

// Collects the chat and image base URLs of the stored API configurations, which scrapeWebpage
// hands to the fetcher with its request. Empty addresses are skipped, and duplicates are kept.
QCoro::Task<QList<QUrl>> configuredEndpoints(std::shared_ptr<AppStores> stores) {
    QList<QUrl> origins;
    try {
        auto reading = stores->apiConfigs().getApiConfigs();
        const Json configs = co_await std::move(reading);
        if (configs.is_array())
            for (const Json& c : configs)
                for (const char* key : {"apiBaseUrl", "imageApiUrl"})
                    if (!jsonString(c, key).isEmpty()) origins << QUrl(jsonString(c, key));
    } catch (const std::exception& e) {
        // A failed read doesn't stop the scrape: the error is logged and the fetch goes on with
        // the addresses gathered so far.
        logLine(QStringLiteral("ToolService - reading the API configurations failed: ") + errorText(e));
    }
    co_return origins;
}

// What the model is told of a fetch that failed on the way: a timeout or a broken connection by its
// kind, anything else by its own sentence.
QString fetchFailure(const OutsideFetchError& error) {
    // No default label, so a compiler can warn when a new kind is added without its own wording.
    switch (error.kind()) {
    case OutsideFetchError::Kind::connectTimeout:
        return pickText("连接超时", "Connection timeout");
    case OutsideFetchError::Kind::receiveTimeout:
        return pickText("接收数据超时", "Receive timeout");
    case OutsideFetchError::Kind::connection:
        return pickText("网络连接错误", "Connection error");
    case OutsideFetchError::Kind::other:
        break;
    }
    const QString text = errorText(error);
    return text.isEmpty() ? pickText("未知错误", "Unknown error") : text;
}

// Runs one tool call from arguments to result: check the address, fetch, check status and type,
// convert, cap. Failures come back as JSON for the model to read instead of leaving as exceptions.
// Holding `impl` by value keeps the fetcher and the stores alive while the coroutine is suspended.
QCoro::Task<Json> scrapeWebpage(std::shared_ptr<ToolService::Impl> impl, Json arguments) {
    const QString prefix = pickText("网页抓取失败: ", "Web scraping failed: ");
    try {
        const ToolArguments args(arguments);
        const QString address = args.requiredText("url");
        const std::optional<qint64> timeout = args.integer("timeout");
        const bool extractMain = args.boolean("extract_main_content").value_or(true);
        // Strict mode rejects a malformed address instead of repairing it, so what is fetched is
        // what the model wrote.
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || !url.scheme().toLower().startsWith(QLatin1String("http")))
            co_return failure(pickText("URL 格式无效，请提供有效的 HTTP/HTTPS URL",
                                       "Invalid URL format, please provide a valid HTTP/HTTPS URL"));
        // A missing, zero or negative timeout becomes 15 seconds, so 15000 ms below. The minimum
        // is taken in 64 bits before narrowing, so a huge number from the model ends at the limit
        // and can't overflow the int.
        const int seconds =
            timeout && *timeout >= 1 ? int(std::min<qint64>(*timeout, kMaxTimeoutSeconds)) : kDefaultTimeoutSeconds;

        OutsideFetcher::Request request;
        request.url = url;
        request.timeoutMs = seconds * 1000;
        request.maxBytes = OutsideFetcher::kPageCap;
        // The network layer asks for compressed pages itself and unpacks them; a header of ours
        // would leave the bytes packed.
        request.headers
            << qMakePair(QByteArray("User-Agent"),
                         QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                    "Chrome/91.0.4472.124 Safari/537.36"))
            << qMakePair(QByteArray("Accept"),
                         QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"))
            << qMakePair(QByteArray("Accept-Language"), QByteArray("zh-CN,zh;q=0.9,en;q=0.8"));
        auto endpoints = configuredEndpoints(impl->stores);
        // Read for each fetch, so the list isn't kept from one call to the next.
        request.trustedOrigins = co_await std::move(endpoints);
        auto fetching = impl->fetcher.fetch(request);
        const OutsideFetcher::Response response = co_await std::move(fetching);
        if (!response.ok())
            co_return failure(prefix + pickText("HTTP 错误 ", "HTTP error ") + QString::number(response.status));
        // Reached by a response that counts as ok but isn't a plain 200. It gets a result of its
        // own shape, with the status as a separate number in "status_code".
        if (response.status != 200)
            co_return Json{{"error", toStd(pickText("HTTP 请求失败，状态码: ", "HTTP request failed, status code: ") +
                                           QString::number(response.status))},
                           {"status_code", response.status},
                           {"success", false}};
        // Checked before decoding, so an image or an archive isn't turned into meaningless text
        // for the model.
        if (!isTextType(response.contentType))
            co_return failure(
                prefix + QStringLiteral("the page is not text (%1)").arg(QString::fromLatin1(response.contentType)));

        const QString html = response.text();
        const HtmlToMarkdown::Options options =
            extractMain ? HtmlToMarkdown::webPageStyle() : HtmlToMarkdown::Options();
        // A large page takes a while to convert: a worker thread does it.
        QFuture<QString> converting = QtConcurrent::run(&HtmlToMarkdown::convert, html, options);
        const QString markdown = co_await awaitFuture(converting);
        const QString content = capped(cleanMarkdown(markdown));
        // "content_length" counts the text after cleaning and capping, including any truncation
        // note, while "original_html_length" counts the decoded page. Both are in UTF-16 units,
        // not bytes.
        co_return success(Json{{"url", toStd(address)},
                               {"title", toStd(extractTitle(html))},
                               {"content", toStd(content)},
                               {"content_length", content.size()},
                               {"original_html_length", html.size()},
                               {"timestamp", toStd(RecordClock::nowIso())}});
    } catch (const OutsideFetchError& e) {
        // These errors carry a kind, which fetchFailure turns into short wording for the model.
        co_return failure(prefix + fetchFailure(e));
    } catch (const std::exception& e) {
        co_return failure(prefix, e);
    }
}

}  // namespace

// Only "url" is required. The defaults given to the model, 15 seconds and true, repeat what
// scrapeWebpage assumes when an argument is absent, so the two places have to agree.
AgentTool ToolService::createWebScrapingTool() const {
    using tools::property;
    Json properties{{"url", property("string", pickText("要抓取的网页 URL", "The URL of the web page to scrape"),
                                     Json{{"format", "uri"}})},
                    {"timeout", property("integer", pickText("请求超时时间（秒）", "Request timeout (in seconds)"),
                                         Json{{"minimum", 5}, {"maximum", 60}, {"default", 15}})},
                    {"extract_main_content",
                     property("boolean",
                              pickText("是否尝试提取主要内容（过滤导航、广告等）",
                                       "Whether to try to extract the main content (filter out navigation, ads, etc.)"),
                              Json{{"default", true}})}};
    return tools::makeTool("scrape_webpage",
                           pickText("抓取指定网页的内容并转换为 Markdown 格式",
                                    "Scrape the content of a specified web page and convert it to Markdown format"),
                           tools::objectSchema(std::move(properties), {QStringLiteral("url")}),
                           [impl = m_impl](Json arguments) { return scrapeWebpage(impl, std::move(arguments)); });
}

}  // namespace vorel
