#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "worldinfo/memory_item.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace vorel {

// Long-term memories of each chat, one file "memories/<chatId>.json" under the documents folder: a
// compact JSON array of {"content", "enabled", "order"}. An older file of plain strings is converted
// when first read. Stateless: every user makes its own.
//
// Every file step runs on one worker thread in the order the calls were made, each read-change-write
// as one step, so an extraction finishing while the memory page edits cannot lose either change.
// Files are replaced atomically. A file that cannot be read counts as holding no memories and is
// moved aside ("<chatId>.json.unreadable-<time>") before anything is written over it.
//
// Operations never throw: a failure is logged and the neutral result returned. A chat id that is
// not a safe single file name is refused the same way.
class VOREL_EXPORT MemoryService final {
public:
    static constexpr int kDefaultMaxMemories = 1000;

    MemoryService() = default;

    // Ascending `order`.
    [[nodiscard]] QCoro::Task<QList<MemoryItem>> getMemoryItems(QString chatId) const;
    [[nodiscard]] QCoro::Task<QStringList> getMemories(QString chatId) const;
    [[nodiscard]] QCoro::Task<QStringList> getEnabledMemories(QString chatId) const;

    // Appends one enabled memory per line, numbered after the highest existing order, with the time
    // suffix when `addTime`; then drops the lowest-ordered memories beyond `maxMemories`. Answers
    // {"update": true} when a line (before its suffix) equals an existing memory.
    [[nodiscard]] QCoro::Task<Json> saveMemory(QString chatId, QStringList lines, bool addTime,
                                               int maxMemories = kDefaultMaxMemories) const;
    // The first memory with that text; nothing is written when none has it.
    [[nodiscard]] QCoro::Task<void> updateMemory(QString chatId, QString oldContent, QString newContent) const;
    [[nodiscard]] QCoro::Task<void> updateMemoryEnabled(QString chatId, QString content, bool enabled) const;
    // The i-th text's first memory gets order i; memories not named are dropped. Nothing is written
    // when a text names no memory.
    [[nodiscard]] QCoro::Task<void> updateMemoryOrder(QString chatId, QStringList contents) const;
    // Removes every memory with that text.
    [[nodiscard]] QCoro::Task<void> deleteMemory(QString chatId, QString content) const;
    [[nodiscard]] QCoro::Task<void> clearMemories(QString chatId) const;

    // " ( 记录于现实世界时间：2025年03月07日14点)" / " ( Recorded at real world time: 2025/03/07 14:05)".
    [[nodiscard]] static QString timeSuffix(const QDateTime& now);
    // One path component: not empty, not "." or "..", no separator or control character.
    [[nodiscard]] static bool isSafeChatId(const QString& chatId);
};

}  // namespace vorel
