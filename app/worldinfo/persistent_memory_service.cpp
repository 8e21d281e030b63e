/*
 * Keeps chat messages in an FTS5 table and finds them again by words. Message text is filtered and
 * cut into words on a worker thread, and the words are stored beside the text; a query is filtered
 * and cut in a similar way, turned into a MATCH expression, and the rows found are scored in
 * memory. Database operations first wait for a one-time setup that loads the segmenter and creates
 * the table. Without a segmenter, adding, updating, searching and rebuilding are skipped with a
 * log line, while deleting and counting still run.
 */
#include "worldinfo/persistent_memory_service.h"

#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "prompt/content_filter.h"
#include "prompt/cot_details_filter.h"
#include "prompt/thinking_log.h"
#include "worldinfo/chinese_segmenter.h"
#include "worldinfo/db_service_index_db.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QHash>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace vorel {

namespace {

using namespace std::chrono_literals;

// UTF-16 units kept on each side of the found word.
constexpr int kSnippetRadius = 200;
// Longest content, in UTF-16 units, shown whole when no query word occurs in it.
constexpr int kSnippetWhole = 400;
// Wait after each rebuild batch, during which the event loop can serve other work.
constexpr auto kBatchPause = 10ms;

// The parameters must be bound in this column order. An FTS5 table has no unique key, so adding
// the same message twice leaves two rows, and a later update or delete touches both.
const char* const kInsertSql =
    "INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
    "VALUES (?, ?, ?, ?, ?, ?)";
// A batch of rows in one statement, from a JSON array of [chat_id, message_id, role, content,
// processed_content, timestamp]: FTS5 writes its pending terms out at the end of every statement,
// so a statement per row would build the index a row at a time.
const char* const kInsertBatchSql =
    "INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
    "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'), "
    "json_extract(value, '$[3]'), json_extract(value, '$[4]'), json_extract(value, '$[5]') FROM json_each(?)";

// Covers the basic CJK Unified Ideographs block only; kana, hangul and the extension blocks count
// as other characters.
bool isChinese(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// One line in the console and the same line in the thinking log.
void noteFailure(const char* zh, const char* en, const QString& error) {
    const QString line = pickText(zh, en) + error;
    logLine(QStringLiteral("PersistentMemoryService: ") + line);
    ThinkingLog::log(line);
}

// Makes an FTS5 string literal by doubling inner quotes: a"b becomes "a""b". Quoted this way,
// words such as OR or NOT and signs such as * are searched as text instead of being read as query
// syntax.
QString ftsString(QString text) {
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Ids the full-text engine splits into the same tokens every time: ASCII letters and digits with
// ASCII separators between them (UUIDs, decimal row ids). Anything else is matched by comparison.
bool hasPlainTokens(const QString& id) {
    // An id made of separators alone, such as "--", would give the full-text engine no token to
    // look up, so at least one letter or digit is required.
    bool alnum = false;
    for (QChar c : id) {
        if (c.unicode() >= 0x80 || c.unicode() < 0x20) return false;
        alnum = alnum || c.isLetterOrNumber();
    }
    return alnum;
}

// Local time without an offset, such as 2025-03-07T14:05:09.123. Timestamps are compared as text,
// so the fixed-width form sorts by time.
QString nowIso() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

// A WHERE clause over one chat's rows: found through the full-text index when the ids are plain
// tokens (so the cost follows the chat, not the table), then compared exactly. `messageId` narrows
// it to one message; `extraMatch` adds a MATCH condition on the other columns.
struct RowFilter {
    QString where;
    // Values in the order of the placeholders in `where`. A statement with placeholders before the
    // clause puts its values in front of these; one that adds conditions after it appends them.
    std::vector<Json> params;
};

// For chat "7" and message "42" the MATCH value is chat_id : "7" AND message_id : "42", followed
// by the exact comparisons with 7 and 42.
RowFilter chatRows(const QString& chatId, const std::optional<QString>& messageId, const QString& extraMatch = {}) {
    QStringList conditions;
    if (messageId && hasPlainTokens(*messageId)) conditions << QStringLiteral("message_id : ") + ftsString(*messageId);
    if (!extraMatch.isEmpty()) conditions << extraMatch;
    RowFilter filter;
    QString match = PersistentMemoryService::chatMatch(chatId, conditions.join(QStringLiteral(" AND ")));
    // chatMatch gives nothing for a chat id without plain tokens and drops the extra conditions
    // with it. The word condition is then used alone; with no word condition either, there is no
    // MATCH and the table is scanned.
    if (match.isEmpty()) match = extraMatch;
    if (!match.isEmpty()) {
        filter.where =
            QStringLiteral("rowid IN (SELECT rowid FROM fts_messages_v5 WHERE fts_messages_v5 MATCH ?) AND ");
        filter.params.push_back(toStd(match));
    }
    // The exact comparison is needed even after a MATCH, which compares tokens: "7" also finds a
    // chat id "7-1", and letter case is ignored.
    filter.where += QStringLiteral("chat_id = ?");
    filter.params.push_back(toStd(chatId));
    if (messageId) {
        filter.where += QStringLiteral(" AND message_id = ?");
        filter.params.push_back(toStd(*messageId));
    }
    return filter;
}

// Moves a cut so that it does not fall between the halves of a surrogate pair: a start moves back
// onto the pair, an end moves past it.
qsizetype startOnCharacter(const QString& s, qsizetype at) {
    // With a pair at units 199 and 200, a start at 200 moves to 199. Both halves are checked, so a
    // lone surrogate moves nothing.
    return at > 0 && at < s.size() && s.at(at).isLowSurrogate() && s.at(at - 1).isHighSurrogate() ? at - 1 : at;
}
qsizetype endOnCharacter(const QString& s, qsizetype at) {
    // With the same pair, an end at 200 moves to 201 and takes in the whole character.
    return at > 0 && at < s.size() && s.at(at - 1).isHighSurrogate() && s.at(at).isLowSurrogate() ? at + 1 : at;
}

// Scores and snippets the rows a MATCH found (newest first), then ranks them and keeps `limit`.
QList<Json> rankRows(const Json& rows, const QStringList& words, int limit) {
    QList<Json> ranked;
    if (!rows.is_array()) return ranked;
    for (const Json& row : rows) {
        // The words were stored joined by single spaces, so splitting there gives them back and
        // counts how often each occurs in this row.
        QHash<QString, int> counts;
        for (const QString& w : jsonText(row, "processed_content").split(QLatin1Char(' '))) ++counts[w];
        int matchCount = 0;
        int totalMatches = 0;
        for (const QString& word : words) {
            const int n = counts.value(word);
            if (n > 0) {
                ++matchCount;
                totalMatches += n;
            }
        }
        Json hit = row;
        // Different words weigh more than repeats: two words found 3 times and once score 2 * 10 +
        // 4 = 24, one word found 5 times scores 15. Twelve hits of one word equal two words found
        // once each, at 22.
        hit["relevance_score"] = double(matchCount * 10 + totalMatches);
        hit["match_count"] = matchCount;
        hit["total_matches"] = totalMatches;
        const QString content = jsonText(row, "content");
        try {
            hit["snippet"] = toStd(PersistentMemoryService::buildSnippet(content, words));
        } catch (const std::exception&) {
            // A snippet that cannot be built must not cost the whole search, so the row carries
            // its full text instead.
            hit["snippet"] = toStd(content);
        }
        ranked << std::move(hit);
    }
    // Equal scores put the later timestamp first, and rows that tie on both keep the order the
    // query returned them in.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Json& a, const Json& b) {
        const double sa = a["relevance_score"].get<double>();
        const double sb = b["relevance_score"].get<double>();
        if (sa != sb) return sa > sb;
        return jsonText(a, "timestamp") > jsonText(b, "timestamp");
    });
    // Cut only after ranking, since an old row may score best. A negative limit keeps all rows, 0
    // keeps none.
    if (limit >= 0 && ranked.size() > limit) ranked.resize(limit);
    return ranked;
}

}  // namespace

