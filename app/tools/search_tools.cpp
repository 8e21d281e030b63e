// The search tools: the chat's full-text index, a plain search of its messages and the photo search.
#include "core/error_text.h"
#include "platform/log.h"
#include "storage/chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "tools/tool_arguments.h"
#include "tools/tool_service.h"
#include "tools/tool_service_p.h"
#include "worldinfo/persistent_memory_service.h"

#include <QUrl>

namespace vorel {

namespace {

using tools::failure;
using tools::success;

// A count or limit below 1 means the default.
int positiveOr(std::optional<qint64> value, int fallback) {
    // The cap is applied while the value is still 64 bits wide, so the cast to int cannot
    // overflow: 5000000000 becomes 10000. Missing, 0 and -5 all give the fallback. The maximum in
    // a tool's schema is not enforced here, so a limit of 200 stays 200.
    return value && *value >= 1 ? int(std::min<qint64>(*value, 10000)) : fallback;
}

// Searches the chat through the memory service and reduces each match to the fields the model
// needs. Arguments are checked first, so a blank query is answered without starting anything.
QCoro::Task<Json> searchChatHistory(std::shared_ptr<ToolService::Impl> impl, QString chatId, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString query = args.requiredText("query");
        const int limit = positiveOr(args.integer("limit"), 10);
        const QString roleFilter = args.text("role_filter").value_or(QStringLiteral("all"));
        if (query.trimmed().isEmpty())
            co_return failure(pickText("搜索关键词不能为空", "Search query cannot be empty"));
        // Awaited before memory is used for the search. A failure to start throws and becomes the
        // failure answer below.
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        auto searching = impl->memory->searchMessages(chatId, query, limit);
        const QList<Json> matches = co_await std::move(searching);
        Json results = Json::array();
        for (const Json& m : matches) {
            // The role is filtered after the search has applied the limit, so fewer results than
            // the limit can remain: of 10 matches with 4 by the user, the filter "user" keeps 4,
            // and total_found says 4.
            if (roleFilter != QLatin1String("all") && jsonText(m, "role") != roleFilter) continue;
            // A match without a score is given 1.0, so the field is present in every result.
            const Json* score = jsonMember(m, "relevance_score");
            results.push_back(Json{{"message_id", m.value("message_id", Json())},
                                   {"role", m.value("role", Json())},
                                   {"content", m.value("content", Json())},
                                   {"timestamp", m.value("timestamp", Json())},
                                   {"relevance_score", score ? *score : Json(1.0)}});
        }
        // Read before results is moved into the answer, since the moved list no longer tells its
        // size.
        const size_t found = results.size();
        co_return success(Json{{"results", std::move(results)},
                               {"total_found", found},
                               {"query", toStd(query)},
                               {"chat_id", toStd(chatId)},
                               {"role_filter", toStd(roleFilter)}});
    } catch (const std::exception& e) {
        co_return failure(pickText("搜索失败: ", "Search failed: "), e);
    }
}

// Looks a keyword up in the stored messages. There are two levels of try: a failing store is
// logged and answered with whatever was read so far, while bad arguments reach the outer catch and
// become a failure.
QCoro::Task<Json> queryChatMessages(std::shared_ptr<ToolService::Impl> impl, QString chatId, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString keyword = args.requiredText("keyword");
        const int limit = positiveOr(args.integer("limit"), 20);
        const QString order = args.text("order").value_or(QStringLiteral("newest"));
        if (keyword.trimmed().isEmpty())
            co_return failure(pickText("搜索关键词不能为空", "Search keyword cannot be empty"));
        const std::shared_ptr<AppStores> stores = impl->stores;
        // Only the newest `limit` hits are read, where they lie, and counted, as the search page
        // reads a page: a frequent word in a long chat would otherwise bring every matching message
        // into memory. The count tells the model how many more there are.
        Json found = Json::array();
        // Declared outside the inner try together with found, so both keep their last good values
        // when the store throws.
        qint64 matches = 0;
        try {
            const MessageSearch search{chatId, keyword, QString()};
            auto searching = stores->chats().searchMessagePage(search, 0, limit);
            found = co_await std::move(searching);
            // A page that is not full already holds every match, so its size is the count: with a
            // limit of 20 and 7 hits, matches is 7 and no second query runs.
            matches = found.is_array() ? qint64(found.size()) : 0;
            // A full page may have more behind it, and only then is the count worth a query. If
            // counting throws, found keeps its hits and matches stays at the page size.
            if (matches >= limit) {
                auto counting = stores->chats().countMessageHits(search);
                matches = co_await std::move(counting);
            }
        } catch (const std::exception& e) {
            // A search that cannot read the messages answers no hits, as before.
            logLine(QStringLiteral("DbService.searchChatMessages - 搜索消息失败: ") + errorText(e));
        }
        Json results = Json::array();
        // Takes no more than the limit, even if the store returned a longer list, and leaves
        // results empty when it is not a list.
        if (found.is_array())
            for (size_t i = 0; i < found.size() && int(i) < limit; ++i) results.push_back(found[i]);
        // Reverses the kept page only; it does not fetch the oldest hits of the chat. With 30 hits
        // and a limit of 20, newest gives hits 30 down to 11 and oldest gives 11 up to 30. Any
        // other order text leaves the page as read.
        if (order == QLatin1String("oldest")) std::reverse(results.begin(), results.end());
        const size_t kept = results.size();
        co_return success(Json{{"results", std::move(results)},
                               {"total_found", kept},
                               {"total_matches", std::max<qint64>(matches, qint64(kept))},
                               {"keyword", toStd(keyword)},
                               {"chat_id", toStd(chatId)},
                               {"order", toStd(order)}});
    } catch (const std::exception& e) {
        co_return failure(pickText("查询失败: ", "Query failed: "), e);
    }
}

