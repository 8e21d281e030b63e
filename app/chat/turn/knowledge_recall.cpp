/*
 * Turns the message to answer into a system entry holding matching passages from the knowledge
 * books. Settings are first read from the chat record into the shared page state; book reads and
 * the query's embedding can then be started ahead of the search. The search settles the book list,
 * builds and embeds the query, scans the books on worker threads, then sorts, dedupes and cuts the
 * pooled results. The settings must be loaded before anything else, since without an embedding
 * service the early steps do nothing and the search ends with a log line.
 */
#include "chat/turn/knowledge_recall.h"

#include "ai/api_config.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/turn_event_progress.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/global_localization_service.h"
#include "core/text_preview.h"
#include "prompt/prompt_templates.h"
#include "prompt/thinking_log.h"
#include "storage/storage_error.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/vector_book_cache.h"
#include "worldinfo/vectorization_service.h"

#include <QCoro/QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace vorel {

namespace {

// Counted in QString units. prefetchQuery and search must cut with the same limit, or a long query
// would differ between them and the prefetched embedding would go unused.
constexpr qsizetype kMaxQueryLength = 4000;
constexpr qsizetype kQueryPreviewLength = 30;
constexpr qsizetype kResultPreviewLength = 50;
constexpr int kPreviewedResults = 3;
constexpr double kDefaultThreshold = 0.5;
constexpr int kDefaultRecallCount = 5;

// A missing or non-numeric score counts as 0.0, so such a result sorts behind the positive ones
// and passes the final cut only when the threshold is 0 or lower.
double similarityOf(const Json& result) {
    const auto it = result.find("similarity");
    return it != result.end() && it->is_number() ? it->get<double>() : 0.0;
}

// What one book's search produced on its worker thread.
struct BookSearch {
    QList<Json> results;
    // Text of the exception that ended the scan; empty is read as success.
    QString error;
};

// One book on its way through the search: read on the UI thread, scanned on a worker.
struct BookRun {
    QString name;
    // Null when the read failed, with the reason in readError. The shared pointer keeps the book
    // alive while a worker scans it.
    std::shared_ptr<const VectorBook> book;
    QString readError;
    // Started only for a book that was read, so check book before awaiting it.
    QFuture<BookSearch> search;
};

}  // namespace

// Without a role object everything falls back to the defaults and the service is dropped. With a
// role but no embedding model, the books and limits are still stored and only the service is
// missing, which is what search checks for.
void KnowledgeRecall::initializeKnowledgeSettings() {
    const Json& record = m_state.chatRecord;
    const auto roleIt = record.is_object() ? record.find("role") : record.end();
    if (!record.is_object() || roleIt == record.end() || !roleIt->is_object()) {
        m_state.knowledgeBookNames.clear();
        m_state.similarityThreshold = kDefaultThreshold;
        m_state.maxRecallCount = kDefaultRecallCount;
        m_state.vectorizationService.reset();
        return;
    }
    const Json& role = *roleIt;

    QStringList books;
    // Empty parts are dropped and the rest trimmed: "a, b,,c" gives a, b and c.
    for (const QString& part : jsonText(role, "enabled_knowledge_books").split(QLatin1Char(','), Qt::SkipEmptyParts))
        books << part.trimmed();
    m_state.knowledgeBookNames = books;

    bool ok = false;
    // Text that doesn't parse as a number, empty text included, selects the default; a parsed
    // value is taken as it is, with no range check.
    const double threshold = jsonText(role, "similarity_threshold").trimmed().toDouble(&ok);
    m_state.similarityThreshold = ok ? threshold : kDefaultThreshold;
    const int count = jsonText(role, "max_recall_count").trimmed().toInt(&ok);
    m_state.maxRecallCount = ok ? count : kDefaultRecallCount;

    Json api = m_state.api();
    if (!api.is_object()) api = Json::object();
    const QString model = jsonText(api, "embeddingModel");
    if (model.isEmpty()) {
        m_state.vectorizationService.reset();
        return;
    }
    const QString embeddingUrl = jsonText(api, "embeddingApiUrl");
    // The embedding address wins, then the general API address; with neither, the service is given
    // no address at all.
    std::optional<QString> baseUrl;
    if (!embeddingUrl.isEmpty())
        baseUrl = embeddingUrl;
    else if (api.contains("apiBaseUrl") && !api["apiBaseUrl"].is_null())
        baseUrl = jsonText(api, "apiBaseUrl");
    // Each call makes a new service object. embed compares services by pointer, so a query
    // prefetched through the previous one no longer matches.
    m_state.vectorizationService = std::make_shared<VectorizationService>(
        ApiConfig::purposeKey(api, "embeddingApiUrl", "embeddingApiKey"), baseUrl, model);
}

