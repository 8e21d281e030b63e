#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// One event book: {"id", "meta": {"name", "author", "author_link", "desp"}, "events": [...]},
// stored as eventbooks/<id>.json through the record store. Older files carry the meta keys at the
// top level; the store reads and rewrites them into "meta".
class VOREL_EXPORT EventBook final {
public:
    EventBook() = delete;

    // "未命名事件书" / "Unnamed Event Book" by the active language.
    [[nodiscard]] static QString defaultName();
    // A fresh id: a random version-4 UUID in its 36-character form.
    [[nodiscard]] static QString newId();
    // Whether the id may name a book file (letters, digits, "-" and "_" only).
    [[nodiscard]] static bool isSafeId(const Json& id);

    // The first book of the library with that id.
    [[nodiscard]] static std::optional<Json> findById(const Json& books, const QString& id);
    // The book's events ([] when missing or not a list).
    [[nodiscard]] static Json eventsOf(const Json& book);
    // The first event of the book with that id.
    [[nodiscard]] static std::optional<Json> findEvent(const Json& book, const QString& eventId);
    // The meta name, else the default name.
    [[nodiscard]] static QString nameOf(const Json& book);
    // The name a file to import is shown by: its meta name, else its top-level name, else "未知".
    [[nodiscard]] static QString importName(const Json& object);
};

}  // namespace vorel