PersistentMemoryService::PersistentMemoryService(const DbService& dbService)
    : m_db(std::make_shared<DbServiceIndexDb>(dbService)) {}
// Takes any implementation of the database interface and shares its ownership, where the other
// constructor wraps a DbService.
PersistentMemoryService::PersistentMemoryService(std::shared_ptr<FullTextIndexDb> db) : m_db(std::move(db)) {}
PersistentMemoryService::~PersistentMemoryService() = default;

// Measures how much a query says: whitespace counts 0, a Chinese character 2, any other 1, so "你好"
// gives 4 and "cat" 3. Going through UCS-4 counts a surrogate pair as one character.
int PersistentMemoryService::effectiveLengthCount(const QString& text) {
    int count = 0;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c)) continue;
        count += isChinese(c) ? 2 : 1;
    }
    return count;
}

// Keeps a word with at least one Chinese character whatever its length, and any other word from
// three UTF-16 units up: "猫" and "cat" stay, "go" is dropped.
bool PersistentMemoryService::shouldIncludeWord(const QString& word) {
    const QString w = word.trimmed();
    if (w.isEmpty()) return false;
    for (char32_t c : w.toUcs4())
        if (isChinese(c)) return true;
    return w.size() >= 3;
}

// Centres on the first word of the query list that occurs in the content, which need not be the
// earliest in the text. A 2-unit word at 500 in a content of 1000 gives units 300 to 702; at 50
// the start is clamped and it gives 0 to 252. The search for the word is case-sensitive.
QString PersistentMemoryService::buildSnippet(const QString& content, const QStringList& queryWords) {
    QString piece;
    qsizetype at = -1;
    qsizetype wordLength = 0;
    for (const QString& word : queryWords) {
        if (word.isEmpty()) continue;
        at = content.indexOf(word);
        if (at >= 0) {
            wordLength = word.size();
            break;
        }
    }
    if (at >= 0) {
        const qsizetype start = startOnCharacter(content, std::max<qsizetype>(0, at - kSnippetRadius));
        const qsizetype end =
            endOnCharacter(content, std::min<qsizetype>(content.size(), at + wordLength + kSnippetRadius));
        piece = content.mid(start, end - start);
    } else if (content.size() <= kSnippetWhole) {
        piece = content;
    } else {
        piece = content.left(endOnCharacter(content, kSnippetWhole)) + QStringLiteral("...");
    }
    return QStringLiteral("\n...") + piece + QStringLiteral("...\n");
}