// Asks the photo service for images and answers twice over: as structured entries and as a
// readable message. Exceptions from the fetch, from the parsing or thrown below all end in the one
// catch.
QCoro::Task<Json> searchPhotos(std::shared_ptr<ToolService::Impl> impl, QString accessKey, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString query = args.requiredText("query");
        const int count = positiveOr(args.integer("count"), 3);
        if (query.trimmed().isEmpty())
            co_return failure(pickText("搜索关键词不能为空", "Search keywords cannot be empty"));
        OutsideFetcher::Request request;
        QUrl url = impl->imageSearchEndpoint;
        // Appended to the endpoint's own path, so a base path is kept: "/api" becomes
        // "/api/search/photos".
        url.setPath(url.path() + QStringLiteral("/search/photos"));
        // The count is filled in before the query because encoded text contains percent signs: "a
        // b" is "a%20b", and a later arg would take %20 for a place marker. Encoding also keeps
        // "a&b" one parameter, and StrictMode makes QUrl take the string as already encoded.
        url.setQuery(QStringLiteral("page=1&per_page=%1&lang=zh-Hans&query=%2")
                         .arg(count)
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(query))),
                     QUrl::StrictMode);
        request.url = url;
        // The key travels in a header, never in the address: no error text or log line can carry it.
        request.headers << qMakePair(QByteArray("Authorization"), "Client-ID " + accessKey.toUtf8())
                        << qMakePair(QByteArray("Accept-Version"), QByteArray("v1"));
        request.trustedOrigins << impl->imageSearchEndpoint;
        auto fetching = impl->fetcher.fetch(request);
        const OutsideFetcher::Response response = co_await std::move(fetching);
        // Throws so that the message gets the same "Image search failed" prefix as a network
        // error. The next test is reached only by answers that ok() accepts but whose status is
        // not 200.
        if (!response.ok()) throw OutsideFetchError(QStringLiteral("HTTP %1").arg(response.status).toStdString());
        if (response.status != 200)
            co_return failure(pickText("Unsplash API请求失败：HTTP ", "Unsplash API request failed: HTTP ") +
                              QString::number(response.status));
        const auto body = parseJson(response.body);
        if (!body || !body->is_object()) throw OutsideFetchError("the answer is not JSON");
        // A body without "results" is handled like one with an empty list.
        const Json results = body->value("results", Json::array());
        const Json total = body->value("total", Json(0));
        // Finding nothing is a success with an empty image list, so the model can tell it from a
        // search that failed.
        if (!results.is_array() || results.empty()) {
            const QString quoted = QLatin1Char('"') + query + QLatin1Char('"');
            co_return success(
                Json{{"message", toStd(pickText(QStringLiteral("未找到与") + quoted + QStringLiteral("相关的图片"),
                                                QStringLiteral("No images found for ") + quoted))},
                     {"images", Json::array()},
                     {"total", 0},
                     {"query", toStd(query)}});
        }
        Json images = Json::array();
        QStringList blocks;
        // Bounded by count as well, so the answer stays within what was asked even if the service
        // sends more.
        for (size_t i = 0; i < results.size() && int(i) < count; ++i) {
            const Json& r = results[i];
            // Missing groups become empty objects, so the lookups below give null for their fields
            // instead of failing on a missing parent.
            const Json urls = r.value("urls", Json::object());
            const Json user = r.value("user", Json::object());
            const Json links = r.value("links", Json::object());
            QString description = jsonText(r, "description");
            // The entry's description may stay empty when both fields are; only the readable block
            // replaces it with the untitled text.
            if (description.isEmpty()) description = jsonText(r, "alt_description");
            Json image{{"id", r.value("id", Json())},
                       {"url", urls.value("regular", Json())},
                       {"thumb_url", urls.value("thumb", Json())},
                       {"description", toStd(description)},
                       {"author", user.value("name", Json())},
                       {"author_url", user.value("links", Json::object()).value("html", Json())},
                       {"download_url", links.value("download_location", Json())}};
            blocks << QStringLiteral("- ") +
                          (description.isEmpty() ? pickText("无标题图片", "Untitled Image") : description) +
                          QStringLiteral("\n  ") + pickText("图片链接", "Image URL") + QStringLiteral(": ") +
                          jsonText(urls, "regular") + QStringLiteral("\n  ") + pickText("作者", "Author") +
                          QStringLiteral(": ") + jsonText(user, "name");
            images.push_back(std::move(image));
        }
        // Counted and turned into text before images is moved into the answer. It is the number
        // shown, while totalText is the number the service reports for the whole search.
        const QString n = QString::number(images.size());
        const QString totalText = jsonAsText(total);
        const QString summary = blocks.join(QStringLiteral("\n\n"));
        // Both sentences are built and pickText takes one, as the word order differs. For 3 of 120
        // cat pictures the English one begins "Found 3 images (total 120) - Search: cat", followed
        // by the blocks.
        const QString message =
            pickText(QStringLiteral("找到") + n + QStringLiteral("张图片（共") + totalText +
                         QStringLiteral("张）- 搜索关键词：") + query + QStringLiteral("\n\n") + summary,
                     QStringLiteral("Found ") + n + QStringLiteral(" images (total ") + totalText +
                         QStringLiteral(") - Search: ") + query + QStringLiteral("\n\n") + summary);
        co_return success(Json{
            {"message", toStd(message)}, {"images", std::move(images)}, {"total", total}, {"query", toStd(query)}});
    } catch (const std::exception& e) {
        co_return failure(pickText("图片搜索失败：", "Image search failed: "), e);
    }
}

}  // namespace