// Warms up what search will need without making the caller wait. Nothing is returned or reported;
// search asks for the same books again itself.
void KnowledgeRecall::prepareBooks() {
    if (!m_state.vectorizationService || m_state.knowledgeBookNames.isEmpty() || !m_state.stores) return;
    m_state.vectorizationService->prepareNetwork();
    // The lambda captures nothing because the lambda object is gone once this function returns,
    // while the coroutine may still be suspended. Its parameters live in the coroutine frame, so
    // the stores and names last as long as the reads.
    auto reading = [](std::shared_ptr<AppStores> stores, QStringList names) -> QCoro::Task<void> {
        // A QCoro task starts running when created, so collecting all of them before the first
        // co_await lets the reads overlap; awaiting inside the first loop would run them one after
        // another.
        std::vector<QCoro::Task<std::shared_ptr<const VectorBook>>> reads;
        for (const QString& name : names) reads.push_back(stores->knowledgeBooks().readVectorBook(name));
        for (auto& read : reads) {
            // A failed read is dropped here so the remaining ones are still awaited; search logs
            // the failure if its own read fails too.
            try {
                co_await std::move(read);
            } catch (const std::exception&) {
            }
        }
    };
    fireAndForget(reading(m_state.stores, m_state.knowledgeBookNames));
}

// Only an integer value counts; a missing one or a number stored as text gives 0, meaning that the
// query is the current message alone.
qint64 KnowledgeRecall::recentHistoryCount() const {
    const Json* recent = jsonMember(m_state.chatRecord, "recent_history_count");
    return recent && recent->is_number_integer() ? recent->get<qint64>() : 0;
}

// Starts embedding the text before search runs. It is skipped when earlier messages will be put in
// front, because the final query is not known yet. A newer call replaces the pending query.
void KnowledgeRecall::prefetchQuery(const QString& text) {
    const std::shared_ptr<VectorizationService> service = m_state.vectorizationService;
    if (!service || m_state.knowledgeBookNames.isEmpty() || recentHistoryCount() > 0 || text.isEmpty()) return;
    const QString query = text.size() > kMaxQueryLength ? text.right(kMaxQueryLength) : text;
    // The service rides in the request's frame: a session closed meanwhile leaves it to finish.
    auto request = [](std::shared_ptr<VectorizationService> held, QString q) -> QCoro::Task<std::vector<EmbeddingVector>> {
        auto asking = held->getEmbeddings(QStringList{q});
        co_return co_await std::move(asking);
    };
    m_pendingQuery.emplace(PendingQuery{query, service, request(service, query)});
}

// Uses the prefetched embedding only if both the text and the service are the same, and otherwise
// sends a new request. An exception from either passes through to recall.
QCoro::Task<std::vector<EmbeddingVector>> KnowledgeRecall::embed(std::shared_ptr<VectorizationService> service,
                                                                 QString query) {
    if (m_pendingQuery && m_pendingQuery->query == query && m_pendingQuery->service == service) {
        // The task is moved out and the slot cleared before waiting, so a prefetchQuery call made
        // during the suspension can store its own entry without this one erasing it.
        auto pending = std::move(m_pendingQuery->embedding);
        m_pendingQuery.reset();
        co_return co_await std::move(pending);
    }
    // Another query (an earlier one not taken, or this one with earlier messages in front).
    m_pendingQuery.reset();
    auto asking = service->getEmbeddings(QStringList{query});
    co_return co_await std::move(asking);
}

// Builds a comparison key, not text for the prompt: "- A\r\n\r\n  B " becomes "A\nB", so passages
// differing only in line ends, outer spaces, blank lines or one leading bullet count as equal.
QString KnowledgeRecall::canonicalizeKbContent(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s = s.trimmed();
    if (s.startsWith(QStringLiteral("- ")) || s.startsWith(QStringLiteral("• "))) s = s.mid(2).trimmed();
    QStringList lines;
    for (const QString& line : s.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) lines << t;
    }
    return lines.join(QLatin1Char('\n'));
}

