#pragma once

// What the restore benchmarks share: a world of many chat-like messages (200 a chat) and its
// backup archive, made once and kept on a shelf for the runs that restore it.
#include "bench_support.h"
#include "chat_text.h"
#include "storage/backup/backup_creator.h"
#include "storage/stores/app_stores.h"
#include "storage/chat_services.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <string>

namespace vorel::bench {

enum class RestoreText { Chat, Repeated };

constexpr int kMessagesPerChat = 200;

inline QString restoredChat(int index) { return QStringLiteral("chat-%1").arg(index); }

// The world's chats, and messages of the given kind of text in one transaction: chat-like text in
// both languages of mixed length (most a few lines, some a few pages, a few long; chat_text.h), so
// an archive compresses about as a real one does (some 2 kB a message), or one repeated sentence.
inline void seedRestoreWorld(AppStores& stores, int messages, RestoreText text) {
    auto job = [messages, text](DbHandle& h) {
        h.run(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO chats (id, title, created_at, updated_at, data) "
            "SELECT 'chat-' || i, 'Chat ' || i, '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000', "
            "'{\"title\":\"Chat\"}' FROM n",
            {messages / kMessagesPerChat});
        if (text == RestoreText::Repeated) {
            h.run(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "SELECT 'chat-' || (i % ?), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
                "'Message ' || i || ': ' || replace(hex(zeroblob(5)), '00', 'the rain taps on the window while the "
                "fire crackles, and she smiles at the old story once more, asking what happened next, and he tells "
                "it again with a new ending each time (' || i || '). '), "
                "strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || i || ' seconds'), lower(hex(randomblob(16))), 0, 1 "
                "FROM n",
                {messages, messages / kMessagesPerChat});
            return;
        }
        ChatText words;
        for (int i = 0; i < messages; ++i) {
            // Most messages a few lines, some a few pages, a few long (a story, a pasted document).
            const int shape = words.between(0, 99);
            const int count = shape < 65 ? words.between(8, 200) : shape < 93 ? words.between(200, 1500)
                                                                               : words.between(2000, 10000);
            h.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 1)",
                {toStd(restoredChat(i % (messages / kMessagesPerChat))), i % 2 ? "assistant" : "user",
                 words.words(count), bench::timestampAt(i)});
        }
    };
    bench::await(stores.database().transaction(std::move(job)));
}

struct MadeArchive {
    QString path;
    double seconds = 0;  // how long the backup took to make
};

// A backup of a world seeded as above, copied to `target`; `password` empty: a plain archive.
// `beforeBackup` may add to the world first (pictures).
inline MadeArchive makeRestoreArchive(int messages, RestoreText text, const QString& password, const QString& target,
                                      const std::function<void(test::TestEnv&)>& beforeBackup = {}) {
    test::TestEnv source;
    seedRestoreWorld(source.stores(), messages, text);
    if (beforeBackup) beforeBackup(source);
    QElapsedTimer clock;
    clock.start();
    const QString made = bench::await(BackupCreator(source.chat().stores).createBackup(password));
    MadeArchive archive{target, double(clock.nsecsElapsed()) / 1e9};
    QFile::remove(target);
    if (!QFile::copy(made, target)) std::fprintf(stderr, "the archive was not made\n");
    return archive;
}

inline double secondsOf(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

}  // namespace vorel::bench
