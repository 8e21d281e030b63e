/*
 * Converts between card JSON and the role the editor works on. On import, version() decides where
 * the fields lie, fieldSource() returns that object, readField() takes one text from it at a time,
 * and prefilledRole() files the texts under role keys. What the mapping does not cover travels
 * inside the role as JSON text, written by keepCardFields(). On export, fromForm() puts those
 * other fields back beside the form's values, and v3Of() derives the version 3 form. No state is
 * shared between calls.
 */
#include "roles/character_card.h"

#include "core/l10n.h"

namespace vorel {

namespace {

const char* const kGreetings = "alternate_greetings";

// The import's mapping: role key ← card field, in the order the prefilled map holds them.
struct Mapping {
    const char* roleKey;
    const char* cardField;
};
// A row also marks its card field as handled, so keepCardFields() no longer keeps it. A new row
// therefore needs a matching line in fromForm(), or exported cards lose that field.
constexpr Mapping kMapping[] = {
    {"name", "name"},
    {"desp", "description"},
    {"first_message", "first_mes"},
    {"personality", "personality"},
    {"scenario", "scenario"},
    {"mes_example", "mes_example"},
    {"system_prompt", "system_prompt"},
    {"post_history_instructions", "post_history_instructions"},
    {"alternate_greetings", "alternate_greetings"},
    {"creator_notes", "creator_notes"},
};

const char* const kBookField = "character_book";

// The card fields the editor shows (the import's mapping).
bool isMappedField(const std::string& key) {
    for (const Mapping& m : kMapping)
        if (key == m.cardField) return true;
    return false;
}

CharacterCard::FieldError notText(const QString& field) {
    return CharacterCard::FieldError(
        pickText(QStringLiteral("角色卡字段 \"%1\" 必须是文本"), QStringLiteral("Card field \"%1\" must be text"))
            .arg(field)
            .toStdString());
}

CharacterCard::FieldError dataNotObject() {
    return CharacterCard::FieldError(
        pickText("角色卡字段 \"data\" 必须是对象", "Card field \"data\" must be an object").toStdString());
}

QStringList fields(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* n : names) out << QString::fromLatin1(n);
    return out;
}

}  // namespace

// `spec` alone decides: a card with "chara_card_v3" and `spec_version` "2.0" is still version 3.
CharacterCard::Version CharacterCard::version(const Json& card) {
    const QString spec = jsonString(card, "spec");
    if (spec == QLatin1String("chara_card_v2")) return Version::V2;
    if (spec == QLatin1String("chara_card_v3")) return Version::V3;
    return Version::V1;
}

QString CharacterCard::lookupName(const Json& card) {
    // Unlike in fieldSource(), a version 3 card is not opened here: its top-level `name` counts,
    // even when `data` holds another.
    if (version(card) == Version::V2) {
        const Json* data = jsonMember(card, "data");
        if (!data || !data->is_object()) throw dataNotObject();
        return readField(data, QStringLiteral("name"));
    }
    return readField(&card, QStringLiteral("name"));
}

// The result points into `card`, which must outlive it and stay unchanged while it is used.
const Json* CharacterCard::fieldSource(const Json& card) {
    if (version(card) != Version::V1) {
        const Json* data = jsonMember(card, "data");
        if (!data || !data->is_object()) throw dataNotObject();
        return data;
    }
    // The keys only have to be present; their values may be empty. With nullptr, readField()
    // answers the empty text for every field.
    return card.contains("name") && card.contains("description") ? &card : nullptr;
}

// For each version this list and fieldsAfterBook() together name all ten mapped fields exactly
// once (9 + 1, 5 + 5, 10 + 0). Keep that sum when moving a field.
QStringList CharacterCard::fieldsBeforeBook(Version v) {
    switch (v) {
    case Version::V2:
        return fields({"name", "description", "first_mes", "personality", "scenario", "mes_example", "system_prompt",
                       "post_history_instructions", "creator_notes"});
    case Version::V3:
        return fields({"name", "description", "first_mes", "personality", "scenario"});
    case Version::V1:
        break;
    }
    return fields({"name", "description", "first_mes", "personality", "scenario", "mes_example", "system_prompt",
                   "post_history_instructions", "creator_notes", "alternate_greetings"});
}

