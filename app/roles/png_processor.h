#pragma once

#include "core/json.h"
#include "core/picture_bytes.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// Character cards inside PNG pictures: the card's JSON travels base64-encoded in a tEXt chunk keyed
// "chara" or "ccv3", or as a tag value of the picture's EXIF block (an eXIf chunk). This class
// reads the chunks of a file's bytes and writes a card into a picture.
//
// Every offset is 64-bit and checked against the buffer, so a hostile chunk length cannot read
// outside it; chunk texts are referred to where they lie and read only when needed, so a file full
// of large resource chunks costs one walk. Nothing here touches a widget: the role list runs it on a
// worker thread.
class VOREL_EXPORT PngProcessor {
public:
    PngProcessor() = delete;

    // Card files above this size are refused before they are read.
    static constexpr qint64 kMaxCardFileBytes = 64LL * 1024 * 1024;
    // Chunk texts and EXIF values above this size are passed over unread.
    static constexpr qint64 kMaxTextValueBytes = 32LL * 1024 * 1024;
    // The most memory a picture may claim when decoded; a header announcing more (a decompression
    // bomb) fails to decode instead.
    static constexpr int kDecodeLimitMiB = PictureBytes::kDecodeLimitMiB;

    // One tEXt chunk: its keyword (one character per byte) and where its text lies in the bytes.
    struct TextChunk {
        QString keyword;
        qint64 textOffset = 0;
        qint64 textLength = 0;
    };

    // The four bytes at `offset` as an unsigned big-endian number. Throws std::out_of_range ("Cannot
    // read uint32 at offset <offset>, buffer length: <length>") past the end of the bytes.
    [[nodiscard]] static quint32 readUint32(const QByteArray& bytes, qint64 offset);

    // Whether the bytes decode as a PNG picture within kDecodeLimitMiB.
    [[nodiscard]] static bool decodesAsPng(const QByteArray& bytes);

    // The text map of the file: every tEXt chunk with a zero byte after its keyword, in the order
    // the keywords first appear; a later chunk with the same keyword replaces the earlier text. The
    // CRC is not checked; zTXt and iTXt chunks are not read; texts above kMaxTextValueBytes are left
    // out.
    [[nodiscard]] static QList<TextChunk> textChunks(const QByteArray& bytes);

    // The printable values of the tags in the file's eXIf chunk, IFD by IFD in file order; empty
    // without one or when the block cannot be read.
    [[nodiscard]] static QStringList exifValues(const QByteArray& bytes);

    // A card value: base64, then UTF-8, then JSON that must be an object (nesting capped). nullopt
    // when any step fails.
    [[nodiscard]] static std::optional<Json> decodeCardValue(const QByteArray& base64Text);

    // What the role list's import finds in a picture, in three stages: an EXIF value that holds
    // "chara" or "persona"; the "ccv3" text; any other text whose keyword holds "chara" or
    // "persona". `loadedAsV2` is set when a version 3 card came from the third stage.
    struct FoundCard {
        Json card;
        bool loadedAsV2 = false;
    };
    // Does not decode the pixels (the caller checks the picture first).
    [[nodiscard]] static std::optional<FoundCard> findCard(const QByteArray& bytes);

    // The compact reader other screens use for downloaded cards: the picture must decode; the first
    // tEXt chunk keyed exactly "chara" or "ccv3" in file order is decoded.
    [[nodiscard]] static std::optional<Json> extractJsonFromPng(const QByteArray& bytes);

    // The card's JSON text as exports write it: compact, UTF-8, characters outside ASCII as they are.
    [[nodiscard]] static QByteArray cardJsonText(const Json& card);

    // Whether a picture the export made can be imported again: the file within kMaxCardFileBytes and
    // its card text ("ccv3" or "chara") within kMaxTextValueBytes, the two limits the import reads
    // under. A card text of more than about 23 MB passes them; the JSON export carries any card.
    [[nodiscard]] static bool importsBack(const QByteArray& cardPng);

    // A copy of the picture with every earlier card chunk ("chara", "ccv3", "chara-ext-asset_:…")
    // dropped and, right before IEND, a "chara" chunk with the card and a "ccv3" chunk with its
    // version 3 form (CharacterCard::v3Of). Throws
    // std::runtime_error ("Failed to embed JSON in PNG: Invalid PNG file") when the bytes are not a
    // decodable PNG or have no IEND chunk. `sourcePath` only names the picture in the log.
    [[nodiscard]] static QByteArray embedJsonInPng(const QByteArray& png, const Json& card, const QString& sourcePath);

    // One tEXt chunk: length, "tEXt", keyword, a zero byte, the text, and the CRC-32 of type and data.
    [[nodiscard]] static QByteArray createTextChunk(const QByteArray& keyword, const QByteArray& text);
};

}  // namespace vorel
