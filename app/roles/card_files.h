#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>

namespace vorel {

// Reading card files and writing exported cards. The reads are plain blocking work meant for a
// worker thread (QtConcurrent::run): they answer a failure code instead of a message, and the
// screen turns the code into the message in the interface's language on its own thread.
class VOREL_EXPORT CardFiles {
public:
    CardFiles() = delete;

    enum class Failure { None, TooLarge, Unreadable, NotJson, TooDeep, NotObject, NotPng, NoCard };

    struct Read {
        Json card;
        bool loadedAsV2 = false;  // a version 3 card found under a "chara" keyword
        Failure failure = Failure::None;
        QString detail;  // the file system's message for Unreadable
    };

    // A JSON card file: at most PngProcessor::kMaxCardFileBytes (refused unread above), JSON
    // (nesting capped) holding an object.
    [[nodiscard]] static Read readJsonCard(const QString& path);
    // A card's JSON text (a leading byte-order mark is allowed).
    [[nodiscard]] static Read parseJsonCard(const QByteArray& text);
    // A PNG card: the size cap, the picture must decode, then the card search of PngProcessor.
    [[nodiscard]] static Read readPngCard(const QString& path);

    // The picture's bytes for a PNG card: as they are, or (`reencode`) decoded whatever the format
    // and encoded as PNG. Empty with `error` set when the file cannot be read or decoded
    // (`undecodable` is then the error).
    [[nodiscard]] static QByteArray pictureAsPng(const QString& path, bool reencode, const QString& undecodable,
                                                 QString* error);

    // Writes the file whole or not at all, replacing one of that name. Throws std::runtime_error
    // with the file system's message.
    static void writeFile(const QString& path, const QByteArray& bytes);

    // The message for a failure, in the interface's language.
    [[nodiscard]] static QString failureText(Failure failure, const QString& detail = {});
};

}  // namespace vorel