// An empty result means the chat cannot be looked up by tokens and the caller must compare the
// column itself. `extra` is joined as it stands, so it has to be valid MATCH syntax, with brackets
// around any OR because AND binds tighter.
QString PersistentMemoryService::chatMatch(const QString& chatId, const QString& extra) {
    if (!hasPlainTokens(chatId)) return {};
    QString match = QStringLiteral("chat_id : ") + ftsString(chatId);
    if (!extra.isEmpty()) match += QStringLiteral(" AND ") + extra;
    return match;
}

// One matching word is enough to find a row; how many matched is left to the ranking. An empty
// list gives an empty string, which is not a valid MATCH, so callers check for words first.
QString PersistentMemoryService::wordsMatch(const QStringList& words) {
    QStringList quoted;
    for (const QString& w : words) quoted << ftsString(w);
    return quoted.join(QStringLiteral(" OR "));
}

// Works only on its arguments, which lets it run on a worker thread. Without a segmenter, or when
// filtering or cutting throws, the trimmed original is returned; text with nothing left after
// filtering gives an empty string.
QString PersistentMemoryService::preprocessContent(const ChineseSegmenter* segmenter, const QString& content) {
    if (!segmenter) return content.trimmed();
    try {
        // Hidden reasoning goes before the tags do: once they are stripped its words would stay.
        const QString filtered = ContentFilter::filterForIndexing(filterCotDetails(content));
        if (filtered.trimmed().isEmpty()) return {};
        // The spaces give the full-text tokenizer the word boundaries that Chinese text lacks;
        // without them a run of characters would become one token.
        return segmenter->cut(filtered, ChineseSegmenter::Mode::Index).join(QLatin1Char(' '));
    } catch (const std::exception&) {
        return content.trimmed();
    }
}

