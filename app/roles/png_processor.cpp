#include "roles/png_processor.h"

#include "core/picture_bytes.h"
#include "platform/log.h"
#include "roles/character_card.h"

#include <libexif/exif-data.h>
#include <QHash>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

constexpr qint64 kSignatureBytes = 8;
const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

// The PNG CRC-32 (the zlib polynomial, reflected).
quint32 crc32(const char* data, qint64 length, quint32 crc = 0) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < length; ++i) crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendUint32(QByteArray& out, quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// One chunk as the walk sees it: where its data lies and whether all of it is inside the buffer.
struct Chunk {
    qint64 start = 0;  // offset of the length field
    quint32 length = 0;
    QByteArray type;
    [[nodiscard]] qint64 dataOffset() const { return start + 8; }
    [[nodiscard]] qint64 end() const { return start + 12 + qint64(length); }  // after the CRC
};

// Walks the chunks from after the signature while a length and a type fit, handing each to `visit`
// until it answers false. Offsets are 64-bit, so no length can wrap them.
template <typename Visit>
void walkChunks(const QByteArray& bytes, Visit visit) {
    const qint64 size = bytes.size();
    qint64 offset = kSignatureBytes;
    while (offset < size && offset + 8 <= size) {
        Chunk chunk;
        chunk.start = offset;
        chunk.length = PngProcessor::readUint32(bytes, offset);
        chunk.type = QByteArray(bytes.constData() + offset + 4, 4);
        if (!visit(chunk)) return;
        offset = chunk.end();
    }
}

bool dataInside(const QByteArray& bytes, const Chunk& chunk) {
    return chunk.dataOffset() + qint64(chunk.length) <= bytes.size();
}

// The position of the first zero byte of the chunk's data, or -1.
qint64 keywordEnd(const QByteArray& bytes, const Chunk& chunk) {
    const char* data = bytes.constData() + chunk.dataOffset();
    const void* zero = std::memchr(data, 0, size_t(chunk.length));
    return zero ? chunk.dataOffset() + (static_cast<const char*>(zero) - data) : -1;
}

bool namesCard(const QString& text) {
    return text.contains(QLatin1String("chara")) || text.contains(QLatin1String("persona"));
}

// A JSON object's text begins, after an optional byte-order mark and white space, with "{". The
// first decoded bytes of a long value tell whether decoding all of it can give an object, so large
// resource chunks whose keywords also hold "chara" are passed over without decoding them whole.
bool mayHoldObject(const QByteArray& base64Text) {
    constexpr qsizetype kHead = 64;
    if (base64Text.size() <= kHead) return true;
    const auto head = QByteArray::fromBase64Encoding(base64Text.left(kHead), QByteArray::AbortOnBase64DecodingErrors);
    if (!head) return false;
    const QByteArray& d = *head;
    qsizetype i = d.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
    return i == d.size() || d[i] == '{';
}

struct ExifDataFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

}  // namespace

quint32 PngProcessor::readUint32(const QByteArray& bytes, qint64 offset) {
    if (offset < 0 || offset + 4 > bytes.size())
        throw std::out_of_range(QStringLiteral("Cannot read uint32 at offset %1, buffer length: %2")
                                    .arg(offset)
                                    .arg(bytes.size())
                                    .toStdString());
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool PngProcessor::decodesAsPng(const QByteArray& bytes) { return !PictureBytes::decode(bytes, "png").isNull(); }

QList<PngProcessor::TextChunk> PngProcessor::textChunks(const QByteArray& bytes) {
    QList<TextChunk> chunks;
    QHash<QString, qsizetype> index;
    walkChunks(bytes, [&](const Chunk& chunk) {
        if (chunk.type != "tEXt" || !dataInside(bytes, chunk)) return true;
        const qint64 zero = keywordEnd(bytes, chunk);
        if (zero < 0) return true;
        TextChunk text;
        text.keyword = QString::fromLatin1(bytes.constData() + chunk.dataOffset(), zero - chunk.dataOffset());
        text.textOffset = zero + 1;
        text.textLength = chunk.dataOffset() + qint64(chunk.length) - text.textOffset;
        if (text.textLength > kMaxTextValueBytes) return true;
        if (auto it = index.constFind(text.keyword); it != index.constEnd()) {
            chunks[*it] = text;
        } else {
            index.insert(text.keyword, chunks.size());
            chunks.append(text);
        }
        return true;
    });
    return chunks;
}

QStringList PngProcessor::exifValues(const QByteArray& bytes) {
    QByteArray block;
    walkChunks(bytes, [&](const Chunk& chunk) {
        if (chunk.type != "eXIf") return true;
        if (dataInside(bytes, chunk) && qint64(chunk.length) <= kMaxTextValueBytes)
            block = bytes.mid(chunk.dataOffset(), chunk.length);
        return false;
    });
    if (block.isEmpty()) return {};
    // libexif reads a block that starts with the JPEG segment's "Exif\0\0" header.
    block.prepend(QByteArray("Exif\0\0", 6));
    std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
    if (!data) return {};
    // Keep the tags as the file lists them: no tags added, none dropped for being unknown.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(block.constData()),
                        static_cast<unsigned int>(block.size()));
    QStringList values;
    std::vector<char> buffer;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
        ExifContent* content = data->ifd[ifd];
        if (!content) continue;
        for (unsigned int i = 0; i < content->count; ++i) {
            ExifEntry* entry = content->entries[i];
            if (!entry) continue;
            // Text comes out as long as the entry; numbers and byte lists print a few characters
            // per byte.
            buffer.assign(size_t(entry->size) * 6 + 64, '\0');
            exif_entry_get_value(entry, buffer.data(), static_cast<unsigned int>(buffer.size()));
            buffer.back() = '\0';
            values << QString::fromUtf8(buffer.data());
        }
    }
    return values;
}

