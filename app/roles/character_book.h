#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// A card's character book (a "world book": lore entries with trigger keys) as a knowledge-book
// text: per enabled entry its keys, its content and the segment marker the vectoriser cuts at.
class VOREL_EXPORT CharacterBook {
public:
    CharacterBook() = delete;

    // The card's name for the book: the `name` of a nested `data` object of the card data, else its
    // own `name`, else the empty text.
    [[nodiscard]] static QString cardName(const Json& data);
    // The book's `name` in its text form; missing or null gives "Unnamed world book".
    [[nodiscard]] static QString bookName(const Json& book);
    // The book's `entries`. Throws std::runtime_error when they are not a list.
    [[nodiscard]] static const Json& entries(const Json& book);

    // For each entry whose `enabled` is the boolean true, in order: `aboutLabel` and the keys joined
    // with "|", the content with "{{char}}" replaced by the card name, an empty line, the segment
    // marker, an empty line, each line ended by "\n". Throws std::runtime_error (a message for the
    // user) for an entry that is not an object, keys that are not a list or content that is not text.
    [[nodiscard]] static QString knowledgeText(const Json& book, const QString& cardName, const QString& aboutLabel);

    // The knowledge book's name, as the knowledge-book list shows it: the book's name with the
    // characters a file name cannot hold (path separators among them, so it can never name a
    // folder) replaced by "_", then ".txt"; when `taken` holds that name already, " (2)", " (3)", …
    // goes before ".txt", so an import never replaces a book.
    [[nodiscard]] static QString fileName(const QString& bookName, const QStringList& taken);

    // The character book as the knowledge book made of it reads now: a segment that still reads as
    // its entry was written keeps the entry as it came (its fields of every name included); a
    // changed segment changes its entry's keys and content; segments added become entries, entries
    // whose segment was removed go. Entries that were not enabled, and so never written, stay as
    // they were. `cardName` is the name that stood for "{{char}}".
    [[nodiscard]] static Json fromKnowledgeText(const Json& book, const QString& current, const QString& cardName);
};

}  // namespace vorel
