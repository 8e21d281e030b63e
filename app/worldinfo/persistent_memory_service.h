#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "worldinfo/full_text_index_db.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChineseSegmenter;
class DbService;

// The full-text index of chat messages, table fts_messages_v5: per message its content without
// hidden reasoning (for showing) and its segmented words (for matching). A search turns the query
// into an OR of its quoted words, lets SQLite find the chat's rows, then scores, ranks and cuts
// them and adds a snippet around the first hit.
//
// A light object made by each user over the shared database; every operation first awaits a
// one-time initialize(). When the word segmenter cannot be set up the instance is paused: adds,
// updates, searches and rebuilds only write a thinking-log line, while count and the deletes still
// run. The next instance tries again.
class VOREL_EXPORT PersistentMemoryService final {
public:
    static constexpr const char* kTable = "fts_messages_v5";
    static constexpr int kRebuildBatchSize = 100;

    // (messages indexed so far, total, text for the user)
    using Progress = std::function<void(int processed, int total, const QString& text)>;

    // Over the application database (every instance shares its connection).
    explicit PersistentMemoryService(const DbService& dbService);
    // Over another database, for tests and tools.
    explicit PersistentMemoryService(std::shared_ptr<FullTextIndexDb> db);
    ~PersistentMemoryService();

    // Sets up the segmenter and creates the table when missing. Runs once per instance (later and
    // concurrent calls wait for the first); never throws.
    [[nodiscard]] QCoro::Task<void> initialize();

    // Failures are logged and noted in the thinking log, never thrown.
    [[nodiscard]] QCoro::Task<void> addMessageToIndex(QString chatId, QString messageId, QString role, QString content,
                                                      QString timestamp);
    // Changes the row of an indexed message; a message without a row stays without one.
    [[nodiscard]] QCoro::Task<void> updateMessageInIndex(QString chatId, QString messageId, QString content);
    // These three throw on a database failure.
    [[nodiscard]] QCoro::Task<void> deleteMessageFromIndex(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<void> clearChatIndex(QString chatId);
    // Removes the rows whose message id, read as an integer, is above `messageId` (which must be a
    // decimal integer, else std::invalid_argument).
    [[nodiscard]] QCoro::Task<void> deleteChatIndexSince(QString chatId, QString messageId);
    // 0 on failure.
    [[nodiscard]] QCoro::Task<int> getChatIndexCount(QString chatId);
    // Rows {chat_id, message_id, role, content, processed_content, timestamp, relevance_score,
    // match_count, total_matches, snippet}, best first, then newest; at most `limit`. Empty for a
    // query of effective length 3 or less, or with no usable word, and on failure.
    [[nodiscard]] QCoro::Task<QList<Json>> searchMessages(QString chatId, QString query, int limit);
    // Clears the chat's rows and indexes `messages` (maps with "id", "role", "content",
    // "timestamp") in batches of 100, each batch in one transaction, pausing 10 ms between
    // batches. Never throws: a failure is reported through `progress`.
    [[nodiscard]] QCoro::Task<void> rebuildChatIndexWithProgress(QString chatId, QList<Json> messages,
                                                                 Progress progress);
    // The same, answering why the rebuild did not complete (no word segmenter, the first failed
    // insert, an error), or an empty text when every message went into the index.
    [[nodiscard]] QCoro::Task<QString> rebuildChatIndex(QString chatId, QList<Json> messages, Progress progress);

    // Exposed for tests. Characters after removing white space, Chinese ones counted twice.
    [[nodiscard]] static int effectiveLengthCount(const QString& text);
    // A word with a Chinese character, or of at least 3 characters.
    [[nodiscard]] static bool shouldIncludeWord(const QString& word);
    // "\n..." + the content around the first query word found in it + "...\n".
    [[nodiscard]] static QString buildSnippet(const QString& content, const QStringList& queryWords);
    // The FTS5 MATCH text that selects one chat's rows, plus `extra` ANDed when given; empty when
    // the chat id has no token to match (then the exact comparison alone selects the rows).
    [[nodiscard]] static QString chatMatch(const QString& chatId, const QString& extra = {});
    // Each word as an FTS5 string, joined by OR.
    [[nodiscard]] static QString wordsMatch(const QStringList& words);

private:
    [[nodiscard]] QCoro::Task<void> ensureInitialized();
    [[nodiscard]] QCoro::Task<void> runInitialize();
    void notePaused() const;
    // Initialises, then the index text of `content` made off the UI thread; nullopt (noted in the
    // thinking log) while paused.
    [[nodiscard]] QCoro::Task<std::optional<QString>> indexTextWhenReady(QString content);
    // The index text of a content (run off the UI thread).
    [[nodiscard]] static QString preprocessContent(const ChineseSegmenter* segmenter, const QString& content);
    // The query's words that can match; empty when none.
    [[nodiscard]] static QStringList preprocessQuery(const ChineseSegmenter* segmenter, const QString& query);

    std::shared_ptr<FullTextIndexDb> m_db;
    bool m_initialized = false;
    std::optional<QFuture<void>> m_initializing;
    std::shared_ptr<const ChineseSegmenter> m_segmenter;
};

}  // namespace vorel
