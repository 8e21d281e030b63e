/*
 * Turns the items of an archive's preview into "<id>:<label>" keys and reads the user's choices
 * back as sets of keys or ids. The functions keep no state and share one key format:
 * `selectionKey` builds it, `chosenKeys` collects the ticked keys and `idPart` cuts them down to
 * ids. The file-name functions derive an item id from a file's name, to be compared with those
 * ids.
 */
#include "storage/backup/backup_selection.h"

#include "core/l10n.h"
#include "storage/backup/backup_paths_p.h"

namespace vorel {

namespace {

const QString kJsonSuffix = QStringLiteral(".json");

}  // namespace

const QStringList& BackupSelection::categoryKeys() {
    static const QStringList keys{
        QStringLiteral("apiConfigs"),   QStringLiteral("maskConfigs"),    QStringLiteral("roleConfigs"),
        QStringLiteral("systemPrompt"), QStringLiteral("customPrompts"),  QStringLiteral("chats"),
        QStringLiteral("stories"),      QStringLiteral("knowledgeBooks"), QStringLiteral("injectedPrompts"),
        QStringLiteral("eventBooks"),   QStringLiteral("momentsConfigs"), QStringLiteral("kvdata"),
        QStringLiteral("homeSettings")};
    return keys;
}

const QStringList& BackupSelection::itemCategoryKeys() {
    static const QStringList keys{
        QStringLiteral("apiConfigs"),      QStringLiteral("roleConfigs"), QStringLiteral("maskConfigs"),
        QStringLiteral("chats"),           QStringLiteral("stories"),     QStringLiteral("knowledgeBooks"),
        QStringLiteral("injectedPrompts"), QStringLiteral("eventBooks"),  QStringLiteral("momentsConfigs"),
        QStringLiteral("kvdata"),          QStringLiteral("homeSettings")};
    return keys;
}

RestoreOptions BackupSelection::allCategories() {
    Json options = Json::object();
    for (const QString& key : categoryKeys()) options[toStd(key)] = true;
    return options;
}

DetailedOptions BackupSelection::allItems(const Json& preview) {
    Json detailed = Json::object();
    for (const QString& key : itemCategoryKeys()) {
        // A category that the preview lacks, or that is no array, still gets an empty map, which
        // `chosenKeys` reads as every item.
        Json items = Json::object();
        const Json* list = jsonMember(preview, toStd(key).c_str());
        if (list && list->is_array())
            for (const Json& item : *list)
                if (item.is_object()) items[toStd(selectionKey(item))] = true;
        detailed[toStd(key)] = std::move(items);
    }
    return detailed;
}

QString BackupSelection::selectionKey(const Json& item) {
    QString label = QStringLiteral("unnamed");
    // The first field found wins and the later ones are not tried: id 7 with only a `title` "A"
    // gives "7:A".
    for (const char* field : {"name", "title", "fileName"}) {
        if (jsonMember(item, field)) {
            label = jsonText(item, field);
            break;
        }
    }
    return jsonText(item, "id") + QLatin1Char(':') + label;
}

QString BackupSelection::idPart(const QString& key) {
    // The first colon ends the id, so a label may hold colons itself: "12:a:b" gives "12".
    const int colon = key.indexOf(QLatin1Char(':'));
    return colon < 0 ? key : key.left(colon);
}

bool BackupSelection::isChosen(const RestoreOptions& options, const char* category) {
    const Json* value = jsonMember(options, category);
    // The type is checked before the read, so a number 1 or a text "true" counts as not chosen.
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<QSet<QString>> BackupSelection::chosenKeys(const DetailedOptions& detailed, const char* category) {
    const Json* map = jsonMember(detailed, category);
    if (!map || !map->is_object() || map->empty()) return std::nullopt;
    QSet<QString> chosen;
    for (auto it = map->begin(); it != map->end(); ++it)
        if (it->is_boolean() && it->get<bool>()) chosen.insert(toQ(it.key()));
    return chosen;
}

std::optional<QSet<QString>> BackupSelection::chosenIds(const DetailedOptions& detailed, const char* category) {
    const auto keys = chosenKeys(detailed, category);
    // Passes nullopt on, as an empty set would mean that nothing is chosen.
    if (!keys) return std::nullopt;
    QSet<QString> ids;
    // Keys that share an id merge: with "7:A" ticked and "7:B" not, the result is {"7"}, which
    // stands for both.
    for (const QString& key : *keys) ids.insert(idPart(key));
    return ids;
}

QString BackupSelection::storyItemId(const QString& fileName) {
    return fileName.endsWith(kJsonSuffix) ? fileName.chopped(kJsonSuffix.size()) : backuppaths::lessExtension(fileName);
}

QString BackupSelection::bookItemId(const QString& fileName) {
    // Strips the vector suffix and runs again on the rest, so "x.txt.vector.json" becomes "x.txt"
    // and then "x", the id of its book. The size check keeps a name that is nothing but the suffix
    // from shrinking to an empty text.
    if (fileName.endsWith(backuppaths::kVectorSuffix) && fileName.size() > backuppaths::kVectorSuffix.size())
        return bookItemId(fileName.chopped(backuppaths::kVectorSuffix.size()));
    return backuppaths::lessExtension(fileName);
}

QString BackupSelection::eventBookItemId(const QString& fileName) { return storyItemId(fileName); }

Json BackupSelection::injectedPromptItem(Json record) {
    if (record.is_object() && !record.contains("name")) {
        const Json* title = jsonMember(record, "title");
        // The right side is evaluated first and yields its own copy, so inserting `name` into the
        // record cannot disturb the value `title` points to.
        record["name"] = title ? *title : Json(toStd(pickText("未命名提示词", "Unnamed Prompt")));
    }
    return record;
}

}  // namespace vorel
