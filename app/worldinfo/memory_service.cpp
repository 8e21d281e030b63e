/*
 * Keeps each chat's memories in one JSON file and offers reading, adding, changing, reordering and
 * deleting them as coroutines. Each operation on a file first resolves the path on the calling
 * thread and ends early when there is none. It then runs its file work as a single job on a
 * one-thread pool and awaits the result. The file is read afresh in each job that needs its
 * contents, so no list is cached between calls. Read and write must stay in the same job, or
 * another operation could run between them and its change would be lost.
 */
#include "worldinfo/memory_service.h"

#include "core/future_await.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>

namespace vorel {

namespace {

// Counted in UTF-16 units, as `QString::size` does, and without the ".json" ending.
constexpr int kMaxChatIdLength = 200;

// What one read found. `unreadable` marks a file that exists but holds no usable list: it is moved
// aside before the next write.
struct FileState {
    // Sorted by `order`, and empty when the file is missing or unreadable. `legacy` marks a list
    // of plain strings, whose items are already converted here.
    QList<MemoryItem> items;
    bool unreadable = false;
    bool legacy = false;
};

// One worker for every memory file step, so the steps run one at a time in the order started.
QThreadPool& ioPool() {
    // The pool is created on first use and never deleted, so no pool destructor waits for jobs at
    // exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

template <typename F>
auto onIoThread(F work) {
    return QtConcurrent::run(&ioPool(), std::move(work));
}

// The file of a chat, or empty (logged under `what`) when there is no documents folder or the id
// is not a safe file name.
QString memoryFilePath(const QString& chatId, const char* what) {
    PathProvider* paths = plugin<PathProvider>();
    if (!paths) {
        logLine(QString::fromLatin1(what) + QStringLiteral("no documents folder"));
        return {};
    }
    // The id becomes part of the path below, so it has to pass the check before the path is built.
    if (!MemoryService::isSafeChatId(chatId)) {
        logLine(QString::fromLatin1(what) + QStringLiteral("invalid chat id"));
        return {};
    }
    return paths->documentsPath() + QStringLiteral("/memories/") + chatId + QStringLiteral(".json");
}

FileState readFile(const QString& path) {
    FileState state;
    // A missing file is an ordinary empty list, not an unreadable one, so the next write has
    // nothing to move aside.
    if (!QFileInfo::exists(path)) return state;
    // Drops the items gathered so far: a file is taken whole or not at all. Handing out half a
    // list would let the next write store it as the full one.
    auto fail = [&](const QString& why) {
        logLine(QStringLiteral("Error getting memory items: ") + why);
        state.items.clear();
        state.legacy = false;
        state.unreadable = true;
        return state;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    const std::optional<Json> doc = parseJson(file.readAll());
    if (!doc) return fail(QStringLiteral("invalid JSON in ") + path);
    if (!doc->is_array()) return fail(QStringLiteral("not a list in ") + path);
    // The first element decides the format, and the rest must follow it. An empty list has no
    // first element and passes through the current-format loop untouched.
    if (!doc->empty() && doc->front().is_string()) {
        state.legacy = true;
        int index = 0;
        for (const Json& element : *doc) {
            if (!element.is_string()) return fail(QStringLiteral("mixed legacy list in ") + path);
            // Plain strings carry no state, so each one becomes enabled and takes its position as
            // its order: ["a","b"] gives a 0 and b 1.
            state.items << MemoryItem{toQ(element.get<std::string>()), true, index++};
        }
        return state;
    }
    int index = 0;
    for (const Json& element : *doc) {
        const std::optional<MemoryItem> item = MemoryItem::fromJson(element, index++);
        // `index` has already moved on, so `index - 1` is the position of the element that failed.
        if (!item) return fail(QStringLiteral("malformed memory %1 in %2").arg(index - 1).arg(path));
        state.items << *item;
    }
    // The stable sort keeps file order among memories with equal `order`.
    std::stable_sort(state.items.begin(), state.items.end(),
                     [](const MemoryItem& a, const MemoryItem& b) { return a.order < b.order; });
    return state;
}

// Writes the list in the current format, atomically; an unreadable file is moved aside first so
// that what it held can still be recovered by hand. Failures are logged and swallowed.
void saveItems(const QString& path, const FileState& before, const QList<MemoryItem>& items) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        logLine(QStringLiteral("Error saving memory items: cannot create ") + info.absolutePath());
        return;
    }
    if (before.unreadable && QFileInfo::exists(path)) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        // The stamp has milliseconds, but a name may still be taken; the next tries end in "-2",
        // "-3" and so on, so no earlier copy is overwritten.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
        if (!QFile::rename(path, aside)) {
            logLine(QStringLiteral("Error saving memory items: cannot move the unreadable file aside: ") + path);
            // Stopping here leaves the unreadable file in place; going on would replace the only
            // copy of its contents.
            return;
        }
        logLine(QStringLiteral("MemoryService: unreadable memory file kept as ") + aside);
    }
    Json list = Json::array();
    for (const MemoryItem& item : items) list.push_back(item.toJson());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous list intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logLine(QStringLiteral("Error saving memory items: ") + file.errorString());
        return;
    }
    file.write(dumpCompact(list).toUtf8());
    // `commit` also fails after an earlier write error, so this one check covers the `write`
    // above.
    if (!file.commit()) logLine(QStringLiteral("Error saving memory items: ") + file.errorString());
}