AgentTool ToolService::createFullTextSearchTool(QString chatId) const {
    using tools::property;
    // The default of 10 for limit and "all" for role_filter are applied in searchChatHistory when
    // the arguments are missing; the values here only inform the model and must agree with them.
    Json properties{{"query", property("string", pickText("完整的句子", "Full sentence"))},
                    {"limit", property("integer", pickText("返回结果的最大数量", "Maximum number of results to return"),
                                       Json{{"minimum", 1}, {"maximum", 50}, {"default", 10}})},
                    {"role_filter", property("string", pickText("按消息角色筛选结果", "Filter results by message role"),
                                             Json{{"enum", Json::array({"all", "user", "assistant", "system"})},
                                                  {"default", "all"}})}};
    return tools::makeTool(
        "search_chat_history",
        pickText("输入一个整句，然后在当前对话的历史记录中搜索相关内容",
                 "Enter a full sentence and search for related content in the current conversation history"),
        tools::objectSchema(std::move(properties), {QStringLiteral("query")}),
        [impl = m_impl, chatId](Json arguments) { return searchChatHistory(impl, chatId, std::move(arguments)); });
}

AgentTool ToolService::createDatabaseQueryTool(QString chatId) const {
    using tools::property;
    // As above, the defaults are matched by those in queryChatMessages: 20 for limit and "newest"
    // for order.
    Json properties{
        {"keyword", property("string", pickText("搜索关键词（使用 LIKE 查询）", "Search keyword (using LIKE query)"))},
        {"limit", property("integer", pickText("返回结果的最大数量", "Maximum number of results to return"),
                           Json{{"minimum", 1}, {"maximum", 100}, {"default", 20}})},
        {"order", property("string", pickText("结果排序方式", "Result sorting method"),
                           Json{{"enum", Json::array({"newest", "oldest"})}, {"default", "newest"}})}};
    return tools::makeTool(
        "query_chat_messages",
        pickText("通过关键词查询当前对话的历史消息记录", "Query the current conversation history by keyword"),
        tools::objectSchema(std::move(properties), {QStringLiteral("keyword")}),
        [impl = m_impl, chatId](Json arguments) { return queryChatMessages(impl, chatId, std::move(arguments)); });
}

AgentTool ToolService::createUnsplashSearchTool(QString accessKey) const {
    using tools::property;
    Json properties{
        {"query",
         property("string", pickText("搜索关键词，用于查找相关图片", "Search keywords to find related images"))},
        {"count", property("integer",
                           pickText("返回图片数量（1-10张，默认3张）", "Number of images to return (1-10, default 3)"),
                           Json{{"minimum", 1}, {"maximum", 10}, {"default", 3}})}};
    // The access key is copied into the handler and appears in neither the description nor the
    // schema, so the model is not shown it.
    return tools::makeTool(
        "search_unsplash_images", pickText("搜索Unsplash高质量图片", "Search high-quality images from Unsplash"),
        tools::objectSchema(std::move(properties), {QStringLiteral("query")}),
        [impl = m_impl, accessKey](Json arguments) { return searchPhotos(impl, accessKey, std::move(arguments)); });
}

}  // namespace vorel
