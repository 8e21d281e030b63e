#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vorel {

class EventBookStore;

// What an exchange procedure tells the user: one toast (or nothing for a cancelled step).
struct EventBookOutcome {
    enum class Kind { none, info, warning, error };
    Kind kind = Kind::none;
    QString text;
    // Shows the toast of its kind (nothing for `none`).
    void show() const;
};

// A confirmation the procedure asks for: a title, its lines and the two buttons.
struct EventBookConfirmation {
    QString title;
    QStringList lines;
    QString cancelLabel;
    QString confirmLabel;
};
// Answers true only when the user pressed the confirming button.
using EventBookConfirm = std::function<QCoro::Task<bool>(EventBookConfirmation)>;

// Moves event books in and out as JSON files: export of an open book, import of a file as a new
// book, and merge of a file's new events into an open book. The file is picked by the screen (a
// cancelled pick is nullopt); confirmations go through the given callback.
class VOREL_EXPORT EventBookExchange final {
public:
    EventBookExchange() = delete;

    // The largest file an import reads; a larger one is refused before it is read.
    static constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;

    // <sanitised meta name>_<milliseconds>.json.
    [[nodiscard]] static QString exportFileName(const Json& book, qint64 epochMs);
    // Applies the completion defaults to the book's events (in place, so the open book shows and
    // later stores them) and writes {"id", "meta", "events"} compactly into the temporary folder.
    // Answers the file's path; a failure throws.
    [[nodiscard]] static QCoro::Task<QString> writeExportFile(Json& book);
    // The whole export: the file, the reveal, the share sheet and the outcome toast.
    [[nodiscard]] static QCoro::Task<EventBookOutcome> exportEventBook(Json& book);

    // Reads the picked file (on a worker), asks to create a new book from it and stores it under a
    // fresh id (events as in the file, their ids made text).
    [[nodiscard]] static QCoro::Task<EventBookOutcome> importAsNewEventBook(std::optional<QString> path,
                                                                            EventBookConfirm confirm,
                                                                            EventBookStore& books);
    // Appends the file's events whose ids the open book does not have (completion defaults
    // applied) to `book`'s events and stores the book.
    [[nodiscard]] static QCoro::Task<EventBookOutcome> importAndMergeEvents(std::optional<QString> path,
                                                                            EventBookConfirm confirm, Json& book,
                                                                            EventBookStore& books);
    // The events of `incoming`, in order, whose "id" no event of `existing` has (an event without
    // an id counts as new), with the completion defaults applied. Throws when an entry is not a
    // map or an existing event has no id (a whole number counts as its text).
    [[nodiscard]] static Json newEvents(const Json& existing, const Json& incoming);
    // Every event of an imported list gets a text id: a whole number becomes its digits, an event
    // without a usable id a fresh one. Later merges compare ids as text.
    static void normalizeEventIds(Json& events);
};

}  // namespace vorel
