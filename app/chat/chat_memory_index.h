#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace vorel {

class MessageManagerRegistry;
class KnowledgeBookStore;

// The memory actions a chat's settings run at once: counting, rebuilding and clearing the chat's
// persistent-memory index through its shared message manager, and making the knowledge book a
// chat's memories are appended to. Failures are thrown to the caller, which tells the user.
class VOREL_EXPORT ChatMemoryIndex final {
public:
    ChatMemoryIndex() = delete;

    // The number of the chat's messages in the index.
    [[nodiscard]] static QCoro::Task<qint64> indexCount(MessageManagerRegistry& messages, QString chatId);
    // Rebuilds the chat's index, also while the saved setting is off; `line` receives each new
    // progress text. The manager's indexing flag is as before afterwards. Throws when the rebuild
    // did not complete.
    [[nodiscard]] static QCoro::Task<void> rebuild(MessageManagerRegistry& messages, QString chatId,
                                                   std::function<void(const QString& line)> line);
    // Empties the chat's index (never its messages); the indexing flag is as before afterwards.
    [[nodiscard]] static QCoro::Task<void> clear(MessageManagerRegistry& messages, QString chatId);
    // Creates the book named after the chat title (an existing one stays as it is), adds it to the
    // selected books once, and answers its file name.
    [[nodiscard]] static QCoro::Task<QString> createMemoryBook(KnowledgeBookStore& books, QString chatTitle);

    [[nodiscard]] static QString preparingLine(qint64 count);
    [[nodiscard]] static QString progressLine(int done, int total);
};

}  // namespace vorel