// Uses the same filters as the index, so words that are filtered out of messages are not searched
// for either. An empty list means there is nothing to search, and a failure is reported the same
// way.
QStringList PersistentMemoryService::preprocessQuery(const ChineseSegmenter* segmenter, const QString& query) {
    // Raw text never reaches MATCH: with nothing left after filtering there is nothing to search.
    if (!segmenter) return {};
    try {
        const QString filtered = ContentFilter::filterForIndexing(filterCotDetails(query));
        if (filtered.trimmed().isEmpty()) return {};
        QStringList words;
        for (const QString& word : segmenter->cut(filtered, ChineseSegmenter::Mode::Search)) {
            const QString w = word.trimmed();
            if (!w.isEmpty() && shouldIncludeWord(w)) words << w;
        }
        return words;
    } catch (const std::exception&) {
        return {};
    }
}

// Called whenever an operation is skipped for want of a segmenter, so the line can appear many
// times.
void PersistentMemoryService::notePaused() const {
    const QString line =
        pickText("永久记忆已暂停：分词器不可用", "Persistent memory is paused: the word segmenter is unavailable");
    logLine(QStringLiteral("PersistentMemoryService: ") + line);
    ThinkingLog::log(line);
}

// The first caller does the setup; callers arriving while it runs wait on a shared future instead
// of starting a second one. Nothing here is locked, so the calls have to come from one thread.
QCoro::Task<void> PersistentMemoryService::initialize() {
    if (m_initialized) co_return;
    if (m_initializing) {
        // A local copy keeps the future's state valid for the whole wait.
        QFuture<void> running = *m_initializing;
        co_await awaitFuture(running);
        co_return;
    }
    QPromise<void> done;
    // Must be set before the work starts: runInitialize suspends, and a second call entering then
    // has to find the future.
    m_initializing = done.future();
    done.start();
    QCoro::Task<void> work = runInitialize();
    co_await std::move(work);
    // Set before the future finishes, so resumed waiters see the setup as done. It is set after a
    // logged failure too, and this object does not try the setup again.
    m_initialized = true;
    done.finish();
}

// The two parts fail separately. A segmenter that does not load leaves m_segmenter null, which the
// other methods read as paused, and the table is still set up for deleting and counting.
QCoro::Task<void> PersistentMemoryService::runInitialize() {
    try {
        QCoro::Task<std::shared_ptr<const ChineseSegmenter>> loading = ChineseSegmenter::shared();
        m_segmenter = co_await std::move(loading);
    } catch (const std::exception& e) {
        const QString line = pickText("永久记忆已暂停：分词器初始化失败: ",
                                      "Persistent memory is paused: setting up the word segmenter failed: ") +
                             QString::fromUtf8(e.what());
        logLine(QStringLiteral("PersistentMemoryService: ") + line);
        ThinkingLog::log(line);
    }
    try {
        // Looks first so that an existing table needs no write; IF NOT EXISTS still covers one
        // created between the two statements.
        QCoro::Task<Json> lookup = m_db->query(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='fts_messages_v5'"), {});
        const Json existing = co_await std::move(lookup);
        if (!existing.is_array() || existing.empty()) {
            // chat_id and message_id are ordinary indexed columns, which the column filters of
            // chatRows depend on. Marking them UNINDEXED would stop those lookups from finding
            // rows.
            QCoro::Task<int> create =
                m_db->execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS fts_messages_v5 USING fts5("
                                             "chat_id, message_id, role, content, processed_content, timestamp)"),
                              {});
            co_await std::move(create);
        }
    } catch (...) {
        noteFailure("永久记忆服务初始化失败: ", "Starting persistent memory failed: ",
                    errorText(std::current_exception()));
    }
}

QCoro::Task<void> PersistentMemoryService::ensureInitialized() {
    if (m_initialized) co_return;
    QCoro::Task<void> init = initialize();
    co_await std::move(init);
}

// No value means the index is paused and the caller must write nothing. An empty string is a real
// result: the message gets a row that is counted and can be updated, but has no words to be found
// by.
QCoro::Task<std::optional<QString>> PersistentMemoryService::indexTextWhenReady(QString content) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    if (!m_segmenter) {
        notePaused();
        co_return std::nullopt;
    }
    // The lambda owns the content and a share of the segmenter, so the worker thread never touches
    // this object.
    auto segment = [segmenter = m_segmenter, content] { return preprocessContent(segmenter.get(), content); };
    QFuture<QString> segmenting = QtConcurrent::run(std::move(segment));
    const QString processed = co_await awaitFuture(segmenting);
    co_return processed;
}

