#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// Where knowledge books are named outside their folder, and the book-name rule. Roles list their
// books in `enabled_knowledge_books` (file names joined with ","); events name one book in
// `knowledgeBook`. Pure functions over the records.
class VOREL_EXPORT KnowledgeBookReferences final {
public:
    KnowledgeBookReferences() = delete;

    // A title as a book's file name: ".txt" appended unless it ends with ".txt" or ".md" (letter
    // case counts; ".json" does not count), then made a safe file name.
    [[nodiscard]] static QString bookNameFor(const QString& title);

    // The role's books: split at ",", trimmed, empty pieces dropped.
    [[nodiscard]] static QStringList booksOf(const Json& role);
    // The roles naming any of `names`, in stored order.
    [[nodiscard]] static Json rolesUsing(const Json& roles, const QStringList& names);
    // "name", else "id", else "Unknown", of each role, joined with ", ".
    [[nodiscard]] static QString roleNames(const Json& roles);
    // Drops `names` from every role's books; a role that named none of them keeps its text as it
    // was. Answers whether any role changed.
    static bool removeBooks(Json& roles, const QStringList& names);
    // Replaces `oldName` by `newName` in every role's books (every occurrence); a role that did
    // not name it keeps its text as it was. Answers whether any role changed.
    static bool renameBook(Json& roles, const QString& oldName, const QString& newName);
    // Every event of the event book whose `knowledgeBook` is exactly `oldName` names `newName`.
    // Answers whether any event changed.
    static bool renameInEventBook(Json& eventBook, const QString& oldName, const QString& newName);
};

}  // namespace vorel