qsizetype findContent(const QList<MemoryItem>& items, const QString& content) {
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].content == content) return i;
    return -1;
}

// Applies `change` to the first memory holding `content` and writes the list; nothing is written
// when no memory holds it.
QCoro::Task<void> changeFirst(QString chatId, QString content, const char* what,
                              std::function<void(MemoryItem&)> change) {
    const QString path = memoryFilePath(chatId, what);
    if (path.isEmpty()) co_return;
    // The job owns copies of all it uses, because it runs on another thread while this coroutine
    // is suspended.
    auto work = [path, content, change] {
        const FileState before = readFile(path);
        QList<MemoryItem> items = before.items;
        const qsizetype at = findContent(items, content);
        // An unreadable file gives no items, so it ends here too and stays where it is.
        if (at < 0) return;
        change(items[at]);
        saveItems(path, before, items);
    };
    QFuture<void> future = onIoThread(std::move(work));
    co_await awaitFuture(future);
}

}  // namespace

bool MemoryService::isSafeChatId(const QString& chatId) {
    if (chatId.isEmpty() || chatId.size() > kMaxChatIdLength) return false;
    if (chatId == QLatin1String(".") || chatId == QLatin1String("..")) return false;
    // A separator would let the id point into another folder, and control characters are refused
    // as well.
    for (QChar c : chatId) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    }
    return true;
}

QString MemoryService::timeSuffix(const QDateTime& now) {
    // The C locale keeps the digits the same whatever the system's language settings are.
    const QLocale c = QLocale::c();
    const QString time = isChineseLocale() ? c.toString(now, QStringLiteral("yyyy年MM月dd日HH点"))
                                           : c.toString(now, QStringLiteral("yyyy/MM/dd HH:mm"));
    return QStringLiteral(" ( ") + pickText("记录于现实世界时间：", "Recorded at real world time: ") + time +
           QStringLiteral(")");
}

QCoro::Task<QList<MemoryItem>> MemoryService::getMemoryItems(QString chatId) const {
    const QString path = memoryFilePath(chatId, "Error getting memory items: ");
    if (path.isEmpty()) co_return QList<MemoryItem>();
    auto work = [path] {
        FileState state = readFile(path);
        // Converts an old-format file on first read, within the same job. The items are returned
        // even if that write fails, and an unreadable file is not touched by reading.
        if (state.legacy) saveItems(path, state, state.items);
        return state.items;
    };
    QFuture<QList<MemoryItem>> future = onIoThread(std::move(work));
    QList<MemoryItem> items = co_await awaitFuture(future);
    co_return items;
}

QCoro::Task<QStringList> MemoryService::getMemories(QString chatId) const {
    // Goes through the full read, so the texts come in `order` sequence and an old-format file is
    // converted here as well.
    const QList<MemoryItem> items = co_await getMemoryItems(std::move(chatId));
    QStringList out;
    for (const MemoryItem& item : items) out << item.content;
    co_return out;
}

QCoro::Task<QStringList> MemoryService::getEnabledMemories(QString chatId) const {
    const QList<MemoryItem> items = co_await getMemoryItems(std::move(chatId));
    QStringList out;
    for (const MemoryItem& item : items)
        if (item.enabled) out << item.content;
    co_return out;
}