QCoro::Task<void> PersistentMemoryService::addMessageToIndex(QString chatId, QString messageId, QString role,
                                                             QString content, QString timestamp) {
    // The content is copied here because the unsegmented text is stored as well.
    QCoro::Task<std::optional<QString>> indexing = indexTextWhenReady(content);
    const std::optional<QString> processed = co_await std::move(indexing);
    if (!processed) co_return;
    try {
        // The content column goes only through filterCotDetails, while the processed text is also
        // stripped of tags and cut into words. Snippets are taken from the former, scores from the
        // latter.
        std::vector<Json> params{toStd(chatId),     toStd(messageId), toStd(role), toStd(filterCotDetails(content)),
                                 toStd(*processed), toStd(timestamp)};
        QCoro::Task<int> insert = m_db->execute(QString::fromLatin1(kInsertSql), std::move(params));
        co_await std::move(insert);
    } catch (...) {
        // The failure ends here, so the caller goes on although the message is not in the index.
        noteFailure("永久记忆添加失败: ", "Adding to persistent memory failed: ", errorText(std::current_exception()));
    }
}

// Replaces the two text columns and leaves role and timestamp alone. A message without a row
// changes nothing and is not added.
QCoro::Task<void> PersistentMemoryService::updateMessageInIndex(QString chatId, QString messageId, QString content) {
    QCoro::Task<std::optional<QString>> indexing = indexTextWhenReady(content);
    const std::optional<QString> processed = co_await std::move(indexing);
    if (!processed) co_return;
    try {
        const RowFilter filter = chatRows(chatId, messageId);
        const QString sql =
            QStringLiteral("UPDATE fts_messages_v5 SET content = ?, processed_content = ? WHERE ") + filter.where;
        // The two SET values come first because their placeholders precede those of the WHERE
        // clause.
        std::vector<Json> params{toStd(filterCotDetails(content)), toStd(*processed)};
        params.insert(params.end(), filter.params.begin(), filter.params.end());
        QCoro::Task<int> update = m_db->execute(sql, std::move(params));
        co_await std::move(update);
    } catch (...) {
        noteFailure("永久记忆更新失败: ", "Updating persistent memory failed: ", errorText(std::current_exception()));
    }
}

// Needs no segmenter. Unlike adding and updating, it lets a database error through to the caller.
QCoro::Task<void> PersistentMemoryService::deleteMessageFromIndex(QString chatId, QString messageId) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    RowFilter filter = chatRows(chatId, messageId);
    QCoro::Task<int> remove =
        m_db->execute(QStringLiteral("DELETE FROM fts_messages_v5 WHERE ") + filter.where, std::move(filter.params));
    co_await std::move(remove);
}

// An error is thrown to the caller, and the rebuild relies on that to stop before it inserts
// anything.
QCoro::Task<void> PersistentMemoryService::clearChatIndex(QString chatId) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    RowFilter filter = chatRows(chatId, std::nullopt);
    QCoro::Task<int> remove =
        m_db->execute(QStringLiteral("DELETE FROM fts_messages_v5 WHERE ") + filter.where, std::move(filter.params));
    co_await std::move(remove);
}

// Removes the messages after the given one and keeps that one: for "42", ids from 43 up go.
QCoro::Task<void> PersistentMemoryService::deleteChatIndexSince(QString chatId, QString messageId) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    bool ok = false;
    const qint64 since = messageId.toLongLong(&ok);
    // Checked before any statement runs, because a failed conversion yields 0 and the delete would
    // then take every positive id.
    if (!ok) throw std::invalid_argument("message id is not an integer: " + messageId.toStdString());
    RowFilter filter = chatRows(chatId, std::nullopt);
    // Bound as a number and compared with the cast id, since as text "100" would sort before "42".
    // Its placeholder is the last one in the statement.
    filter.params.push_back(since);
    QCoro::Task<int> remove = m_db->execute(QStringLiteral("DELETE FROM fts_messages_v5 WHERE ") + filter.where +
                                                QStringLiteral(" AND CAST(message_id AS INTEGER) > ?"),
                                            std::move(filter.params));
    co_await std::move(remove);
}

