/*
 * Runs a chat's memory actions as coroutines, each awaiting work done by the chat's message
 * manager, looked up by id, or by the knowledge book store. Rebuilding and clearing hold a scope
 * object across their awaits that forces the manager's indexing flag on and puts it back on the
 * way out, while counting leaves the flag alone. Errors are not caught here, so they leave through
 * the awaited task.
 */
#include "chat/chat_memory_index.h"

#include "chat/chat_management_model.h"
#include "core/l10n.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/knowledge_book_store.h"

#include <memory>

namespace vorel {

namespace {

// Turns indexing on for one action and puts the flag back however the action ends.
class IndexingForAction {
public:
    // The flag is read through the member, because the parameter is already moved from by then;
    // this relies on m_manager being declared before m_was.
    explicit IndexingForAction(std::shared_ptr<MessageManager> manager)
        : m_manager(std::move(manager)), m_was(m_manager->persistentMemoryEnabled()) {
        m_manager->setPersistentMemoryEnabled(true);
    }
    ~IndexingForAction() { m_manager->restorePersistentMemoryEnabled(m_was); }
    // A copy would restore the flag as soon as it died, while the action was still running.
    IndexingForAction(const IndexingForAction&) = delete;
    IndexingForAction& operator=(const IndexingForAction&) = delete;
    MessageManager& manager() { return *m_manager; }

private:
    std::shared_ptr<MessageManager> m_manager;
    bool m_was;
};

}  // namespace

QString ChatMemoryIndex::preparingLine(qint64 count) {
    return pickText(QStringLiteral("正在准备重建索引... %1 条消息"),
                    QStringLiteral("Preparing to rebuild index... %1 messages"))
        .arg(count);
}

QString ChatMemoryIndex::progressLine(int done, int total) {
    return pickText(QStringLiteral("正在准备重建索引... %1/%2 条消息"),
                    QStringLiteral("Preparing to rebuild index... %1/%2 messages"))
        .arg(done)
        .arg(total);
}

QCoro::Task<qint64> ChatMemoryIndex::indexCount(MessageManagerRegistry& messages, QString chatId) {
    auto manager = messages.instance(chatId);
    auto reading = manager->getPersistentMemoryStats();
    const Json stats = co_await std::move(reading);
    const Json* count = jsonMember(stats, "indexed_messages");
    // A missing or non-numeric count reads as 0.
    co_return count && count->is_number() ? count->get<qint64>() : 0;
}

QCoro::Task<void> ChatMemoryIndex::rebuild(MessageManagerRegistry& messages, QString chatId,
                                           std::function<void(const QString& line)> line) {
    IndexingForAction action(messages.instance(chatId));
    auto counting = action.manager().getMessagesCount();
    const qint64 count = co_await std::move(counting);
    // Shared, so that every copy of the callback compares against the same last line.
    auto shown = std::make_shared<QString>(preparingLine(count));
    if (line) line(*shown);
    // The fetching step reports no total yet, and batches report the same count twice: only a new
    // line with a total is shown.
    auto progress = [line, shown](int done, int total, const QString&) {
        if (total <= 0) return;
        const QString next = progressLine(done, total);
        // Reports of 10/40, 10/40 and 20/40 thus reach the caller as two lines.
        if (next == *shown) return;
        *shown = next;
        if (line) line(next);
    };
    auto rebuilding = action.manager().rebuildPersistentMemoryIndexWithProgress(progress);
    co_await std::move(rebuilding);
}

QCoro::Task<void> ChatMemoryIndex::clear(MessageManagerRegistry& messages, QString chatId) {
    IndexingForAction action(messages.instance(chatId));
    auto clearing = action.manager().clearPersistentMemoryIndex();
    co_await std::move(clearing);
}

QCoro::Task<QString> ChatMemoryIndex::createMemoryBook(KnowledgeBookStore& books, QString chatTitle) {
    const QString name = ChatManagementModel::memoryBookFileName(chatTitle);
    auto creating = books.createEmptyKnowledgeBook(name);
    co_await std::move(creating);
    // Selected only after the creation has finished; if that throws, the selection stays
    // untouched.
    books.setKnowledgeBookSelected(name, true);
    co_return name;
}

}  // namespace vorel