// Expects results sorted best first: the first of several equal passages is kept, hence the one
// with the highest score. Results with blank content are dropped as well.
QList<Json> KnowledgeRecall::dedupeSortedKbResults(const QList<Json>& pool) {
    QList<Json> kept;
    QSet<QString> seen;
    for (const Json& result : pool) {
        const QString key = canonicalizeKbContent(jsonText(result, "content"));
        if (key.isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        kept << result;
    }
    return kept;
}

// Turns an exception from search into a log line and nullopt, so a failed recall costs the request
// its knowledge entry and nothing more.
QCoro::Task<std::optional<Json>> KnowledgeRecall::recall(Json messages, Json current) {
    const auto l10n = T::current();
    try {
        auto work = search(std::move(messages), std::move(current));
        co_return co_await std::move(work);
    } catch (const std::exception& e) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByError(errorText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> KnowledgeRecall::search(Json messages, Json current) {
    const auto l10n = T::current();
    // A reference of its own keeps the stores alive across the suspensions below, even if the
    // state lets go of them.
    const auto stores = m_state.stores;

    // 1-2: the role's books, the active event's book when it is globally selected, existing ones only.
    QStringList books = m_state.knowledgeBookNames;
    try {
        const auto event = m_engine.events().getActiveEvent();
        const QString eventBook = event ? jsonString(*event, "knowledgeBook") : QString();
        // A book the role already has must not be added again, or it would be scanned twice and
        // lower the share of every book.
        if (!eventBook.trimmed().isEmpty() && !books.contains(eventBook)) {
            auto selectedTask = stores->knowledgeBooks().getSelectedKnowledgeBooks();
            const QStringList selected = co_await std::move(selectedTask);
            if (selected.contains(eventBook)) books << eventBook;
        }
    } catch (const std::exception&) {
    }
    // If the listing fails, the list stays unfiltered, and a book that can't be read is skipped
    // later with its own log line.
    try {
        auto listing = stores->knowledgeBooks().getKnowledgeBooks();
        const QStringList existing = co_await std::move(listing);
        QStringList kept;
        for (const QString& name : books)
            if (existing.contains(name)) kept << name;
        books = kept;
    } catch (const std::exception&) {
    }

    // 3
    if (books.isEmpty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByNoKnowledgeBooks());
        co_return std::nullopt;
    }
    const std::shared_ptr<VectorizationService> service = m_state.vectorizationService;
    if (!service) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByVectorizationService());
        co_return std::nullopt;
    }
    ThinkingLog::log(l10n->startKnowledgeBaseSearch());

    // 5-7: the query, with the newest non-blank earlier messages in front when the chat asks so.
    QStringList texts{jsonString(current, "content")};
    const qint64 recent = recentHistoryCount();
    if (recent > 0 && messages.is_array() && messages.size() > 1) {
        qint64 added = 0;
        // Starts at the second to last entry because the last is the message to answer, already in
        // texts. With recent = 2 and messages A, blank, B, C, the query becomes A, B, C: the blank
        // one uses up no count.
        for (qsizetype i = qsizetype(messages.size()) - 2; i >= 0 && added < recent; --i) {
            const QString text = jsonString(messages[size_t(i)], "content");
            if (text.trimmed().isEmpty()) continue;
            texts.prepend(text);
            ++added;
        }
    }
    QString query = texts.join(QLatin1Char('\n'));
    // Cutting from the front loses the oldest text first and keeps the end of the message to
    // answer.
    if (query.size() > kMaxQueryLength) query = query.right(kMaxQueryLength);
    ThinkingLog::log(l10n->knowledgeBaseQueryTextFunc(previewText(query, kQueryPreviewLength)));
    if (query.isEmpty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByUserMessageEmpty());
        co_return std::nullopt;
    }

    // 8
    auto embedding = embed(service, query);
    const std::vector<EmbeddingVector> vectors = co_await std::move(embedding);
    if (vectors.empty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchFailedByVectorizationService());
        co_return std::nullopt;
    }
    ThinkingLog::log(l10n->knowledgeBaseSearchStartSuccess());
    const EmbeddingVector queryVector = vectors.front();

    // 9: every book is read (decoded once, then served from memory; the decodes of books not yet
    // read run side by side) and scanned on a worker thread; the scans run side by side too and
    // their lines are written in book order.
    const int topK = m_state.maxRecallCount / int(books.size()) + 1;
    const double threshold = m_state.similarityThreshold;
    std::vector<BookRun> runs;
    runs.reserve(size_t(books.size()));
    std::vector<QCoro::Task<std::shared_ptr<const VectorBook>>> reads;
    reads.reserve(size_t(books.size()));
    for (const QString& name : books) reads.push_back(stores->knowledgeBooks().readVectorBook(name));
    for (qsizetype i = 0; i < books.size(); ++i) {
        BookRun run;
        run.name = books[i];
        try {
            run.book = co_await std::move(reads[size_t(i)]);
        } catch (const std::exception& e) {
            run.readError = errorText(e);
        }
        runs.push_back(std::move(run));
    }
    for (BookRun& run : runs) {
        if (!run.book) continue;
        // The worker gets copies and a shared book pointer, so it touches neither the page state
        // nor the runs vector.
        run.search = QtConcurrent::run([book = run.book, queryVector, topK, threshold] {
            BookSearch out;
            // Failure travels back as text so that the loop below can log it and skip just this
            // book.
            try {
                out.results = VectorizationService::searchSimilarContent(*book, queryVector, topK, threshold);
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            }
            return out;
        });
    }
    QList<Json> pool;
    for (BookRun& run : runs) {
        if (!run.book) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedFunc(run.name, run.readError));
            continue;
        }
        ThinkingLog::log(l10n->knowledgeBaseReadSuccessFunc(run.name, int(run.book->size())));
        const BookSearch found = co_await run.search;
        if (!found.error.isEmpty()) {
            ThinkingLog::log(l10n->knowledgeBaseSearchFailedFunc(run.name, found.error));
            continue;
        }
        pool << found.results;
        ThinkingLog::log(l10n->knowledgeBaseSearchResultsFunc(run.name, int(found.results.size()), threshold));
    }

    // 10-13
    if (pool.isEmpty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchResultsNotFound());
        co_return std::nullopt;
    }
    // Sorting has to come before the dedupe, which keeps the first copy. The stable sort leaves
    // equal scores in book order.
    std::stable_sort(pool.begin(), pool.end(),
                     [](const Json& a, const Json& b) { return similarityOf(a) > similarityOf(b); });
    const QList<Json> results = dedupeSortedKbResults(pool);
    if (results.size() != pool.size())
        ThinkingLog::log(QStringLiteral("知识库结果去重: %1 -> %2").arg(pool.size()).arg(results.size()));
    for (int i = 0; i < kPreviewedResults && i < results.size(); ++i) {
        const QString content = jsonText(results[i], "content");
        const QString preview = previewText(content, kResultPreviewLength);
        ThinkingLog::log(l10n->knowledgeBaseSearchResultsRowFunc(i + 1, preview, similarityOf(results[i])));
    }

    // 14-16
    const double minimum = m_state.similarityThreshold;
    const int maxCount = m_state.maxRecallCount;
    QList<Json> chosen;
    for (const Json& r : results) {
        // The limit applies after the dedupe, so repeated passages take no places. A limit of 0 or
        // less chooses nothing and ends in the not-found exit.
        if (chosen.size() >= maxCount) break;
        if (similarityOf(r) >= minimum) chosen << r;
    }
    if (chosen.isEmpty()) {
        ThinkingLog::log(l10n->knowledgeBaseSearchResultsNotFoundFunc(minimum));
        if (!results.isEmpty())
            ThinkingLog::log(l10n->knowledgeBaseSearchResultsTopResultFunc(similarityOf(results.front())));
        co_return std::nullopt;
    }
    ThinkingLog::log(l10n->knowledgeBaseSearchResultsFiltedFunc(int(chosen.size()), maxCount));
    QStringList segments;
    for (const Json& r : chosen) {
        const QString text = jsonText(r, "content").trimmed();
        if (!text.isEmpty()) segments << QStringLiteral("- ") + text;
    }
    const QString knowledge = segments.join(QStringLiteral("\n\n"));
    // Set only once something was chosen; the earlier exits leave the previous text in place.
    m_state.lastKnowledgeBaseContent = knowledge;
    const QString tpl = PromptTemplates::withOverride(PromptKey::knowledgeBasePrompt,
                                                      PromptTemplates::overridesFromJson(stores->prompts().getCustomPrompts()));
    Json k = Json::object();
    k["role"] = "system";
    k["content"] = toStd(PromptTemplates::eval(tpl, TextMap{{QStringLiteral("knowledge_content"), knowledge}}));
    co_return k;
}

}  // namespace vorel
