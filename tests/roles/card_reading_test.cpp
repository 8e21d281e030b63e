/*
 * Checks how role cards are read from PNG and JSON files, written back into PNG, and turned into
 * role fields and knowledge books. Reading refuses a file by size, chunk lengths or decoding
 * before its card is searched for, decoded from base64 and mapped by version; export goes the
 * other way, and one test takes a card through both. The tests share one fixture class and read
 * sample files through fixtureBytes, while textChunksOf reads written pictures back without the
 * code under test. A language chosen with useLanguage stays in force, so English texts are
 * compared before the switch.
 */
#include "browser/web/browser_card_import.h"
#include "core/file_name_utils.h"
#include "core/picture_bytes.h"
#include "roles/card_files.h"
#include "roles/character_book.h"
#include "roles/character_card.h"
#include "roles/png_processor.h"
#include "support/core_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>

namespace vorel::test {
namespace {

// VOREL_CARD_FIXTURES has to be a string literal, because it is joined with "/" at compile time.
QString fixture(const char* name) { return QStringLiteral(VOREL_CARD_FIXTURES "/") + QString::fromLatin1(name); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
// not open fails the test but still yields an empty array.
QByteArray fixtureBytes(const char* name) {
    QFile file(fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QString nameOf(const std::optional<Json>& card) {
    if (!card) return QStringLiteral("<none>");
    const Json* data = jsonMember(*card, "data");
    return jsonText(data ? *data : *card, "name");
}

// The keywords of the tEXt chunks in file order, and the type of every chunk.
QStringList chunkTypes(const QByteArray& png) {
    QStringList types;
    // Chunks start after the 8-byte PNG signature.
    qint64 at = 8;
    while (at + 8 <= png.size()) {
        const quint32 length = PngProcessor::readUint32(png, at);
        QString type = QString::fromLatin1(png.mid(at + 4, 4));
        // Text chunks begin with a keyword that ends at a zero byte; it is added to the type, as
        // in "tEXt:chara". The search starts at the chunk's data, 8 bytes past its length field.
        if (type == QLatin1String("tEXt") || type == QLatin1String("zTXt"))
            type += QLatin1Char(':') + QString::fromLatin1(png.mid(at + 8, png.indexOf('\0', at + 8) - at - 8));
        types << type;
        // A chunk is its data plus 12 bytes: length, type and CRC, 4 each. The 64-bit sum keeps a
        // huge declared length from wrapping round to a small offset.
        at += 12 + qint64(length);
    }
    return types;
}

// An independent reader of the text chunks, as other card programs read them: every tEXt chunk's
// keyword and text, each chunk's CRC-32 checked on the way (a bad one fails the test).
QHash<QString, QByteArray> textChunksOf(const QByteArray& png) {
    // The bitwise CRC-32 with the reflected polynomial. The term 0u - (crc & 1u) is a mask of all
    // ones when the lowest bit is set and zero otherwise, which saves a branch.
    auto crc32 = [](const char* data, qsizetype size) {
        quint32 crc = 0xFFFFFFFFu;
        for (qsizetype i = 0; i < size; ++i) {
            crc ^= quint8(data[i]);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    auto be32 = [&png](qsizetype at) {
        // Each byte goes through quint8 first: char may be signed, and 0xFF would otherwise spread
        // ones over the higher bits.
        return (quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16) |
               (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
    };
    QHash<QString, QByteArray> texts;
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = be32(at);
        EXPECT_LE(at + 12 + length, png.size());
        // The CRC covers type and data but not the length field, hence the start at at + 4 and the
        // size length + 4.
        EXPECT_EQ(be32(at + 8 + length), crc32(png.constData() + at + 4, length + 4)) << "chunk at " << at;
        if (png.mid(at + 4, 4) == "tEXt") {
            const QByteArray data = png.mid(at + 8, length);
            const qsizetype zero = data.indexOf('\0');
            // Inserting replaces an earlier value, so of several chunks with the same keyword the
            // last one is returned.
            texts.insert(QString::fromLatin1(data.left(zero)), data.mid(zero + 1));
        }
        at += 12 + length;
    }
    return texts;
}

// Adds nothing to CoreTest; it gives these tests a suite name of their own along with the shared
// environment and language switch.
class CardReadingTest : public CoreTest {};

TEST_F(CardReadingTest, ReadUint32IsBigEndianAndRefusesToReadPastTheEnd) {
    // The size is given because the literal starts with a zero byte and would otherwise count as
    // empty. Reading at offset 3 needs bytes 3 to 6, but the last index is 5, so it must throw.
    const QByteArray bytes("\x00\x01\x02\x03\x04\x05", 6);
    EXPECT_EQ(PngProcessor::readUint32(bytes, 1), 0x01020304u);
    EXPECT_EQ(PngProcessor::readUint32(QByteArray("\xff\xff\xff\xf0", 4), 0), 0xFFFFFFF0u);
    try {
        (void)PngProcessor::readUint32(bytes, 3);
        ADD_FAILURE() << "no range error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Cannot read uint32 at offset 3, buffer length: 6");
    }
}

// This search looks at the whole file and ranks what it finds, so both orders of the two card
// chunks give "Three". The compact reader in the next test goes by file order instead and answers
// "Two" for v2_then_v3.png.
TEST_F(CardReadingTest, TheImportSearchTakesExifThenCcv3ThenOtherCardKeywords) {
    const struct {
        const char* file;
        const char* name;
        bool loadedAsV2;
    } rows[] = {
        {"v2_chara.png", "林月", false},
        {"v2_then_v3.png", "Three", false},  // "ccv3" wins whatever the order, without the note
        {"v3_then_v2.png", "Three", false},
        {"v3_under_chara.png", "Vera", true},  // a version 3 card under "chara" gets the note
        {"exif_card.png", "Exif Eve", false},  // an EXIF value naming a card beats every text chunk
        {"keyword_without_zero.png", "After", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto found = PngProcessor::findCard(fixtureBytes(row.file));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(nameOf(found->card), QString::fromUtf8(row.name));
        EXPECT_EQ(found->loadedAsV2, row.loadedAsV2);
    }
    // A picture without a card, and card chunks whose text cannot be decoded to an object, give an
    // empty result instead of an exception.
    EXPECT_FALSE(PngProcessor::findCard(fixtureBytes("no_card.png")));
    EXPECT_FALSE(PngProcessor::findCard(fixtureBytes("bad_base64.png")));
    EXPECT_FALSE(PngProcessor::findCard(fixtureBytes("base64_array.png")));
}

TEST_F(CardReadingTest, TheCompactReaderTakesTheFirstCardChunkInFileOrder) {
    EXPECT_EQ(nameOf(PngProcessor::extractJsonFromPng(fixtureBytes("v2_then_v3.png"))), "Two");
    EXPECT_EQ(nameOf(PngProcessor::extractJsonFromPng(fixtureBytes("v3_then_v2.png"))), "Three");
    // A keyword without its zero byte, or with nothing after it, is passed over.
    EXPECT_EQ(nameOf(PngProcessor::extractJsonFromPng(fixtureBytes("keyword_without_zero.png"))), "After");
    // Broken pictures and broken card text look the same to the caller here: no value and no
    // exception.
    for (const char* file : {"not_png.png", "no_card.png", "truncated.png", "bomb.png", "bad_base64.png"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(PngProcessor::extractJsonFromPng(fixtureBytes(file)).has_value());
    }
}

// The cuts keep the 8-byte signature and the 25-byte IHDR chunk (13 bytes of data plus 12), then
// 4, 6, 8 or 12 bytes of the next chunk. So the buffer ends right after the length, within the
// type, after the type, or 4 bytes later.
TEST_F(CardReadingTest, AHostileChunkLengthEndsTheWalkInsideTheBuffer) {
    const QByteArray bytes = fixtureBytes("chunk_length.png");
    EXPECT_TRUE(PngProcessor::textChunks(bytes).isEmpty());
    EXPECT_FALSE(PngProcessor::findCard(bytes).has_value());
    // The same length at the very end of a buffer, with and without a type after it.
    for (int cut : {4, 6, 8, 12}) EXPECT_NO_THROW((void)PngProcessor::textChunks(bytes.left(8 + 25 + cut)));
}

// A chunk that declares more bytes than the file holds is refused before any decoder sees the
// file (one that trusts the length allocates and waits for all of it); whole files still decode.
TEST_F(CardReadingTest, APictureDeclaringMoreThanItHoldsNeverReachesTheDecoder) {
    const struct {
        const char* file;
        // Only the declared lengths are judged, not whether decoding will succeed: not_png.png
        // passes although other tests refuse it as a picture.
        bool decodable;
    } rows[] = {{"declared_text_length.png", false},
                {"chunk_length.png", false},
                {"v2_chara.png", true},
                {"export_source.png", true},
                {"not_png.png", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const QByteArray bytes = fixtureBytes(row.file);
        EXPECT_EQ(PictureBytes::decodable(bytes), row.decodable);
        // The remaining checks describe refusal and hold only for the rows that are not decodable.
        if (row.decodable) continue;
        EXPECT_TRUE(PictureBytes::decode(bytes).isNull());
        EXPECT_FALSE(PngProcessor::decodesAsPng(bytes));
        EXPECT_FALSE(PngProcessor::extractJsonFromPng(bytes).has_value());
        // Neither the .png name nor the image/png type outweighs the bytes: the download is
        // treated as an ordinary file.
        EXPECT_EQ(BrowserCardImport::classify(bytes, QStringLiteral("card.png"), QStringLiteral("image/png")).kind,
                  BrowserCardImport::Kind::File);
    }
    EXPECT_FALSE(PictureBytes::decode(fixtureBytes("v2_chara.png")).isNull());
}

// A card value is base64 of UTF-8 JSON whose top level is an object. If any of these layers fails,
// the result is empty; a byte-order mark before the object is tolerated.
TEST_F(CardReadingTest, CardValuesDecodeToObjectsOnly) {
    const QByteArray object = QByteArray(R"({"name":"A"})").toBase64();
    EXPECT_TRUE(PngProcessor::decodeCardValue(object).has_value());
    EXPECT_TRUE(PngProcessor::decodeCardValue(QByteArray("\xEF\xBB\xBF{\"name\":\"B\"}").toBase64()).has_value())
        << "a byte-order mark before the object";
    EXPECT_FALSE(PngProcessor::decodeCardValue(QByteArray("[1,2]").toBase64()));
    EXPECT_FALSE(PngProcessor::decodeCardValue("not base64!"));
    EXPECT_FALSE(PngProcessor::decodeCardValue(QByteArray("{\"name\":\"\xff\"}").toBase64())) << "bad UTF-8";
    // A long value that starts like no object is refused from its first bytes.
    EXPECT_FALSE(PngProcessor::decodeCardValue(QByteArray(4096, 'A')));
    // The brackets are balanced and the JSON is well formed, so depth alone is the reason to
    // refuse it. A recursive parser without a limit could use up the stack on 100,000 levels.
    const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_FALSE(PngProcessor::decodeCardValue(deep.toBase64())) << "nesting past the cap";
}

// Card keywords are matched by case and by chunk type: "Chara" and the compressed zTXt "chara"
// stay where they are. The new pair goes between IDAT and IEND with "chara" in front, which is why
// the compact reader then returns the version 2 card unchanged.
TEST_F(CardReadingTest, EmbeddingReplacesEveryCardChunkWithACharaAndACcv3BeforeTheEnd) {
    const Json card = Json::parse(R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"新"}})");
    const QByteArray once = PngProcessor::embedJsonInPng(fixtureBytes("export_source.png"), card, QStringLiteral("x"));
    const QStringList expected{"IHDR", "tEXt:Chara", "zTXt:chara", "tEXt:Comment",
                               "IDAT", "tEXt:chara", "tEXt:ccv3",  "IEND"};
    EXPECT_EQ(chunkTypes(once), expected);
    const auto back = PngProcessor::extractJsonFromPng(once);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, card);
    // A picture that is itself an exported card still ends with exactly one card chunk.
    const QByteArray twice = PngProcessor::embedJsonInPng(once, card, QStringLiteral("x"));
    EXPECT_EQ(chunkTypes(twice), expected);
    // Embedding the same card again must give the same bytes, so repeated exports do not make the
    // picture grow.
    EXPECT_EQ(twice, once);
}

// The card chunks are placed in front of IEND, so a PNG without that chunk has no place for them.
// All three inputs end in the same message, whatever is wrong with them.
TEST_F(CardReadingTest, EmbeddingRefusesWhatIsNoCompletePng) {
    QImage jpegImage(16, 16, QImage::Format_RGB32);
    jpegImage.fill(Qt::red);
    QByteArray jpeg;
    // The image writer needs an open device; the buffer writes straight into jpeg.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    jpegImage.save(&buffer, "JPEG");
    for (const QByteArray& input : {jpeg, fixtureBytes("no_iend.png"), fixtureBytes("not_png.png")}) {
        try {
            (void)PngProcessor::embedJsonInPng(input, Json::object(), QStringLiteral("x"));
            ADD_FAILURE() << "embedded into " << input.left(8).toHex().toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to embed JSON in PNG: Invalid PNG file");
        }
    }
}

TEST_F(CardReadingTest, TheTextChunkCarriesThePngCrc) {
    // CRC-32 of "tEXt" + "a\0b", as zlib and PNG compute it.
    const QByteArray chunk = PngProcessor::createTextChunk("a", "b");
    EXPECT_EQ(chunk.toHex(), QByteArray("00000003") + QByteArray("tEXt").toHex() + "610062" + "dc49a23b");
}

TEST_F(CardReadingTest, FilesAreRefusedBySizeDepthAndDecodingBeforeAnyCardIsRead) {
    // A sparse 100 MB file: refused by its size, unread.
    const QString big = env->temporaryPath() + QStringLiteral("/big.png");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing the file with resize sets its size to 104,857,600 bytes without writing any content.
    ASSERT_TRUE(file.resize(100LL * 1024 * 1024));
    file.close();
    EXPECT_EQ(CardFiles::readPngCard(big).failure, CardFiles::Failure::TooLarge);
    EXPECT_EQ(CardFiles::readJsonCard(big).failure, CardFiles::Failure::TooLarge);

    // The failures tell the user different things: NotPng is a picture that cannot be read, NoCard
    // a readable one without a card in it, and TooDeep a JSON file nested too far.
    const struct {
        const char* file;
        CardFiles::Failure failure;
    } rows[] = {
        {"deep_greetings.json", CardFiles::Failure::TooDeep},
        {"not_png.png", CardFiles::Failure::NotPng},
        {"bomb.png", CardFiles::Failure::NotPng},
        {"truncated.png", CardFiles::Failure::NotPng},
        {"chunk_length.png", CardFiles::Failure::NotPng},
        {"no_card.png", CardFiles::Failure::NoCard},
        {"v2_bom.json", CardFiles::Failure::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const QString path = fixture(row.file);
        // The extension in the row's file name decides which of the two readers is tested.
        const auto read =
            path.endsWith(QLatin1String(".json")) ? CardFiles::readJsonCard(path) : CardFiles::readPngCard(path);
        EXPECT_EQ(read.failure, row.failure);
    }
    // "[1]" is valid JSON of the wrong kind, while "{nope" does not parse at all; the two are
    // reported apart.
    EXPECT_EQ(CardFiles::parseJsonCard("[1]").failure, CardFiles::Failure::NotObject);
    EXPECT_EQ(CardFiles::parseJsonCard("{nope").failure, CardFiles::Failure::NotJson);
}

// Reading goes in three steps: find the version, read the fields that this version has from their
// source object, and map them to the role's own names. The names change on the way: "description"
// becomes "desp" and "first_mes" becomes "first_message".
TEST_F(CardReadingTest, CardFieldsMapOntoAPrefilledRoleByVersion) {
    auto prefilled = [](const Json& card) {
        const auto version = CharacterCard::version(card);
        const Json* source = CharacterCard::fieldSource(card);
        QHash<QString, QString> fields;
        for (const QString& f : CharacterCard::fieldsBeforeBook(version) + CharacterCard::fieldsAfterBook(version))
            fields.insert(f, CharacterCard::readField(source, f));
        return CharacterCard::prefilledRole(fields, std::nullopt);
    };
    const Json v1 = prefilled(Json::parse(R"({"name":"Old Timer","personality":"grumpy"})"));
    // Without a description the flat card is not used at all: even the name and personality it
    // does have come out empty. The role still has its ten keys.
    for (const auto& [key, value] : v1.items()) EXPECT_EQ(value, "") << key << ": a flat card without description";
    EXPECT_EQ(v1.size(), 10u);
    const Json flat = prefilled(Json::parse(R"({"name":"F","description":"d","alternate_greetings":["a","b"]})"));
    EXPECT_EQ(flat["alternate_greetings"], "a|||b");
    const Json v2 = prefilled(Json::parse(
        R"({"spec":"chara_card_v2","data":{"name":"N","description":"D","first_mes":"hi","alternate_greetings":["x",2]}})"));
    EXPECT_EQ(v2["name"], "N");
    EXPECT_EQ(v2["desp"], "D");
    EXPECT_EQ(v2["first_message"], "hi");
    // The greetings become one text joined with "|||"; an element that is not text is written as
    // JSON, so 2 appears as "2".
    EXPECT_EQ(v2["alternate_greetings"], "x|||2");
    // Keys stay in the order of insertion; sorted by name, "alternate_greetings" would come first.
    EXPECT_EQ(v2.begin().key(), "name");
    // The second argument is the path of the picture, stored as "imported_image".
    EXPECT_EQ(CharacterCard::prefilledRole({}, QStringLiteral("/p.png"))["imported_image"], "/p.png");

    try {
        (void)prefilled(Json::parse(R"({"spec":"chara_card_v2","data":{"name":42}})"));
        ADD_FAILURE();
    } catch (const CharacterCard::FieldError& e) {
        EXPECT_STREQ(e.what(), "Card field \"name\" must be text");
    }
    // From here on messages come in Chinese, so the English check has to stay above this line.
    useLanguage("zh");
    try {
        (void)CharacterCard::lookupName(Json::parse(R"({"spec":"chara_card_v2","data":"text"})"));
        ADD_FAILURE();
    } catch (const CharacterCard::FieldError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("角色卡字段 \"data\" 必须是对象"));
    }
}

// The note is added to the card in place. Missing creator notes count as empty, so the first
// result starts with the two line breaks that separate "mine" from the note in the second.
TEST_F(CardReadingTest, TheV3NoteIsAppendedInTheInterfaceLanguage) {
    Json card = Json::parse(R"({"spec":"chara_card_v3","data":{"name":"V"}})");
    CharacterCard::appendV3Note(card);
    EXPECT_EQ(jsonText(card["data"], "creator_notes"),
              QStringLiteral("\n\nNote: This is a Character Card V3 role card, but currently loaded as a V2 format. "
                             "Please use an application that supports V3 format to get full functionality."));
    useLanguage("zh");
    Json zh = Json::parse(R"({"spec":"chara_card_v3","data":{"name":"V","creator_notes":"mine"}})");
    CharacterCard::appendV3Note(zh);
    EXPECT_EQ(jsonText(zh["data"], "creator_notes"),
              QStringLiteral("mine\n\n注意：这是一个 Character Card V3 角色卡，但目前以 V2 "
                             "格式加载。请使用支持 V3 格式的应用程序以获得完整功能。"));
}

TEST_F(CardReadingTest, TheWorldBookBecomesFiveLinesPerEnabledEntry) {
    const Json card = Json::parse(fixtureBytes("mira_book.json").toStdString());
    const Json& data = card["data"];
    const Json& book = data["character_book"];
    ASSERT_EQ(CharacterBook::cardName(data), "Mira");
    // The five lines are the prefix with the keys joined by "|", the content, a blank line, the
    // separator and another blank line. The book has further entries, but only one yields a
    // segment.
    EXPECT_EQ(CharacterBook::knowledgeText(book, QStringLiteral("Mira"), QStringLiteral("About ")),
              QStringLiteral("About castle|moat\nMira guards the castle by the moat.\n\n===[VOrel]===\n\n"));
    // Only the prefix changes with the language; the content and the separator stay the same, and
    // reading back depends on that.
    EXPECT_EQ(CharacterBook::knowledgeText(book, QStringLiteral("Mira"), QStringLiteral("关于 ")),
              QStringLiteral("关于 castle|moat\nMira guards the castle by the moat.\n\n===[VOrel]===\n\n"));
    EXPECT_EQ(CharacterBook::bookName(Json::object()), QStringLiteral("Unnamed world book"));
    // The knowledge book is listed under the book's own name; it never names a folder and never
    // replaces a book already there.
    const struct {
        const char* book;
        QStringList taken;
        QString file;
    } names[] = {
        {"Castle Lore", {}, QStringLiteral("Castle Lore.txt")},
        {"Castle Lore", {"Castle Lore.txt", "Castle Lore (2).txt"}, QStringLiteral("Castle Lore (3).txt")},
        {"../../x", {}, QStringLiteral("_.._x.txt")},
        {"a/b\\c:d", {}, QStringLiteral("a_b_c_d.txt")},
        {"城堡传说", {}, QStringLiteral("城堡传说.txt")},
        {" .. ", {}, QStringLiteral("Unnamed world book.txt")},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.book);
        EXPECT_EQ(CharacterBook::fileName(QString::fromUtf8(row.book), row.taken), row.file);
    }
    // A hundred ideographs (three hundred bytes) name a file the system takes, a second one too.
    const QString long300 = QString(100, u'城');
    const QString first = CharacterBook::fileName(long300, {});
    EXPECT_LE(first.toUtf8().size(), FileNameUtils::kMaxNameBytes);
    EXPECT_LE(CharacterBook::fileName(long300, {first}).toUtf8().size(), FileNameUtils::kMaxNameBytes);

    // Each row passes the checks before the one it is meant for: the last has a proper list of
    // keys, so the missing content is what gets reported.
    const struct {
        const char* book;
        const char* failure;
    } bad[] = {
        {R"({"entries":{}})", "The world book's \"entries\" must be a list"},
        {R"({"entries":[1]})", "A world book entry must be an object"},
        {R"({"entries":[{"enabled":true,"keys":"k","content":"c"}]})", "A world book entry's \"keys\" must be a list"},
        {R"({"entries":[{"enabled":true,"keys":[]}]})", "A world book entry's \"content\" must be text"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.book);
        try {
            (void)CharacterBook::knowledgeText(Json::parse(row.book), {}, {});
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.failure);
        }
    }
}

// Reading back needs both the original book and the edited text: entries that had no segment come
// from the book, the others are matched with the segments. The language prefix is not passed in,
// so both "About " and "关于 " must be recognised.
TEST_F(CardReadingTest, TheCardsBookIsReadBackFromTheKnowledgeBookItBecame) {
    const Json book = Json::parse(fixtureBytes("mira_book.json").toStdString())["data"]["character_book"];
    const Json& entries = book["entries"];
    const QString zh = CharacterBook::knowledgeText(book, QStringLiteral("Mira"), QStringLiteral("关于 "));
    const struct {
        const char* name;
        QString text;
        // With the text empty, the first entry, the only one that had a segment, counts as
        // deleted. The other two never appeared in the text, so their absence there must not
        // remove them.
        Json entries;
    } rows[] = {
        {"as written, in either language", zh, entries},
        {"its only segment removed", QString(), Json::array({entries[1], entries[2]})},
        {"a segment with other keys",
         QStringLiteral("About castle\nMira guards the castle by the moat.\n\n===[VOrel]===\n\n"),
         [&] {
             // An edited segment changes only its keys and content; the entry's remaining fields
             // stay as in the card.
             Json e = entries;
             e[0]["keys"] = Json::array({"castle"});
             e[0]["content"] = "Mira guards the castle by the moat.";
             return e;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json back = CharacterBook::fromKnowledgeText(book, row.text, QStringLiteral("Mira"));
        EXPECT_EQ(back["entries"], row.entries);
        EXPECT_EQ(back["name"], book["name"]);
    }
}

// The text is compared as a whole, so the order of the keys, the compact form and the unescaped
// Chinese characters are all fixed.
TEST_F(CardReadingTest, ExportedCardsKeepTheirKeyOrderAndGreetingsAsWritten) {
    RoleConfig::Form form = RoleConfig::fromConfig(std::nullopt);
    form.name = QStringLiteral("林月");
    form.desp = QStringLiteral("剑客");
    // The greeting of blanks is dropped, while "  hi  " keeps the blanks around it.
    form.greetings = {QStringLiteral("  hi  "), QStringLiteral("   "), QStringLiteral("你好")};
    const QByteArray text = PngProcessor::cardJsonText(CharacterCard::fromForm(form));
    EXPECT_EQ(QString::fromUtf8(text),
              QStringLiteral(
                  R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"林月","description":"剑客",)"
                  R"("personality":"","scenario":"","first_mes":"","mes_example":"","creator_notes":"",)"
                  R"("system_prompt":"","post_history_instructions":"","alternate_greetings":["  hi  ","你好"]}})"));
}

// Gives each field a text of its own, so two fields swapped anywhere between export and import
// would show.
TEST_F(CardReadingTest, AnExportedPictureCarriesBothCardVersionsAndEveryFieldComesBack) {
    RoleConfig::Form form = RoleConfig::fromConfig(std::nullopt);
    form.name = QStringLiteral("林月");
    form.desp = QStringLiteral("a swordswoman of the southern hills");
    form.personality = QStringLiteral("calm, dry humour");
    form.scenario = QStringLiteral("an inn at dusk");
    form.firstMessage = QStringLiteral("你来了。");
    form.mesExample = QStringLiteral("<START>\n{{char}}: ...");
    form.creatorNotes = QStringLiteral("notes");
    form.systemPrompt = QStringLiteral("Stay in character.");
    form.postHistoryInstructions = QStringLiteral("Keep it short.");
    form.greetings = {QStringLiteral("hi"), QStringLiteral("你好")};
    const Json card = CharacterCard::fromForm(form);
    const QString path = env->temporaryPath() + QStringLiteral("/card.png");
    CardFiles::writeFile(path, PngProcessor::embedJsonInPng(fixtureBytes("export_source.png"), card, path));

    // Another program's reader: "chara" holds the version 2 card, "ccv3" a real version 3 card.
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QHash<QString, QByteArray> texts = textChunksOf(written.readAll());
    // Stops here if a chunk is missing, since its empty value would make the parse below throw.
    ASSERT_TRUE(texts.contains("chara") && texts.contains("ccv3")) << texts.keys().join(',').toStdString();
    const Json v2 = Json::parse(QByteArray::fromBase64(texts["chara"]).toStdString());
    EXPECT_EQ(v2, card);
    const Json v3 = Json::parse(QByteArray::fromBase64(texts["ccv3"]).toStdString());
    EXPECT_EQ(v3["spec"], "chara_card_v3");
    EXPECT_EQ(v3["spec_version"], "3.0");
    // Version 3 repeats the version 2 data field by field; the checks after this loop cover the
    // additional fields, which are written with empty values.
    for (const auto& [key, value] : card["data"].items()) EXPECT_EQ(v3["data"][key], value) << key;
    EXPECT_EQ(v3["data"]["tags"], Json::array());
    EXPECT_EQ(v3["data"]["creator"], "");
    EXPECT_EQ(v3["data"]["character_version"], "");
    EXPECT_EQ(v3["data"]["extensions"], Json::object());
    EXPECT_EQ(v3["data"]["group_only_greetings"], Json::array());

    // Our own import finds the version 3 card and fills the role with every field.
    const CardFiles::Read read = CardFiles::readPngCard(path);
    // The rest reads the card, so the test ends here if there is none. In file order "chara" comes
    // first, but the import prefers "ccv3", hence version 3 and no note.
    ASSERT_EQ(read.failure, CardFiles::Failure::None);
    EXPECT_EQ(CharacterCard::version(read.card), CharacterCard::Version::V3);
    EXPECT_FALSE(read.loadedAsV2);
    const auto version = CharacterCard::version(read.card);
    // Repeats the steps of the import: the fields of the card's version are read from its data and
    // handed over by name.
    QHash<QString, QString> fields;
    for (const QString& f : CharacterCard::fieldsBeforeBook(version) + CharacterCard::fieldsAfterBook(version))
        fields.insert(f, CharacterCard::readField(CharacterCard::fieldSource(read.card), f));
    const Json role = CharacterCard::prefilledRole(fields, std::nullopt);
    const Json expected{{"name", "林月"},
                        {"desp", "a swordswoman of the southern hills"},
                        {"first_message", "你来了。"},
                        {"personality", "calm, dry humour"},
                        {"scenario", "an inn at dusk"},
                        {"mes_example", "<START>\n{{char}}: ..."},
                        {"system_prompt", "Stay in character."},
                        {"post_history_instructions", "Keep it short."},
                        {"alternate_greetings", "hi|||你好"},
                        {"creator_notes", "notes"}};
    // Goes through the expected keys only, so an additional key in the role does not fail the
    // test.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(role[key], value) << key;
}

}  // namespace
}  // namespace vorel::test