QStringList CharacterCard::fieldsAfterBook(Version v) {
    switch (v) {
    case Version::V2:
        return fields({"alternate_greetings"});
    case Version::V3:
        return fields(
            {"mes_example", "system_prompt", "post_history_instructions", "creator_notes", "alternate_greetings"});
    case Version::V1:
        break;
    }
    return {};
}

bool CharacterCard::offersBook(const Json& card) {
    if (version(card) == Version::V1) return false;
    const Json* data = jsonMember(card, "data");
    // Presence of the key is enough, so a null book is offered too, although keepCardFields()
    // drops it. A `data` of the wrong kind gives false here instead of an error.
    return data && data->is_object() && data->contains("character_book");
}

QString CharacterCard::readField(const Json* source, const QString& field) {
    if (!source) return {};
    const Json* value = jsonMember(*source, toStd(field).c_str());
    if (!value) return {};
    if (field == QLatin1String(kGreetings)) {
        // Greetings never raise FieldError: a lone text is taken as it is, and ["Hi", "Hello"]
        // becomes "Hi|||Hello".
        if (!value->is_array()) return jsonAsText(*value);
        QStringList texts;
        for (const auto& item : *value) texts << jsonAsText(item);
        return RoleConfig::joinGreetings(texts);
    }
    if (!value->is_string()) throw notText(field);
    return toQ(value->get<std::string>());
}

Json CharacterCard::prefilledRole(const QHash<QString, QString>& fields, const std::optional<QString>& importedImage,
                                  const Json* source) {
    Json role = Json::object();
    // `fields` is keyed by card field, the role by role key: "first_mes" ends up as
    // "first_message". A field missing from `fields` still gets its key, with an empty text.
    for (const Mapping& m : kMapping) role[m.roleKey] = toStd(fields.value(QString::fromLatin1(m.cardField)));
    if (importedImage) role["imported_image"] = toStd(*importedImage);
    keepCardFields(role, source);
    return role;
}

void CharacterCard::keepCardFields(Json& role, const Json* source) {
    if (!source || !source->is_object()) return;
    Json kept = Json::object();
    for (auto it = source->begin(); it != source->end(); ++it) {
        // When a version 1 card is its own source, the spec keys lie among the fields. Kept, they
        // would return inside `data` on export, where fromForm() already writes its own pair one
        // level up.
        if (isMappedField(it.key()) || it.key() == "spec" || it.key() == "spec_version") continue;
        if (it.key() == kBookField) {
            // The book gets its own role key, apart from the other fields, so that
            // keptCharacterBook() can read it alone. It is stored whatever its kind, unless null.
            if (!it->is_null()) role[kCharacterBookKey] = toStd(dumpCompact(*it));
            continue;
        }
        kept[it.key()] = *it;
    }
    if (!kept.empty()) role[kKeptFieldsKey] = toStd(dumpCompact(kept));
}

std::string CharacterCard::knowledgeBookLink(const QString& file, const QString& cardName) {
    Json link = Json::object();
    link["file"] = toStd(file);
    link["char"] = toStd(cardName);
    return toStd(dumpCompact(link));
}

std::optional<CharacterCard::KnowledgeBookLink> CharacterCard::knowledgeBookLink(const Json& role) {
    const auto link = parseJson(jsonText(role, kKnowledgeBookKey));
    // Only `file` decides whether there is a link; an empty card name is passed on.
    if (!link || !link->is_object() || jsonText(*link, "file").isEmpty()) return std::nullopt;
    return KnowledgeBookLink{jsonText(*link, "file"), jsonText(*link, "char")};
}

