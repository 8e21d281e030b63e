#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vorel {

// What the browser does with downloaded bytes: character cards in JSON files and PNG pictures are
// offered for import into the role editor, everything else is saved as a file.
class VOREL_EXPORT BrowserCardImport {
public:
    BrowserCardImport() = delete;

    enum class Kind { File, JsonCard, PngCard };
    struct Classified {
        Kind kind = Kind::File;
        Json card;
    };

    // JSON by type ("application/json") or name (".json", any case): a card when it is strict
    // UTF-8, a JSON object and passes isCharacterCardJson. PNG by type ("image/png") or name: a
    // card when the picture carries one. Anything else, and whatever is no card, is a file.
    [[nodiscard]] static Classified classify(const QByteArray& bytes, const QString& name, const QString& type);
    // "chara_card_v2" / "chara_card_v3" by `spec`, else both keys `name` and `description`.
    [[nodiscard]] static bool isCharacterCardJson(const std::optional<Json>& card);
    // The card in a PNG picture; a version 3 card gets the note that it is loaded as version 2.
    [[nodiscard]] static std::optional<Json> extractCharacterDataFromPng(const QByteArray& bytes);
    // The role the editor opens on. Throws CharacterCard::FieldError for a field that is not text.
    [[nodiscard]] static Json prefilledRole(const Json& card, const std::optional<QString>& importedImage);
    // The card's name as the role list is searched for it.
    [[nodiscard]] static QString cardName(const Json& card);
    // Stores an edited role in the list: in place of the first role of the same name, else first.
    static void placeRole(Json& roles, const Json& role);
};

}  // namespace vorel
