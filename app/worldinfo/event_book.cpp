/*
 * Reads ids, names and events out of event books held as raw JSON. The readers test that a key
 * exists and has the wanted shape before going deeper, so a missing piece gives no match, an empty
 * list or a fallback name. Results are copies: changing one leaves the book as it was.
 */
#include "worldinfo/event_book.h"

#include "storage/safe_path.h"
#include "storage/stores/event_book_store.h"

#include <QUuid>

namespace vorel {

QString EventBook::defaultName() { return EventBookStore::defaultEventBookName(); }

QString EventBook::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool EventBook::isSafeId(const Json& id) { return id.is_string() && SafePath::isPlainName(toQ(id.get<std::string>())); }

std::optional<Json> EventBook::findById(const Json& books, const QString& id) {
    if (!books.is_array()) return std::nullopt;
    // Only text ids are compared, exactly and case-sensitively; a book whose id is the number 7 is
    // not found under "7".
    const std::string wanted = toStd(id);
    for (const Json& book : books)
        if (book.is_object() && book.contains("id") && book["id"].is_string() &&
            book["id"].get<std::string>() == wanted)
            return book;
    return std::nullopt;
}

Json EventBook::eventsOf(const Json& book) {
    if (book.is_object() && book.contains("events") && book["events"].is_array()) return book["events"];
    return Json::array();
}

std::optional<Json> EventBook::findEvent(const Json& book, const QString& eventId) {
    const std::string wanted = toStd(eventId);
    for (const Json& e : eventsOf(book))
        if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == wanted) return e;
    return std::nullopt;
}

QString EventBook::nameOf(const Json& book) {
    if (book.is_object() && book.contains("meta") && book["meta"].is_object()) {
        // The text counts only when "name" is present and not null. An empty name is therefore
        // returned as it is, without the default name.
        const QString name = jsonText(book["meta"], "name");
        if (book["meta"].contains("name") && !book["meta"]["name"].is_null()) return name;
    }
    return defaultName();
}

QString EventBook::importName(const Json& object) {
    if (object.is_object() && object.contains("meta") && object["meta"].is_object() &&
        object["meta"].contains("name") && !object["meta"]["name"].is_null())
        return jsonText(object["meta"], "name");
    if (object.is_object() && object.contains("name") && !object["name"].is_null()) return jsonText(object, "name");
    return QStringLiteral("未知");
}

}  // namespace vorel
