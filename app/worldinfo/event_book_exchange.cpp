/*
 * Exports an event book as a file handed to the share sheet, and imports a picked file either as a
 * new book or by merging its events into an existing one. Both imports read and parse the file on
 * a worker thread, check its events, give them text ids and ask for confirmation before storing.
 * Problems on the way are thrown; the export and import tasks catch them and return an error
 * outcome for the caller to show. A missing path or a declined question gives an outcome that
 * shows nothing.
 */
#include "worldinfo/event_book_exchange.h"

#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/future_await.h"
#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_event.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

void EventBookOutcome::show() const {
    switch (kind) {
    case Kind::info:
        ToastUtils::showInfo(text);
        break;
    case Kind::warning:
        ToastUtils::showWarning(text);
        break;
    case Kind::error:
        ToastUtils::showError(text);
        break;
    case Kind::none:
        break;
    }
}

namespace {

using Kind = EventBookOutcome::Kind;

EventBookOutcome invalidFormat() { return {Kind::warning, pickText("无效的事件书格式", "Invalid event book format")}; }

// A picked file read on a worker: the decoded book, or why it cannot be imported.
struct BookFile {
    // With an empty `failure`, nullopt means valid JSON of the wrong shape. The imports answer
    // that with a warning, while a failure text becomes an error.
    std::optional<Json> book;  // nullopt: not an object with "events"
    QString failure;
};

// The picked file decoded; a book that is not an object with "events" is none. Unreadable files,
// files above the cap (refused before they are read) and text that is not JSON fail. `tooLarge`
// and `tooDeep` are the failure texts, chosen on the caller's thread.
BookFile readBookFileNow(const QString& path, const QString& tooLarge, const QString& tooDeep) {
    QFile file(path);
    if (QFileInfo(path).size() > EventBookExchange::kMaxFileBytes) return {std::nullopt, tooLarge};
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    // Asking for one byte beyond the cap tells a file of exactly the cap, which is accepted, from
    // one that grew after the size check.
    const QByteArray bytes = file.read(EventBookExchange::kMaxFileBytes + 1);
    if (bytes.size() > EventBookExchange::kMaxFileBytes) return {std::nullopt, tooLarge};
    // A value nested this deep would overflow the stack wherever it is copied or written out.
    if (!jsonNestingWithin(bytes.constBegin(), bytes.constEnd(), kJsonMaxDepth)) return {std::nullopt, tooDeep};
    try {
        Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd());
        // Only the presence of "events" is checked here. Its type is left to the importers, which
        // treat null and wrong types differently.
        if (!parsed.is_object() || !parsed.contains("events")) return {};
        return {std::move(parsed), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};  // the parser's message
    }
}

// The file read and parsed on a worker (a file as large as the cap takes seconds); a failure throws.
QCoro::Task<std::optional<Json>> readBookFile(QString path) {
    const QString tooLarge = pickText("文件超过 16 MB", "the file is larger than 16 MB");
    const QString tooDeep =
        pickText("事件书嵌套超过 %1 层", "the event book nests deeper than %1 levels").arg(kJsonMaxDepth);
    // The lambda holds its own copies of the path and texts, so the worker does not reach into
    // this coroutine's frame.
    QFuture<BookFile> reading =
        QtConcurrent::run([path, tooLarge, tooDeep] { return readBookFileNow(path, tooLarge, tooDeep); });
    BookFile read = co_await awaitFuture(reading);
    if (!read.failure.isEmpty()) throw std::runtime_error(read.failure.toStdString());
    co_return std::move(read.book);
}

}  // namespace

QString EventBookExchange::exportFileName(const Json& book, qint64 epochMs) {
    // The time stamp keeps exports of one book at different moments apart. A book named "Saga"
    // exported at 1700000000000 gives "Saga_1700000000000.json" before sanitising, which covers
    // the whole name, as book names are free text.
    return FileNameUtils::sanitizeFileName(EventBook::nameOf(book) + QLatin1Char('_') + QString::number(epochMs) +
                                           QStringLiteral(".json"));
}