QCoro::Task<Json> MemoryService::saveMemory(QString chatId, QStringList lines, bool addTime, int maxMemories) const {
    const QString path = memoryFilePath(chatId, "Error saving memory: ");
    if (path.isEmpty()) co_return Json{{"update", false}};
    // Taken once, before the job is queued: all lines of a call share one time, and waiting in the
    // queue does not shift it.
    const QString suffix = addTime ? timeSuffix(QDateTime::currentDateTime()) : QString();
    auto work = [=] {
        const FileState before = readFile(path);
        bool repeated = false;
        int next = 0;
        for (const MemoryItem& item : before.items) {
            // New memories go after the highest order in use, without filling gaps: stored orders
            // 0, 1 and 5 give 6 next. An empty list starts at 0.
            next = std::max(next, item.order + 1);
            // A repeated line is still appended; the flag only becomes "update" in the result,
            // which does not tell whether the file was written.
            repeated = repeated || lines.contains(item.content);
        }
        QList<MemoryItem> all = before.items;
        for (const QString& line : lines) all << MemoryItem{line + suffix, true, next++};
        // A negative limit counts as 0, which keeps no memories at all.
        const qsizetype cap = std::max(0, maxMemories);
        if (all.size() > cap) {
            std::stable_sort(all.begin(), all.end(),
                             [](const MemoryItem& a, const MemoryItem& b) { return a.order < b.order; });
            // The lowest orders are at the front and go first. With 5 stored, 2 new and a limit of
            // 6, the 7 entries lose one from the front.
            all.remove(0, all.size() - cap);
        }
        saveItems(path, before, all);
        return repeated;
    };
    QFuture<bool> future = onIoThread(std::move(work));
    const bool update = co_await awaitFuture(future);
    co_return Json{{"update", update}};
}

QCoro::Task<void> MemoryService::updateMemory(QString chatId, QString oldContent, QString newContent) const {
    // Only the text changes; the memory keeps its order and its enabled flag.
    QCoro::Task<void> change =
        changeFirst(std::move(chatId), std::move(oldContent),
                    "Error updating memory: ", [newContent](MemoryItem& item) { item.content = newContent; });
    co_await std::move(change);
}

QCoro::Task<void> MemoryService::updateMemoryEnabled(QString chatId, QString content, bool enabled) const {
    QCoro::Task<void> change =
        changeFirst(std::move(chatId), std::move(content),
                    "Error updating memory enabled status: ", [enabled](MemoryItem& item) { item.enabled = enabled; });
    co_await std::move(change);
}

QCoro::Task<void> MemoryService::updateMemoryOrder(QString chatId, QStringList contents) const {
    const QString path = memoryFilePath(chatId, "Error updating memory order: ");
    if (path.isEmpty()) co_return;
    auto work = [=] {
        const FileState before = readFile(path);
        QList<MemoryItem> reordered;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const qsizetype at = findContent(before.items, contents[i]);
            if (at < 0) {
                logLine(QStringLiteral("Error updating memory order: no memory holds the text at position %1").arg(i));
                // Leaving before the save keeps the file as it was, so one unknown text cancels
                // the whole reordering.
                return;
            }
            // The position in `contents` becomes the new order, and the enabled flag is kept:
            // contents B, A give B 0 and A 1.
            reordered << before.items[at].copyWith(std::nullopt, std::nullopt, int(i));
        }
        // The new list replaces the stored one, so callers must pass the text of every memory they
        // want to keep.
        saveItems(path, before, reordered);
    };
    QFuture<void> future = onIoThread(std::move(work));
    co_await awaitFuture(future);
}

QCoro::Task<void> MemoryService::deleteMemory(QString chatId, QString content) const {
    const QString path = memoryFilePath(chatId, "Error deleting memory: ");
    if (path.isEmpty()) co_return;
    auto work = [=] {
        const FileState before = readFile(path);
        QList<MemoryItem> items = before.items;
        // Removes every memory with this text, while the update methods change only the first. The
        // remaining orders are not renumbered: deleting 1 from 0, 1, 2 leaves 0 and 2.
        items.removeIf([&](const MemoryItem& item) { return item.content == content; });
        // Writes even when nothing matched, which also converts an old-format file and moves an
        // unreadable one aside.
        saveItems(path, before, items);
    };
    QFuture<void> future = onIoThread(std::move(work));
    co_await awaitFuture(future);
}

QCoro::Task<void> MemoryService::clearMemories(QString chatId) const {
    const QString path = memoryFilePath(chatId, "Error clearing memories: ");
    if (path.isEmpty()) co_return;
    auto work = [=] {
        // Deleting the file is enough, since a missing file reads as an empty list. The contents
        // are not read first, so an unreadable file is removed too, with no copy kept. Running on
        // the pool lets writes queued earlier finish before the removal.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            logLine(QStringLiteral("Error clearing memories: cannot remove ") + path);
    };
    QFuture<void> future = onIoThread(std::move(work));
    co_await awaitFuture(future);
}

}  // namespace vorel