// A failure is logged and also gives 0, so the result alone does not tell an empty index from a
// failed count.
QCoro::Task<int> PersistentMemoryService::getChatIndexCount(QString chatId) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    try {
        RowFilter filter = chatRows(chatId, std::nullopt);
        const QString sql = QStringLiteral("SELECT COUNT(*) AS count FROM fts_messages_v5 WHERE ") + filter.where;
        std::vector<Json> params = std::move(filter.params);
        QCoro::Task<Json> counting = m_db->query(sql, std::move(params));
        const Json rows = co_await std::move(counting);
        // The key is checked before it is read, because indexing a const JSON object with an
        // absent key is not allowed.
        if (rows.is_array() && !rows.empty() && rows[0].contains("count") && rows[0]["count"].is_number_integer())
            co_return int(rows[0]["count"].get<long long>());
    } catch (...) {
        logLine(QStringLiteral("PersistentMemoryService: count failed: ") + errorText(std::current_exception()));
    }
    co_return 0;
}

QCoro::Task<QList<Json>> PersistentMemoryService::searchMessages(QString chatId, QString query, int limit) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    if (!m_segmenter) {
        notePaused();
        co_return QList<Json>();
    }
    try {
        const QStringList words = preprocessQuery(m_segmenter.get(), query);
        // Both tests are needed. "cat" is a valid word but its length of 3 is too short, while "a
        // b c d" has length 4 but leaves no word. "cats" and "你好", at 4, pass the length test.
        if (words.isEmpty() || effectiveLengthCount(query) <= 3) co_return QList<Json>();

        // For chat "7" and the words 猫粮 and 价格 this gives chat_id : "7" AND processed_content :
        // ("猫粮" OR "价格"). Without the brackets the chat and column conditions would bind to the
        // first word only.
        RowFilter filter = chatRows(chatId, std::nullopt,
                                    QStringLiteral("processed_content : (") + wordsMatch(words) + QLatin1Char(')'));
        // There is no LIMIT here, as rankRows has to score every match before it cuts the list.
        const QString sql =
            QStringLiteral(
                "SELECT chat_id, message_id, role, content, processed_content, timestamp FROM fts_messages_v5 WHERE ") +
            filter.where + QStringLiteral(" ORDER BY timestamp DESC");
        std::vector<Json> params = std::move(filter.params);
        QCoro::Task<Json> searching = m_db->query(sql, std::move(params));
        Json rows = co_await std::move(searching);

        // Scoring reads the full text of every match, so it runs on a worker thread with its own
        // rows and words.
        auto rank = [rows = std::move(rows), words, limit] { return rankRows(rows, words, limit); };
        QFuture<QList<Json>> ranking = QtConcurrent::run(std::move(rank));
        QList<Json> hits = co_await awaitFuture(ranking);
        co_return hits;
    } catch (...) {
        noteFailure("永久记忆搜索失败: ", "Searching persistent memory failed: ", errorText(std::current_exception()));
    }
    co_return QList<Json>();
}

// Drops the returned error text, so a failure shows only in the logs and the progress callback.
QCoro::Task<void> PersistentMemoryService::rebuildChatIndexWithProgress(QString chatId, QList<Json> messages,
                                                                        Progress progress) {
    QCoro::Task<QString> rebuilding = rebuildChatIndex(std::move(chatId), std::move(messages), std::move(progress));
    co_await std::move(rebuilding);
}