std::optional<Json> CharacterCard::keptCharacterBook(const Json& role) {
    const QString text = jsonText(role, kCharacterBookKey);
    if (text.isEmpty()) return std::nullopt;
    auto book = parseJson(text);
    // keepCardFields() may have stored a list or a plain text as the book; such a value counts as
    // no book here.
    if (!book || !book->is_object()) return std::nullopt;
    return book;
}

void CharacterCard::appendV3Note(Json& card) {
    // The key is checked first because operator[] on a mutable object would add a null `data` to
    // the card.
    Json* data = card.is_object() && card.contains("data") ? &card["data"] : nullptr;
    if (!data || !data->is_object()) return;
    const QString note = pickText(
        "注意：这是一个 Character Card V3 角色卡，但目前以 V2 "
        "格式加载。请使用支持 V3 格式的应用程序以获得完整功能。",
        "Note: This is a Character Card V3 role card, but currently loaded as a V2 format. "
        "Please use an application that supports V3 format to get full functionality.");
    const Json* notes = jsonMember(*data, "creator_notes");
    // Earlier notes of another kind are turned into text. Without earlier notes the result still
    // starts with the two line breaks, and a second call appends the note again.
    const QString before = notes ? jsonAsText(*notes) : QString();
    (*data)["creator_notes"] = toStd(before + QStringLiteral("\n\n") + note);
}

Json CharacterCard::fromForm(const RoleConfig::Form& form, const std::optional<Json>& characterBook) {
    Json greetings = Json::array();
    for (const QString& g : RoleConfig::keptGreetings(form.greetings)) greetings.push_back(toStd(g));
    Json data = Json::object();
    data["name"] = toStd(form.name);
    data["description"] = toStd(form.desp);
    data["personality"] = toStd(form.personality);
    data["scenario"] = toStd(form.scenario);
    data["first_mes"] = toStd(form.firstMessage);
    data["mes_example"] = toStd(form.mesExample);
    data["creator_notes"] = toStd(form.creatorNotes);
    data["system_prompt"] = toStd(form.systemPrompt);
    data["post_history_instructions"] = toStd(form.postHistoryInstructions);
    data["alternate_greetings"] = std::move(greetings);
    if (characterBook && characterBook->is_object()) data[kBookField] = *characterBook;
    // This runs after the form's values and the book are set, and adds only names not yet in
    // `data`. A kept "tags" comes through, while a kept "name" could not undo an edit.
    if (form.initial && form.initial->is_object()) {
        const auto kept = parseJson(jsonText(*form.initial, kKeptFieldsKey));
        if (kept && kept->is_object())
            for (auto it = kept->begin(); it != kept->end(); ++it)
                if (!data.contains(it.key())) data[it.key()] = *it;
    }
    Json card = Json::object();
    card["spec"] = "chara_card_v2";
    card["spec_version"] = "2.0";
    card["data"] = std::move(data);
    return card;
}

Json CharacterCard::v3Of(const Json& card) {
    if (version(card) == Version::V3) return card;
    const Json* data = jsonMember(card, "data");
    // Works on a copy: `data` if it is an object, else the card's own top level as in version 1,
    // which is why the spec keys are erased next.
    Json fields = data && data->is_object() ? *data : (card.is_object() ? card : Json::object());
    fields.erase("spec");
    fields.erase("spec_version");
    const std::pair<const char*, Json> required[] = {{"tags", Json::array()},
                                                     {"creator", ""},
                                                     {"character_version", ""},
                                                     {"extensions", Json::object()},
                                                     {"group_only_greetings", Json::array()}};
    // Only absent keys are filled. A card with `tags` ["x"] keeps them and gains the other four.
    for (const auto& [key, empty] : required)
        if (!fields.contains(key)) fields[key] = empty;
    Json v3 = Json::object();
    v3["spec"] = "chara_card_v3";
    v3["spec_version"] = "3.0";
    v3["data"] = std::move(fields);
    return v3;
}

}  // namespace vorel