std::optional<Json> PngProcessor::decodeCardValue(const QByteArray& base64Text) {
    if (!mayHoldObject(base64Text)) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(base64Text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // The parser refuses malformed UTF-8 inside strings; anything else non-ASCII is no JSON anyway.
    auto card = parseJson(*decoded);
    if (!card || !card->is_object()) return std::nullopt;
    return card;
}

std::optional<PngProcessor::FoundCard> PngProcessor::findCard(const QByteArray& bytes) {
    for (const QString& value : exifValues(bytes)) {
        if (!namesCard(value)) continue;
        if (auto card = decodeCardValue(value.toLatin1())) return FoundCard{std::move(*card), false};
    }
    const QList<TextChunk> texts = textChunks(bytes);
    // A view into the bytes: the texts are read in place, never copied.
    auto textOf = [&bytes](const TextChunk& t) {
        return QByteArray::fromRawData(bytes.constData() + t.textOffset, qsizetype(t.textLength));
    };
    for (const TextChunk& t : texts) {
        if (t.keyword != QLatin1String("ccv3")) continue;
        if (auto card = decodeCardValue(textOf(t))) return FoundCard{std::move(*card), false};
        break;
    }
    for (const TextChunk& t : texts) {
        if (!namesCard(t.keyword)) continue;
        if (auto card = decodeCardValue(textOf(t))) {
            const bool v3 = jsonString(*card, "spec") == QLatin1String("chara_card_v3");
            return FoundCard{std::move(*card), v3};
        }
    }
    return std::nullopt;
}

std::optional<Json> PngProcessor::extractJsonFromPng(const QByteArray& bytes) {
    try {
        if (!decodesAsPng(bytes)) return std::nullopt;
        std::optional<Json> found;
        bool taken = false;
        walkChunks(bytes, [&](const Chunk& chunk) {
            if (chunk.type != "tEXt" || !dataInside(bytes, chunk)) return true;
            const qint64 zero = keywordEnd(bytes, chunk);
            const qint64 dataEnd = chunk.dataOffset() + qint64(chunk.length);
            if (zero < 0 || zero + 1 >= dataEnd) return true;
            const QByteArray keyword = bytes.mid(chunk.dataOffset(), zero - chunk.dataOffset());
            if (keyword != "chara" && keyword != "ccv3") return true;
            taken = true;
            if (dataEnd - zero - 1 <= kMaxTextValueBytes)
                found = decodeCardValue(bytes.mid(zero + 1, dataEnd - zero - 1));
            return false;
        });
        return taken ? found : std::nullopt;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取PNG角色卡失败: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QByteArray PngProcessor::cardJsonText(const Json& card) {
    return QByteArray::fromStdString(card.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray PngProcessor::embedJsonInPng(const QByteArray& png, const Json& card, const QString& sourcePath) {
    try {
        if (!decodesAsPng(png)) throw std::invalid_argument("Invalid PNG file");
        // Readers look for "chara" (a version 2 card) or "ccv3" (a version 3 card): both go in.
        const QByteArray v2 = cardJsonText(card).toBase64();
        const QByteArray v3 = cardJsonText(CharacterCard::v3Of(card)).toBase64();
        QByteArray out;
        out.reserve(png.size() + v2.size() + v3.size() + 48);
        out.append(kSignature);
        bool ended = false;
        walkChunks(png, [&](const Chunk& chunk) {
            const bool inside = chunk.end() <= png.size();
            if (chunk.type == "tEXt" && dataInside(png, chunk)) {
                const qint64 zero = keywordEnd(png, chunk);
                if (zero >= 0) {
                    const QByteArray keyword = png.mid(chunk.dataOffset(), zero - chunk.dataOffset());
                    if (keyword == "chara" || keyword == "ccv3" || keyword.startsWith("chara-ext-asset_:")) return true;
                }
            }
            if (chunk.type == "IEND") {
                out.append(createTextChunk("chara", v2));
                out.append(createTextChunk("ccv3", v3));
                ended = true;
            }
            if (inside) out.append(png.constData() + chunk.start, chunk.end() - chunk.start);
            return true;
        });
        // Without an end chunk the card would not be written at all: an "exported" picture without
        // its card is worse than an error.
        if (!ended) throw std::invalid_argument("Invalid PNG file");
        return out;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("嵌入角色卡失败 (") + sourcePath + QStringLiteral("): ") + QString::fromUtf8(e.what()));
        throw std::runtime_error(std::string("Failed to embed JSON in PNG: ") + e.what());
    }
}

bool PngProcessor::importsBack(const QByteArray& cardPng) {
    if (cardPng.size() > kMaxCardFileBytes) return false;
    // textChunks leaves out every text above the import's limit.
    for (const TextChunk& t : textChunks(cardPng))
        if (t.keyword == QLatin1String("ccv3") || t.keyword == QLatin1String("chara")) return true;
    return false;
}

QByteArray PngProcessor::createTextChunk(const QByteArray& keyword, const QByteArray& text) {
    QByteArray chunk;
    const qint64 length = keyword.size() + 1 + text.size();
    chunk.reserve(length + 12);
    appendUint32(chunk, quint32(length));
    chunk.append("tEXt", 4);
    chunk.append(keyword);
    chunk.append('\0');
    chunk.append(text);
    appendUint32(chunk, crc32(chunk.constData() + 4, length + 4));
    return chunk;
}

}  // namespace vorel
