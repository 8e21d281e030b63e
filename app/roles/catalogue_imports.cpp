/*
 * Patches event books in place, names and decodes knowledge texts, and builds prompt arrays from
 * downloaded bodies. Fresh ids come from RecordClock::uniqueMillisId, which is handed the caller's
 * predicate for ids already in use. Wrong shapes leave as ShapeError with a message in the user's
 * language, so the caller can show what() directly.
 */
#include "roles/catalogue_imports.h"

#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "storage/record_clock.h"
#include "storage/stores/event_book_store.h"

namespace vorel {

namespace {

bool absentOrNull(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

void stampDefaults(Json& prompt, const CatalogueImports::Taken& taken) {
    // Only absent keys are filled: a key present with null counts as contained and stays null.
    if (!prompt.contains("id")) prompt["id"] = toStd(RecordClock::uniqueMillisId(taken));
    if (!prompt.contains("role")) prompt["role"] = "system";
    if (!prompt.contains("position")) prompt["position"] = "relative";
    if (!prompt.contains("depth")) prompt["depth"] = 1;
    if (!prompt.contains("enableStatus")) prompt["enableStatus"] = "global";
}

}  // namespace

void CatalogueImports::fixEventBook(Json& book, const QString& entryName, const Taken& taken) {
    if (!book.is_object())
        throw ShapeError(toStd(pickText("事件书不是JSON对象", "The event book is not a JSON object")));
    const auto id = book.find("id");
    // The type is tested before get<std::string>, which would throw on a numeric id; such an id is
    // replaced like a missing one.
    const bool usable = id != book.end() && id->is_string() && EventBookStore::isValidBookId(toQ(id->get<std::string>()));
    if (!usable) book["id"] = toStd(RecordClock::uniqueMillisId(taken));
    // A null `meta` is replaced whole, an object without a name gains one and keeps its other
    // keys, and a `meta` of another type is left alone.
    if (absentOrNull(book, "meta")) {
        book["meta"] = Json{{"name", toStd(entryName)}};
    } else if (book["meta"].is_object() && !book["meta"].contains("name")) {
        book["meta"]["name"] = toStd(entryName);
    }
}

QString CatalogueImports::knowledgeFileName(const QString& entryName) {
    return FileNameUtils::boundedFileName(FileNameUtils::sanitizeFileName(entryName) + QStringLiteral(".txt"));
}

QString CatalogueImports::knowledgeText(const QByteArray& body, const QByteArray& contentType) {
    // Lower-casing lets "Application/JSON" match too. A body that fails to parse falls through to
    // the plain text below.
    if (contentType.toLower().contains("json"))
        if (const std::optional<Json> parsed = parseJson(body)) return dumpCompact(*parsed);
    return utf8Text(body);
}

Json CatalogueImports::promptsOf(const QByteArray& body, const QString& entryName, const Taken& taken) {
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        throw ShapeError(toStd(pickText("提示词文件不是JSON对象", "The prompt file is not a JSON object")));
    Json prompts = Json::array();
    // Ids stamped here count as taken for the prompts after them.
    QStringList stamped;
    // An empty `taken` is allowed and means that only ids stamped in this call are avoided.
    const Taken takenOrStamped = [&](const QString& id) { return stamped.contains(id) || (taken && taken(id)); };
    auto add = [&](Json prompt) {
        stampDefaults(prompt, takenOrStamped);
        if (prompt["id"].is_string()) stamped << toQ(prompt["id"].get<std::string>());
        prompts.push_back(std::move(prompt));
    };
    const Json& file = *parsed;
    if (const auto list = file.find("prompts"); list != file.end() && list->is_array()) {
        // Every element is checked before the first is added, so a bad one throws before any id is
        // drawn.
        for (const Json& element : *list) {
            if (!element.is_object())
                throw ShapeError(toStd(pickText("提示词不是JSON对象", "A prompt is not a JSON object")));
        }
        for (const Json& element : *list) add(element);
    } else if (file.contains("content")) {
        // Unlike in stampDefaults, null counts as absent here: "role": null becomes "system" for a
        // single prompt but stays null inside a `prompts` array.
        auto orDefault = [&](const char* key, Json fallback) {
            return absentOrNull(file, key) ? std::move(fallback) : file[key];
        };
        Json prompt = Json::object();
        prompt["name"] = orDefault("name", toStd(entryName));
        prompt["content"] = file["content"];
        prompt["role"] = orDefault("role", "system");
        prompt["position"] = orDefault("position", "relative");
        prompt["depth"] = orDefault("depth", 1);
        prompt["enableStatus"] = orDefault("enableStatus", "global");
        prompt["id"] = absentOrNull(file, "id") ? Json(toStd(RecordClock::uniqueMillisId(takenOrStamped))) : file["id"];
        add(std::move(prompt));
    }
    return prompts;
}

}  // namespace vorel