// Returns an empty string on success and otherwise the error text. The old rows go first and
// batches are written one by one, so after a failure the chat may hold only part of its messages.
QCoro::Task<QString> PersistentMemoryService::rebuildChatIndex(QString chatId, QList<Json> messages,
                                                               Progress progress) {
    QCoro::Task<void> init = ensureInitialized();
    co_await std::move(init);
    const int total = int(messages.size());
    // The reference stays valid across the awaits because the parameter lives in the coroutine's
    // frame. An empty callback is skipped.
    auto report = [&progress](int done, int all, const QString& text) {
        if (progress) progress(done, all, text);
    };
    if (!m_segmenter) {
        notePaused();
        report(0, total, QStringLiteral("分词器不可用，索引重建已暂停"));
        co_return pickText("分词器不可用", "the word segmenter is unavailable");
    }
    try {
        report(
            0, total,
            pickText("正在清空现有索引... %1 条消息", "Preparing to clean existing index... %1 messages").arg(total));
        // Has to finish before the first insert: inserts do not replace rows, so messages already
        // indexed would appear twice.
        QCoro::Task<void> clearing = clearChatIndex(chatId);
        co_await std::move(clearing);

        // Rounds up: with a batch size of 50, 120 messages would give (120 + 49) / 50 = 3 batches.
        // No messages give 0 batches, and the rebuild succeeds with an empty index.
        const int batches = (total + kRebuildBatchSize - 1) / kRebuildBatchSize;
        int done = 0;
        QString firstError;
        for (int b = 1; b <= batches; ++b) {
            report(done, total,
                   pickText("正在准备重建索引... %1/%2 条消息", "Preparing to rebuild index... %1/%2 messages")
                       .arg(b)
                       .arg(batches));
            // mid() stops at the end of the list, so the last batch may be shorter.
            const QList<Json> batch = messages.mid(qsizetype(b - 1) * kRebuildBatchSize, kRebuildBatchSize);
            auto prepare = [segmenter = m_segmenter, chatId, batch] {
                Json rows = Json::array();
                for (const Json& message : batch) {
                    const QString content = jsonText(message, "content");
                    // A message without a timestamp gets the time of the rebuild and so ranks as
                    // recent among equal scores.
                    const QString timestamp = jsonText(message, "timestamp", nowIso());
                    rows.push_back(Json::array({toStd(chatId), toStd(jsonText(message, "id")),
                                                toStd(jsonText(message, "role")), toStd(filterCotDetails(content)),
                                                toStd(preprocessContent(segmenter.get(), content)), toStd(timestamp)}));
                }
                // The whole batch is a single parameter of one statement, so a failing statement
                // adds none of its rows.
                return QList<FullTextStatement>{FullTextStatement{QString::fromLatin1(kInsertBatchSql), {rows}}};
            };
            QFuture<QList<FullTextStatement>> preparing = QtConcurrent::run(std::move(prepare));
            QList<FullTextStatement> statements = co_await awaitFuture(preparing);
            QCoro::Task<QStringList> inserting = m_db->executeEach(std::move(statements));
            const QStringList errors = co_await std::move(inserting);
            // An empty entry stands for a statement that succeeded. After a failed batch the loop
            // goes on, so the remaining messages are still indexed.
            for (const QString& error : errors)
                if (!error.isEmpty()) {
                    noteFailure("永久记忆添加失败: ", "Adding to persistent memory failed: ", error);
                    if (firstError.isEmpty()) firstError = error;
                }
            // Counts messages handled, including those of a failed batch, so progress reaches the
            // total either way.
            done += int(batch.size());
            QCoro::Task<void> pause = QCoro::sleepFor(kBatchPause);
            co_await std::move(pause);
        }
        // One failed batch makes the whole rebuild count as failed; the first error is returned
        // and the others are only logged.
        if (!firstError.isEmpty()) {
            report(done, total, pickText("重建索引失败", "Rebuilding the persistent memory index failed"));
            co_return firstError;
        }
        report(total, total, pickText("永久记忆索引重建完成", "The persistent memory index was rebuilt"));
        co_return QString();
    } catch (...) {
        // Reached when clearing, preparing or inserting throws. Progress falls back to 0, though
        // batches written before the error stay in the index.
        const QString failure = errorText(std::current_exception());
        const QString line = QStringLiteral("永久记忆索引重建失败: ") + failure;
        logLine(QStringLiteral("PersistentMemoryService: ") + line);
        ThinkingLog::log(line);
        report(0, total, pickText("重建索引失败", "Rebuilding the persistent memory index failed"));
        co_return failure;
    }
}

}  // namespace vorel
