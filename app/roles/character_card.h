#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "roles/role_config.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace vorel {

// Character cards as role-play programs exchange them, and how they meet a role: the fields the
// role list's import reads (versions 1 to 3) and maps onto a prefilled role, and the card the
// role editor exports ("chara_card_v2", with its version 3 form beside it in pictures).
class VOREL_EXPORT CharacterCard {
public:
    CharacterCard() = delete;

    enum class Version { V1, V2, V3 };

    // A card field of the wrong kind; what() is the message for the user in the interface's
    // language ("Card field \"name\" must be text").
    class FieldError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // "chara_card_v2" and "chara_card_v3" by `spec`; anything else is a version 1 card.
    [[nodiscard]] static Version version(const Json& card);

    // The name the import looks the card up under among the stored roles: `data.name` of a
    // version 2 card, else the top-level `name`, else the empty text. Throws FieldError when the
    // value is not text or a version 2 card has no `data` object.
    [[nodiscard]] static QString lookupName(const Json& card);

    // The object the fields are read from: `data` for versions 2 and 3 (FieldError when it is not
    // an object), the card itself for a version 1 card with both `name` and `description`, and
    // nullptr (every field empty) for one without.
    [[nodiscard]] static const Json* fieldSource(const Json& card);

    // The card fields the import reads before it asks about the card's character book, and after.
    [[nodiscard]] static QStringList fieldsBeforeBook(Version version);
    [[nodiscard]] static QStringList fieldsAfterBook(Version version);
    // Whether the import asks about a character book: versions 2 and 3 whose data has the key.
    [[nodiscard]] static bool offersBook(const Json& card);

    // One field's text: missing or null gives the empty text; `alternate_greetings` is a list whose
    // items' texts are joined with "|||" (another value gives its text form); any other field must
    // be text (FieldError otherwise).
    [[nodiscard]] static QString readField(const Json* source, const QString& field);

    // The map the role editor is opened on, keyed as a role and in the order of the import's
    // mapping; `imported_image` only for a card that came in a picture. It has no `id`. With the
    // card's field source it also keeps, for the card the role exports later, every other field
    // the card brought (keptRoleKeys).
    [[nodiscard]] static Json prefilledRole(const QHash<QString, QString>& fields,
                                            const std::optional<QString>& importedImage, const Json* source = nullptr);

    // The role keys that carry what a card brought beyond the fields the editor shows, each a JSON
    // text, so that the card the role exports gives a peer back everything it wrote: the card's
    // other fields in their order (tags, creator, character_version, extensions of any name,
    // group_only_greetings, ...), its character book as read, and the name of the knowledge book
    // that was made of that book ({"file": its name, "char": the name that stood for "{{char}}"}).
    static constexpr const char* kKeptFieldsKey = "card_kept_fields";
    static constexpr const char* kCharacterBookKey = "card_character_book";
    static constexpr const char* kKnowledgeBookKey = "card_knowledge_book";
    // The link value for the knowledge book `file` made of the book of the card named `cardName`.
    [[nodiscard]] static std::string knowledgeBookLink(const QString& file, const QString& cardName);
    struct KnowledgeBookLink {
        QString file;
        QString cardName;
    };
    [[nodiscard]] static std::optional<KnowledgeBookLink> knowledgeBookLink(const Json& role);
    // Adds kKeptFieldsKey and kCharacterBookKey to `role` from the card's field source; nothing
    // when the card brought nothing else.
    static void keepCardFields(Json& role, const Json* source);
    // The character book a role keeps from its card, or none.
    [[nodiscard]] static std::optional<Json> keptCharacterBook(const Json& role);

    // Appends the note that a version 3 card was loaded as version 2 to `data.creator_notes`.
    static void appendV3Note(Json& card);

    // The card the role editor exports from its current fields: the ten fields the editor shows,
    // the character book when there is one, then the other fields the role kept from its card.
    [[nodiscard]] static Json fromForm(const RoleConfig::Form& form,
                                       const std::optional<Json>& characterBook = std::nullopt);
    // The version 3 form of a card ("chara_card_v3", "3.0"): its fields, plus the ones version 3
    // requires and the card lacks (tags, creator, character_version, extensions,
    // group_only_greetings) empty. A version 3 card comes back as it is.
    [[nodiscard]] static Json v3Of(const Json& card);
};

}  // namespace vorel