// Besides writing the file, this fills the completion defaults into the caller's `book` itself.
// The book is held by reference, so it must outlive the task.
QCoro::Task<QString> EventBookExchange::writeExportFile(Json& book) {
    if (!book.is_object()) throw std::runtime_error("not an event book");
    if (book.contains("events") && book["events"].is_array())
        for (Json& event : book["events"]) EventBookEvent::applyCompletionDefaults(event);
    // Built afresh, so other top-level keys of the book do not reach the file. A missing id is
    // written as null, a missing meta as {} and missing or null events as [].
    Json file = Json::object();
    file["id"] = book.contains("id") ? book["id"] : Json();
    file["meta"] = book.contains("meta") ? book["meta"] : Json::object();
    file["events"] = book.contains("events") && !book["events"].is_null() ? book["events"] : Json::array();
    auto paths = plugin<PathProvider>();
    if (!paths) throw std::runtime_error("no temporary folder");
    const QString path =
        paths->temporaryPath() + QLatin1Char('/') + exportFileName(book, QDateTime::currentMSecsSinceEpoch());
    QSaveFile out(path);
    const QByteArray bytes = dumpCompact(file).toUtf8();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no half-written export under `path`. The order matters: commit runs only after every
    // byte was accepted.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(out.errorString().toStdString());
    co_return path;
}

QCoro::Task<EventBookOutcome> EventBookExchange::exportEventBook(Json& book) {
    try {
        auto writing = writeExportFile(book);
        const QString path = co_await std::move(writing);
        const QString text = pickText("事件书: ", "Event Book: ") + EventBook::nameOf(book);
        auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(QFileInfo(path))}, std::nullopt, text);
        const ShareResult shared = co_await std::move(sharing);
        // Where the sheet saved the file, the message names it (with a copy action) right here.
        if (shared.status == ShareResultStatus::success && !shared.savedPath().isEmpty())
            FileDelivery::announce(pickText("导出成功", "Exported"), shared.savedPath());
        else if (shared.status == ShareResultStatus::success)
            co_return EventBookOutcome{Kind::info, pickText("导出成功", "Exported")};
        // Reached when announce has already given the message, or when sharing did not report
        // success; no toast follows in either case.
        co_return EventBookOutcome{};
    } catch (const std::exception& e) {
        co_return EventBookOutcome{Kind::error,
                                   pickText("导出失败", "Export Failed") + QStringLiteral(": ") + errorText(e)};
    }
}

// Holds `books` by reference across the file read, the question and the write, so the store must
// outlive the task. Nothing is stored before the user agrees.
QCoro::Task<EventBookOutcome> EventBookExchange::importAsNewEventBook(std::optional<QString> path,
                                                                      EventBookConfirm confirm, EventBookStore& books) {
    if (!path) co_return EventBookOutcome{};
    try {
        auto object = co_await readBookFile(*path);
        if (!object) co_return invalidFormat();
        // A reference into the parsed object: the ids normalised through it are part of the book
        // copied and stored below.
        Json& events = (*object)["events"];
        // The store needs a list of event maps; anything else is refused before asking.
        if (!events.is_null() && !events.is_array()) throw std::runtime_error("\"events\" is not a list");
        if (events.is_array())
            for (const Json& e : events)
                if (!e.is_object()) throw std::runtime_error("an event is not a map");
        normalizeEventIds(events);
        const QString name = EventBook::importName(*object);
        // Null "events" are allowed here and shown as a count of 0.
        const qsizetype count = events.is_array() ? qsizetype(events.size()) : 0;
        EventBookConfirmation question{
            pickText("创建新事件书", "Create New Event Book"),
            {pickText("事件书: ", "Event Book: ") + name,
             pickText("事件数量", "Event Count") + QStringLiteral(": ") + QString::number(count),
             pickText("确定要使用导入的JSON创建一个新的事件书吗？新的事件书将使用名称: ",
                      "Are you sure you want to create a new event book using the imported JSON? The new event book "
                      "will be created with the name: ") +
                 name},
            pickText("取消", "Cancel"),
            pickText("确定", "Confirm")};
        auto asking = confirm(std::move(question));
        if (!co_await std::move(asking)) co_return EventBookOutcome{};
        Json book = *object;
        // The id in the file is replaced, so importing the same file twice makes two books and an
        // existing book with that id is not overwritten.
        book["id"] = toStd(EventBook::newId());
        auto storing = books.updateEventBook(book);
        if (!co_await std::move(storing)) throw std::runtime_error("the event book could not be written");
        co_return EventBookOutcome{Kind::info, pickText("成功创建新事件书", "Successfully created new event book")};
    } catch (const std::exception& e) {
        co_return EventBookOutcome{Kind::error, pickText("导入失败: ", "Import failed: ") + errorText(e)};
    }
}

// Gives each event map a non-empty text id, in place. The number 7 becomes "7"; a missing, empty,
// null or fractional id becomes a new UUID. Entries that are not maps are passed over, so callers
// have to refuse those themselves.
void EventBookExchange::normalizeEventIds(Json& events) {
    if (!events.is_array()) return;
    for (Json& event : events) {
        if (!event.is_object()) continue;
        auto id = event.find("id");
        if (id != event.end() && id->is_string() && !id->get<std::string>().empty()) continue;
        // A number keeps its digits as text; anything else gets an id of its own.
        if (id != event.end() && id->is_number_integer())
            *id = id->dump();
        else
            event["id"] = toStd(EventBook::newId());
    }
}

