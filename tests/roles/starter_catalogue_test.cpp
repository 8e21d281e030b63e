// The starter catalogue as it ships (the build copies assets/catalogue beside the tests), read the
// way the Discovery tab and the card import read any catalogue.
#include "core/outside_fetcher.h"
#include "core/starter_catalogue.h"
#include "roles/catalogue_card.h"
#include "roles/catalogue_sources.h"
#include "roles/character_book.h"
#include "roles/character_card.h"
#include "roles/png_processor.h"
#include "support/core_fixture.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>

namespace vorel::test {
namespace {

// The fields of a character card (the catalogue's own card record has the same name).
using CardFields = ::vorel::CharacterCard;

class StarterCatalogueTest : public CoreTest {
protected:
    // Blocks until the answer is in. The temporary fetcher lives until the whole return expression
    // ends, so it outlasts the task waitFor drives. One size cap, the limit for card files, covers
    // pictures, stories and event books alike.
    static OutsideFetcher::Response get(const QString& address) {
        OutsideFetcher::Request request;
        request.url = QUrl(address);
        request.maxBytes = PngProcessor::kMaxCardFileBytes;
        return QCoro::waitFor(OutsideFetcher().fetch(request));
    }
    // Whether the text is written in Chinese: most of its letters are Han characters (an English
    // text may quote a word or two).
    static bool hasChinese(const QString& text) {
        // Both patterns match one character at a time, so counting matches counts letters. Being
        // static, they are built once and reused for later texts.
        static const QRegularExpression han(QStringLiteral("\\p{Han}"));
        static const QRegularExpression letter(QStringLiteral("\\p{L}"));
        // Han characters are letters too, so the Han count is never above this one. With 10
        // letters, 6 Han give 12 > 10 and pass, while 5 give 10 > 10 and do not. A text without
        // letters is not Chinese.
        const qsizetype letters = text.count(letter);
        return letters > 0 && text.count(han) * 2 > letters;
    }
};

TEST_F(StarterCatalogueTest, EachLanguageOffersTheSameCharactersWrittenInItAndEveryCardImports) {
    ASSERT_TRUE(StarterCatalogue::isAvailable());
    // Filled in loop order: index 0 is English and index 1 is Chinese. A failed ASSERT in the loop
    // leaves the whole test, so both entries exist when they are compared at the end.
    QList<QStringList> idsByLanguage;
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "zh" : "en");
        const QString base = StarterCatalogue::baseUrl(chinese);
        const std::vector<catalogue::CharacterCard> cards = QCoro::waitFor(catalogue::fetchIndex(base, {}));
        ASSERT_GE(cards.size(), 8u);
        QStringList ids;
        QSet<int> tabs;
        int withBook = 0, withStory = 0, withEvents = 0;
        for (const catalogue::CharacterCard& card : cards) {
            SCOPED_TRACE(card.id.toStdString());
            ids << card.id;
            tabs.insert(card.genderTab);
            // Name and intro are judged as one text, so a short name in the other script does not
            // tip the result. The comparison works both ways: the English run fails on a text that
            // is mostly Han.
            EXPECT_EQ(hasChinese(card.name + card.intro), chinese) << card.name.toStdString();
            EXPECT_FALSE(card.intro.isEmpty());

            // The card file is a picture with the card inside, as other programs write them.
            const OutsideFetcher::Response file = get(card.imageUrl());
            // A wrong status stops the test here, before an error page is decoded as a picture.
            ASSERT_EQ(file.status, 200);
            QImage picture;
            ASSERT_TRUE(picture.loadFromData(file.body));
            EXPECT_EQ(picture.size(), QSize(480, 640));
            const std::optional<Json> read = PngProcessor::extractJsonFromPng(file.body);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(CardFields::version(*read), CardFields::Version::V2);
            EXPECT_EQ(CardFields::lookupName(*read), card.name);
            const Json* data = CardFields::fieldSource(*read);
            // Everything below reads through this pointer, so a card without a field source has to
            // end the test here.
            ASSERT_NE(data, nullptr);
            for (const char* field : {"description", "personality", "scenario", "first_mes", "mes_example"})
                EXPECT_FALSE(CardFields::readField(data, QString::fromLatin1(field)).isEmpty()) << field;
            EXPECT_EQ(hasChinese(CardFields::readField(data, QStringLiteral("first_mes"))), chinese);
            // Two greetings besides the first, so they reach the editor apart.
            EXPECT_EQ(CardFields::readField(data, QStringLiteral("alternate_greetings")).count(QStringLiteral("|||")), 1);
            // A book is optional for a single card. Its contents are checked only where one is
            // offered, and the counter settles after the loop how many cards had one.
            if (CardFields::offersBook(*read)) {
                ++withBook;
                const Json& book = (*data)["character_book"];
                EXPECT_GE(CharacterBook::entries(book).size(), 3u);
                EXPECT_FALSE(CharacterBook::knowledgeText(book, card.name, QStringLiteral("About")).isEmpty());
            }

            // Kept in a named local because the members looked up below are pointers used through
            // both loops.
            const Json map = card.toCardMap();
            if (const Json* stories = jsonMember(map, "stories")) {
                ++withStory;
                for (const Json& entry : *stories) {
                    // Paths in the card map are put through the resolver first, since the fetcher
                    // needs a complete address.
                    const OutsideFetcher::Response story = get(CatalogueSources::resolveAgainstDefault(jsonText(entry, "path")));
                    ASSERT_EQ(story.status, 200);
                    const std::optional<Json> object = parseJson(story.body);
                    ASSERT_TRUE(object && object->is_object());
                    EXPECT_FALSE(jsonText((*object)["meta"], "name").isEmpty());
                    EXPECT_GE((*object)["talks"].size(), 5u);
                    EXPECT_GE((*object)["roles"].size(), 2u);
                    for (const Json& role : (*object)["roles"])
                        EXPECT_TRUE(jsonText(role, "base64").startsWith(QStringLiteral("data:image/png;base64,")));
                }
            }
            if (const Json* books = jsonMember(map, "eventBooks")) {
                ++withEvents;
                for (const Json& entry : *books) {
                    const OutsideFetcher::Response events = get(CatalogueSources::resolveAgainstDefault(jsonText(entry, "path")));
                    ASSERT_EQ(events.status, 200);
                    EXPECT_EQ(events.contentType, QByteArray("application/json"));
                    const std::optional<Json> book = parseJson(events.body);
                    ASSERT_TRUE(book && book->is_object());
                    // Three events give at least two links of the unlock chain to check.
                    ASSERT_GE((*book)["events"].size(), 3u);
                    // Each event after the first unlocks when the one before it is complete.
                    QString previous;
                    // An empty previous marks the first event. With ids a, b, c the first must
                    // have unlock type "none", the second must wait for ["a"] and the third for
                    // ["b"].
                    for (const Json& event : (*book)["events"]) {
                        if (previous.isEmpty()) {
                            EXPECT_EQ(jsonText(event, "unlockType"), QStringLiteral("none"));
                        } else {
                            EXPECT_EQ(jsonText(event, "unlockType"), QStringLiteral("events"));
                            // The condition is a string holding the text of a JSON array, and it
                            // is compared as text, so extra spaces inside it would fail.
                            EXPECT_EQ(jsonText(event, "unlockCondition"), QStringLiteral("[\"%1\"]").arg(previous));
                        }
                        EXPECT_EQ(jsonText(event, "completeType"), QStringLiteral("prompt"));
                        EXPECT_FALSE(jsonText(event, "compeletCondition").isEmpty());
                        // Set last, so the checks above still see the id of the event before this
                        // one.
                        previous = jsonText(event, "id");
                    }
                }
            }
        }
        // Comparing whole sets asks for two things at once: each of the three tabs has a card, and
        // no card carries another tab value.
        EXPECT_EQ(tabs, (QSet<int>{catalogue::CharacterCard::Male, catalogue::CharacterCard::Female,
                                   catalogue::CharacterCard::Other}));
        // The counters start at zero for each language, so each catalogue must have exactly one
        // card with a book, one with stories and one with event books.
        EXPECT_EQ(withBook, 1);
        EXPECT_EQ(withStory, 1);
        EXPECT_EQ(withEvents, 1);
        idsByLanguage << ids;
    }
    // The lists are compared in order, so the characters must also appear in the same sequence in
    // both catalogues.
    EXPECT_EQ(idsByLanguage[0], idsByLanguage[1]) << "the same characters in both languages";
}

}  // namespace
}  // namespace vorel::test
