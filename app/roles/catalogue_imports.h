#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <functional>
#include <stdexcept>

namespace vorel {

// The shapes a catalogue's resource files are brought into before they are stored: event books
// (id and meta.name), knowledge texts (a file name and the text) and prompt files (one or more
// injected prompts with their defaults). Pure rules; the card detail page fetches, asks and stores.
class VOREL_EXPORT CatalogueImports {
public:
    // A resource body of the wrong shape; what() is the message for the user.
    class ShapeError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // Whether an id is already in use (by stored records or by earlier entries of this import).
    using Taken = std::function<bool(const QString& id)>;

    CatalogueImports() = delete;

    // Gives a book without a usable id (absent, null, or not a plain file name) a fresh millisecond
    // id not taken, and `meta` its `name` from the resource when it has none (an object whose
    // `name` is null keeps it). Throws ShapeError when the body is not an object.
    static void fixEventBook(Json& book, const QString& entryName, const Taken& taken);

    // vectorBook file name of a knowledge resource: its name cleaned, plus ".txt".
    [[nodiscard]] static QString knowledgeFileName(const QString& entryName);
    // The text stored for a knowledge body: a body declared as JSON that parses is re-encoded
    // compact; any other body is its text.
    [[nodiscard]] static QString knowledgeText(const QByteArray& body, const QByteArray& contentType);

    // The prompts of a prompt file: its `prompts` array (objects only), or one prompt built from
    // an object with `content`, or none. Each gets the defaults for absent keys (id a fresh
    // millisecond id not taken; role "system", position "relative", depth 1, enableStatus
    // "global"). Throws ShapeError for text that is no JSON object or a non-object prompt.
    [[nodiscard]] static Json promptsOf(const QByteArray& body, const QString& entryName, const Taken& taken);
};

}  // namespace vorel