// Answers the incoming events whose ids the book does not have yet, in file order and with
// completion defaults filled in. With existing ids "a" and 7, incoming "7" and "b" leave only "b".
// An existing event without a text or integer id throws, since it could not be compared.
Json EventBookExchange::newEvents(const Json& existing, const Json& incoming) {
    if (!incoming.is_null() && !incoming.is_array()) throw std::runtime_error("\"events\" is not a list");
    QSet<QString> known;
    if (existing.is_array()) {
        for (const Json& e : existing) {
            if (!e.is_object() || !e.contains("id")) throw std::runtime_error("an event of the book has no id");
            // A book imported before ids were made text may hold a number: it is the same id.
            const Json& id = e["id"];
            if (id.is_string())
                known.insert(toQ(id.get<std::string>()));
            else if (id.is_number_integer())
                known.insert(toQ(id.dump()));
            else
                throw std::runtime_error("an event of the book has no id");
        }
    }
    Json added = Json::array();
    if (incoming.is_null()) return added;
    for (const Json& e : incoming) {
        if (!e.is_object()) throw std::runtime_error("an event is not a map");
        // Only text ids are compared, so normalizeEventIds has to run on the incoming list first;
        // a numeric 7 would pass as new even when the book has "7".
        if (e.contains("id") && e["id"].is_string() && known.contains(toQ(e["id"].get<std::string>()))) continue;
        // The defaults go into a copy, as `incoming` is read-only.
        Json event = e;
        EventBookEvent::applyCompletionDefaults(event);
        added.push_back(std::move(event));
    }
    return added;
}

// Adds the file's unknown events to `book`; events the book already has keep their present
// content. Both references must stay valid until the task ends.
QCoro::Task<EventBookOutcome> EventBookExchange::importAndMergeEvents(std::optional<QString> path,
                                                                      EventBookConfirm confirm, Json& book,
                                                                      EventBookStore& books) {
    if (!path) co_return EventBookOutcome{};
    try {
        auto object = co_await readBookFile(*path);
        if (!object) co_return invalidFormat();
        Json& events = (*object)["events"];
        // A merge needs something to add, so null and empty lists stop here with a warning,
        // whereas creating a new book accepts both.
        if (events.is_null() || (events.is_array() && events.empty()))
            co_return EventBookOutcome{Kind::warning, pickText("导入的事件书中没有事件", "No events in imported book")};
        if (!events.is_array()) throw std::runtime_error("\"events\" is not a list");
        normalizeEventIds(events);
        // The count shown is that of the whole file, as known events are sorted out only after the
        // answer. Five events of which three are known show 5 here and 2 in the final message.
        EventBookConfirmation question{
            pickText("合并事件", "Merge Events"),
            {pickText("来源事件书", "Source Event Book") + QStringLiteral(": ") + EventBook::importName(*object),
             pickText("事件数量", "Event Count") + QStringLiteral(": ") + QString::number(events.size()),
             pickText("只导入新事件", "Only import new events")},
            pickText("取消", "Cancel"),
            pickText("合并", "Merge")};
        auto asking = confirm(std::move(question));
        if (!co_await std::move(asking)) co_return EventBookOutcome{};
        // Read after the answer, so changes made to `book` while the question was open are taken
        // into account.
        const Json current = EventBook::eventsOf(book);
        const Json added = newEvents(current, events);
        if (added.empty())
            co_return EventBookOutcome{Kind::info, pickText("没有新的事件需要导入", "No new events to import")};
        // The merge is built on a copy, and `book` takes it over only once the store has written
        // it. A failed write thus leaves the caller's book as it was, in step with what is stored.
        Json merged = book;
        Json all = current;
        // New events go behind the existing ones; their "number" does not affect the place.
        for (const Json& e : added) all.push_back(e);
        merged["events"] = std::move(all);
        auto storing = books.updateEventBook(merged);
        if (!co_await std::move(storing)) throw std::runtime_error("the event book could not be written");
        book = std::move(merged);
        co_return EventBookOutcome{Kind::info, pickText("导入成功", "Imported") + QLatin1Char(' ') +
                                                   QString::number(added.size()) + QLatin1Char(' ') +
                                                   pickText("新事件", "new events")};
    } catch (const std::exception& e) {
        co_return EventBookOutcome{Kind::error,
                                   pickText("导入失败", "Import Failed") + QStringLiteral(": ") + errorText(e)};
    }
}

}  // namespace vorel
