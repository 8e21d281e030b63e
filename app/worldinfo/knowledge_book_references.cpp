/*
 * Searches and edits the book names that role and event records hold as text. For roles, reading
 * goes through `booksOf`, which turns the comma-joined field into a cleaned list, and the searches
 * compare whole names in that list. Removing and renaming go through `rewriteBooks`, which joins
 * the list back into the field only after a real difference. Changes are made in place in the
 * caller's JSON, and the returned bool says whether there were any.
 */
#include "worldinfo/knowledge_book_references.h"

#include "core/file_name_utils.h"

namespace vorel {

namespace {

// Rewrites the role's books with `change` applied to the cleaned pieces; only when `change`
// reports a difference is the text replaced.
template <typename Change>
bool rewriteBooks(Json& role, Change change) {
    if (!role.is_object()) return false;
    QStringList books = KnowledgeBookReferences::booksOf(role);
    if (!change(books)) return false;
    // Writing back also tidies the text: removing "b.txt" from "a.txt, b.txt,,c.txt" stores
    // "a.txt,c.txt". Removing the last name leaves an empty text, not a missing field.
    role["enabled_knowledge_books"] = toStd(books.join(QLatin1Char(',')));
    return true;
}

}  // namespace

QString KnowledgeBookReferences::bookNameFor(const QString& title) {
    QString name = title;
    // The ending is added before the clean-up, so that step sees the whole file name; "notes.MD"
    // reaches it as "notes.MD.txt".
    if (!name.endsWith(QLatin1String(".txt")) && !name.endsWith(QLatin1String(".md"))) name += QStringLiteral(".txt");
    return FileNameUtils::sanitizeFileName(name);
}

QStringList KnowledgeBookReferences::booksOf(const Json& role) {
    QStringList books;
    for (const QString& piece : jsonText(role, "enabled_knowledge_books").split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) books << trimmed;
    }
    return books;
}

Json KnowledgeBookReferences::rolesUsing(const Json& roles, const QStringList& names) {
    Json found = Json::array();
    if (!roles.is_array()) return found;
    for (const Json& role : roles) {
        const QStringList books = booksOf(role);
        for (const QString& name : names)
            if (books.contains(name)) {
                found.push_back(role);
                // One match is enough; going on would add the same role again for each further
                // name it holds.
                break;
            }
    }
    return found;
}

QString KnowledgeBookReferences::roleNames(const Json& roles) {
    QStringList names;
    for (const Json& role : roles) {
        QString name = jsonText(role, "name");
        if (name.isEmpty()) name = jsonText(role, "id");
        if (name.isEmpty()) name = QStringLiteral("Unknown");
        names << name;
    }
    return names.join(QStringLiteral(", "));
}

bool KnowledgeBookReferences::removeBooks(Json& roles, const QStringList& names) {
    if (!roles.is_array()) return false;
    bool changed = false;
    // `|=` always evaluates its right side, so roles after the first changed one are still
    // rewritten; `||` would skip them.
    for (Json& role : roles)
        changed |= rewriteBooks(role, [&names](QStringList& books) {
            const qsizetype before = books.size();
            books.removeIf([&names](const QString& b) { return names.contains(b); });
            return books.size() != before;
        });
    return changed;
}

bool KnowledgeBookReferences::renameBook(Json& roles, const QString& oldName, const QString& newName) {
    if (!roles.is_array()) return false;
    bool changed = false;
    for (Json& role : roles)
        changed |= rewriteBooks(role, [&](QStringList& books) {
            bool replaced = false;
            for (QString& b : books)
                if (b == oldName) {
                    b = newName;
                    replaced = true;
                }
            return replaced;
        });
    return changed;
}

bool KnowledgeBookReferences::renameInEventBook(Json& eventBook, const QString& oldName, const QString& newName) {
    // `contains` has to come before `[]`, which on a mutable object would add a missing "events"
    // as null.
    if (!eventBook.is_object() || !eventBook.contains("events") || !eventBook["events"].is_array()) return false;
    bool changed = false;
    for (Json& event : eventBook["events"])
        if (event.is_object() && jsonText(event, "knowledgeBook") == oldName) {
            event["knowledgeBook"] = toStd(newName);
            changed = true;
        }
    return changed;
}

}  // namespace vorel
