/*
 * Sorts downloaded bytes into character cards and plain files, and turns a card into the role the
 * editor opens on. classify trusts neither type nor name alone: they choose the parser, and the
 * content then decides whether it is a card. prefilledRole and cardName read the same field
 * source, so both see the same name, and placeRole writes the edited role back into the list.
 * Nothing here keeps state between calls.
 */
#include "browser/web/browser_card_import.h"

#include "roles/character_card.h"
#include "roles/png_processor.h"

#include <QHash>
#include <QStringDecoder>

namespace vorel {

namespace {

std::optional<Json> strictJsonObject(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of being kept
    // for a next call. The text is built before hasError is asked, because the error is known only
    // after the bytes have been decoded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// A missing member and one that is not text both read as "", so callers can compare without
// checking the type first.
QString textMember(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

}  // namespace

BrowserCardImport::Classified BrowserCardImport::classify(const QByteArray& bytes, const QString& name,
                                                          const QString& type) {
    const QString lower = name.toLower();
    // JSON is tried first and its branch is final: a file named "x.json" that arrives as image/png
    // and holds no card is a plain file, and the PNG branch is not tried.
    if (type.contains(QLatin1String("application/json")) || lower.endsWith(QLatin1String(".json"))) {
        auto card = strictJsonObject(bytes);
        if (isCharacterCardJson(card)) return {Kind::JsonCard, std::move(*card)};
        return {};
    }
    if (type.contains(QLatin1String("image/png")) || lower.endsWith(QLatin1String(".png"))) {
        if (auto card = extractCharacterDataFromPng(bytes)) return {Kind::PngCard, std::move(*card)};
    }
    return {};
}

bool BrowserCardImport::isCharacterCardJson(const std::optional<Json>& card) {
    if (!card || !card->is_object()) return false;
    const QString spec = textMember(*card, "spec");
    if (spec == QLatin1String("chara_card_v2") || spec == QLatin1String("chara_card_v3")) return true;
    return card->contains("name") && card->contains("description");
}

std::optional<Json> BrowserCardImport::extractCharacterDataFromPng(const QByteArray& bytes) {
    auto card = PngProcessor::extractJsonFromPng(bytes);
    if (!card) return std::nullopt;
    if (textMember(*card, "spec") == QLatin1String("chara_card_v3")) CharacterCard::appendV3Note(*card);
    return card;
}

Json BrowserCardImport::prefilledRole(const Json& card, const std::optional<QString>& importedImage) {
    const auto version = CharacterCard::version(card);
    // A flat card's fields are its own; the versioned ones keep them in `data`.
    const Json* source = version == CharacterCard::Version::V1 ? &card : CharacterCard::fieldSource(card);
    QHash<QString, QString> fields;
    for (const char* field : {"name", "description", "first_mes", "personality", "scenario", "mes_example",
                              "system_prompt", "post_history_instructions", "alternate_greetings", "creator_notes"}) {
        const QString key = QString::fromLatin1(field);
        fields.insert(key, CharacterCard::readField(source, key));
    }
    return CharacterCard::prefilledRole(fields, importedImage, source);
}

QString BrowserCardImport::cardName(const Json& card) {
    const auto version = CharacterCard::version(card);
    const Json* source = version == CharacterCard::Version::V1 ? &card : CharacterCard::fieldSource(card);
    return CharacterCard::readField(source, QStringLiteral("name"));
}

void BrowserCardImport::placeRole(Json& roles, const Json& role) {
    // A list that is null or of another type becomes an empty array, so the insert below has a
    // valid place to go.
    if (!roles.is_array()) roles = Json::array();
    const QString name = textMember(role, "name");
    for (auto& existing : roles) {
        if (textMember(existing, "name") == name) {
            existing = role;
            return;
        }
    }
    roles.insert(roles.begin(), role);
}

}  // namespace vorel
