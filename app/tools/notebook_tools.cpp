// The notebook tools: entries of one chat's notebook by category and key.
#include "core/error_text.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"
#include "tools/tool_arguments.h"
#include "tools/tool_service.h"
#include "tools/tool_service_p.h"

namespace vorel {

namespace {

using tools::failure;
using tools::success;

// The four texts are functions rather than constants, so pickText chooses the language at each
// call and not once at start-up.
QString keyError() { return pickText("key参数不能为空", "Key parameter cannot be empty"); }
QString valueError() { return pickText("value参数不能为空", "Value parameter cannot be empty"); }
QString notFound() { return pickText("未找到指定的数据", "Specified data not found"); }
// A prefix, not a whole message: callers append the action or delete type they could not handle,
// or hand it to failure together with the exception.
QString operationFailed() { return pickText("操作失败：", "Operation failed: "); }

// Built by hand instead of through failure, so the text stands under "message" beside "success"
// false. A get or delete by key answers this when no entry matches, while updateEntry reports the
// same text through failure.
Json notFoundMessage() { return Json{{"message", toStd(notFound())}, {"success", false}}; }

// A value as stored: objects and lists as JSON, anything else as its text, trimmed. Empty: none.
std::optional<QString> storedValue(const Json* value) {
    // A missing argument and a blank one both end as nullopt, so callers need a single test.
    if (!value) return std::nullopt;
    // Trimming applies only to the text branch. "  tall " is stored as "tall" and "   " counts as
    // no value, but an empty object still dumps as "{}" and is therefore a value that can be
    // stored.
    const QString text = value->is_object() || value->is_array() ? dumpCompact(*value) : jsonAsText(*value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Each handler that takes a key goes through here, so " Anna " given to set and "Anna" given to
// get name the same entry. A blank key is treated like a missing one; a key that is not a text
// makes args.text throw, which the calling tool turns into a failure.
std::optional<QString> trimmedKey(const ToolArguments& args) {
    const std::optional<QString> key = args.text("key");
    if (!key || key->trimmed().isEmpty()) return std::nullopt;
    return key->trimmed();
}

// The JSON query: a list as given, or a text that decodes to one; anything else means none.
Json jsonQuery(const ToolArguments& args) {
    // Read with raw and not with array, because array throws on anything but a list and would
    // refuse the text form accepted below.
    const Json* query = args.raw("json_query");
    if (!query) return nullptr;
    if (query->is_array()) return *query;
    if (query->is_string()) {
        // The text ["age",">","15"] decodes to a list and is used, while {"age":15} decodes to an
        // object and falls through to null, as does text that does not parse.
        const auto decoded = parseJson(toQ(query->get<std::string>()));
        if (decoded && decoded->is_array()) return *decoded;
    }
    return nullptr;
}

// What a step needs to reach one chat's entries. It is passed by value, so each coroutine frame
// holds its own chatId, but the store is only referenced: the tool coroutine that starts the step
// holds impl, and with it the stores, until the step has finished.
struct Notebook {
    NotebookStore& store;
    QString chatId;
};

// Writes one entry without asking whether the key exists, which is what separates it from
// updateEntry. The args reference must outlive every suspension here; it does because the caller
// keeps args in its own frame and awaits this task before leaving.
QCoro::Task<Json> setEntry(Notebook nb, QString category, const ToolArguments& args) {
    const std::optional<QString> key = trimmedKey(args);
    if (!key) co_return failure(keyError());
    const std::optional<QString> value = storedValue(args.raw("value"));
    if (!value) co_return failure(valueError());
    auto storing = nb.store.setKvData(nb.chatId, category, *key, *value);
    co_await std::move(storing);
    // The answer repeats the trimmed key and the stored text, not the raw arguments, so the model
    // sees what it has to ask for later.
    co_return success(Json{{"message", toStd(pickText("数据设置成功", "Data set successfully"))},
                           {"category", toStd(category)},
                           {"key", toStd(*key)},
                           {"value", toStd(*value)}});
}

// Reads one entry or a whole category. The test is for by_key alone, so any other queryType lists
// the category and needs no key; deleteEntries is stricter because its category branch destroys
// data.
QCoro::Task<Json> getEntries(Notebook nb, QString category, QString queryType, const ToolArguments& args) {
    if (queryType != QLatin1String("by_key")) {
        auto reading = nb.store.getKvDataByCategory(nb.chatId, category);
        const Json rows = co_await std::move(reading);
        co_return success(Json{{"data", rows}, {"category", toStd(category)}, {"count", rows.size()}});
    }
    const std::optional<QString> key = trimmedKey(args);
    if (!key) co_return failure(keyError());
    auto reading = nb.store.getKvDataByKey(nb.chatId, category, *key);
    const Json row = co_await std::move(reading);
    // Anything but an object from the store means that the key has no entry.
    if (!row.is_object()) co_return notFoundMessage();
    co_return success(Json{{"data", row}, {"category", toStd(category)}, {"key", toStd(*key)}});
}

// Replaces the value of an entry that must already exist; an unknown key is reported and nothing
// is created. The old row is read before the write because the answer carries both the old and the
// new value.
QCoro::Task<Json> updateEntry(Notebook nb, QString category, const ToolArguments& args) {
    const std::optional<QString> key = trimmedKey(args);
    if (!key) co_return failure(keyError());
    // Only the presence of a value is tested before the lookup. A blank value is found out after
    // it, so an unknown key with the value "  " is answered with not found and a known key with
    // the same value gets the value error.
    if (!args.raw("value")) co_return failure(valueError());
    auto reading = nb.store.getKvDataByKey(nb.chatId, category, *key);
    const Json row = co_await std::move(reading);
    if (!row.is_object()) co_return failure(notFound());
    const std::optional<QString> value = storedValue(args.raw("value"));
    if (!value) co_return failure(valueError());
    auto storing = nb.store.setKvData(nb.chatId, category, *key, *value);
    co_await std::move(storing);
    // old_value comes from the row read above and is null if that row has no "value" member.
    co_return success(Json{{"message", toStd(pickText("数据更新成功", "Data updated successfully"))},
                           {"category", toStd(category)},
                           {"key", toStd(*key)},
                           {"old_value", row.value("value", Json())},
                           {"new_value", toStd(*value)}});
}

// Deletes one entry or a whole category. The by_key branch returns in each of its cases, so a
// missing key can never fall through to the category delete below.
QCoro::Task<Json> deleteEntries(Notebook nb, QString category, QString deleteType, const ToolArguments& args) {
    const QString deleted = pickText("数据删除成功", "Data deleted successfully");
    if (deleteType == QLatin1String("by_key")) {
        const std::optional<QString> key = trimmedKey(args);
        if (!key) co_return failure(keyError());
        auto deleting = nb.store.deleteKvDataByKey(nb.chatId, category, *key);
        // The store's answer tells whether an entry was removed; false becomes the not found
        // message instead of a success.
        if (!co_await std::move(deleting)) co_return notFoundMessage();
        co_return success(Json{{"message", toStd(deleted)}, {"category", toStd(category)}, {"key", toStd(*key)}});
    }
    // Only an explicit whole-category delete empties a category: a misspelt type deletes nothing.
    if (deleteType != QLatin1String("by_category")) co_return failure(operationFailed() + deleteType);
    auto deleting = nb.store.deleteKvDataByCategory(nb.chatId, category);
    const int count = co_await std::move(deleting);
    // A category without entries is still a success, with a deleted_count of 0, unlike the by_key
    // branch where nothing deleted means not found.
    co_return success(Json{{"message", toStd(deleted)}, {"category", toStd(category)}, {"deleted_count", count}});
}

// Reads the full rows of the category and keeps only their keys, so the answer stays short while
// the store needs no query of its own for this.
QCoro::Task<Json> listKeys(Notebook nb, QString category) {
    auto reading = nb.store.getKvDataByCategory(nb.chatId, category);
    const Json rows = co_await std::move(reading);
    Json keys = Json::array();
    for (const Json& row : rows) keys.push_back(row.value("key", Json()));
    // Taken before the list is moved into the answer. Braced members are evaluated from left to
    // right, so a size read inside the braces would come after the move.
    const size_t count = keys.size();
    co_return success(Json{{"keys", std::move(keys)}, {"category", toStd(category)}, {"count", count}});
}

QCoro::Task<Json> listCategories(Notebook nb) {
    auto reading = nb.store.getKvDataCategories(nb.chatId);
    const QStringList categories = co_await std::move(reading);
    co_return success(Json{{"categories", toJsonArray(categories)}, {"count", categories.size()}});
}

// Here the category is optional. Missing and blank both reach the store as a null QString and show
// up as a null "category" in the answer; a real name is trimmed first. The query is repeated in
// the answer, so a null there tells the model that no usable list was received.
QCoro::Task<Json> searchEntries(Notebook nb, std::optional<QString> category, Json query) {
    const QString trimmed = category ? category->trimmed() : QString();
    auto searching = nb.store.searchKvData(nb.chatId, trimmed.isEmpty() ? QString() : trimmed, query);
    const Json rows = co_await std::move(searching);
    co_return success(Json{{"data", rows},
                           {"count", rows.size()},
                           {"category", trimmed.isEmpty() ? Json() : Json(toStd(trimmed))},
                           {"json_query", query}});
}

// Runs one call of a notebook whose category is set by the tool and not by the model. The
// parameters are taken by value because the coroutine may suspend: its frame then owns the
// arguments and a share of impl, which the steps use by reference.
QCoro::Task<Json> fixedCategoryNotebook(std::shared_ptr<ToolService::Impl> impl, QString chatId, QString category,
                                        Json arguments) {
    try {
        const ToolArguments args(arguments);
        const Notebook nb{impl->stores->notebook(), chatId};
        // A missing or non-text action throws here and is answered by the catch below, so the
        // chain only compares real texts.
        const QString action = args.requiredText("action");
        // Each branch puts its task here and a single co_await at the end runs it out. That await
        // has to stay inside the try, so that an exception thrown in a step arrives in the catch
        // and args is still alive while the step reads it.
        std::optional<QCoro::Task<Json>> step;
        if (action == QLatin1String("set")) {
            step = setEntry(nb, category, args);
        } else if (action == QLatin1String("get")) {
            if (!trimmedKey(args)) co_return failure(keyError());
            step = getEntries(nb, category, QStringLiteral("by_key"), args);
        } else if (action == QLatin1String("update")) {
            step = updateEntry(nb, category, args);
        } else if (action == QLatin1String("delete")) {
            if (!trimmedKey(args)) co_return failure(keyError());
            step = deleteEntries(nb, category, QStringLiteral("by_key"), args);
        } else if (action == QLatin1String("list")) {
            step = listKeys(nb, category);
        } else if (action == QLatin1String("list_with_value")) {
            // Listing with values is the category read of getEntries, so args is passed along but
            // no key is asked for.
            step = getEntries(nb, category, QStringLiteral("by_category"), args);
        } else if (action == QLatin1String("search")) {
            step = searchEntries(nb, category, jsonQuery(args));
        } else {
            co_return failure(operationFailed() + action);
        }
        co_return co_await std::move(*step);
    } catch (const std::exception& e) {
        co_return failure(QStringLiteral("操作失败: "), e);
    }
}

// Same dispatch as the fixed notebooks, but the model names the category and may choose between
// key and category for get and delete.
QCoro::Task<Json> customNotebook(std::shared_ptr<ToolService::Impl> impl, QString chatId, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const Notebook nb{impl->stores->notebook(), chatId};
        const QString action = args.requiredText("action");
        const std::optional<QString> category = args.text("category");
        // These two actions work without a category: list_categories spans the chat's notebook and
        // searchEntries accepts none. All others, even an unknown action, are stopped here first
        // when the category is missing or blank.
        const bool needsCategory = action != QLatin1String("list_categories") && action != QLatin1String("search");
        if (needsCategory && (!category || category->trimmed().isEmpty()))
            co_return failure(pickText("分类不能为空", "Category is required"));
        // Empty only for the two actions exempted above, and neither of them reads c: the search
        // gets the optional itself so that it can tell none from some.
        const QString c = category.value_or(QString());
        std::optional<QCoro::Task<Json>> step;
        if (action == QLatin1String("set"))
            step = setEntry(nb, c, args);
        else if (action == QLatin1String("get"))
            step = getEntries(nb, c, args.text("query_type").value_or(QStringLiteral("by_key")), args);
        else if (action == QLatin1String("update"))
            step = updateEntry(nb, c, args);
        else if (action == QLatin1String("delete"))
            step = deleteEntries(nb, c, args.text("delete_type").value_or(QStringLiteral("by_key")), args);
        else if (action == QLatin1String("list"))
            step = listKeys(nb, c);
        else if (action == QLatin1String("list_with_value"))
            step = getEntries(nb, c, QStringLiteral("by_category"), args);
        else if (action == QLatin1String("list_categories"))
            step = listCategories(nb);
        else if (action == QLatin1String("search"))
            step = searchEntries(nb, category, jsonQuery(args));
        else
            co_return failure(operationFailed() + action);
        co_return co_await std::move(*step);
    } catch (const std::exception& e) {
        co_return failure(operationFailed(), e);
    }
}

// All that differs between the fixed notebooks; fixedNotebookTool and fixedCategoryNotebook serve
// them all. Texts come in Chinese and English pairs for pickText. The category is the name under
// which entries are stored, so changing it would leave existing entries out of the tool's reach,
// and it is read as Latin-1.
struct FixedNotebook {
    const char* name;
    const char* category;
    const char* descriptionZh;
    const char* descriptionEn;
    const char* actionZh;
    const char* actionEn;
    const char* keyZh;
    const char* keyEn;
    const char* valueZh;
    const char* valueEn;
};

// Filled by position: the strings have to follow the field order of FixedNotebook, and since all
// fields have one type the compiler would accept two swapped ones.
const FixedNotebook kCharacter{
    "character_notebook",
    "character",
    "角色记事本工具 - 用于记录和管理角色相关信息",
    "Character notebook tool - for recording and managing character related information",
    "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有角色的名称）、"
    "list_with_value（列出所有角色的名称和值）",
    "Action type: set (set), get (get), update (update), delete (delete), list (list all characters)",
    "角色名称或标识",
    "Character name or identifier",
    "角色信息内容",
    "Character information content"};

const FixedNotebook kScene{
    "scene_notebook",
    "scene",
    "场景记事本工具 - 用于记录和管理场景相关信息",
    "Scene notebook tool - for recording and managing scene related information",
    "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有场景名称）、"
    "list_with_value（列出所有场景的名称和值）",
    "Action type: set (set), get (get), update (update), delete (delete), list (list all scenes)",
    "场景名称或标识",
    "Scene name or identifier",
    "场景信息内容",
    "Scene information content"};

const FixedNotebook kItem{
    "item_notebook",
    "item",
    "物品记事本工具 - 用于记录和管理物品相关信息",
    "Item notebook tool - for recording and managing item related information",
    "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有物品名称）、"
    "list_with_value（列出所有物品的名称和值）",
    "Action type: set (set), get (get), update (update), delete (delete), list (list all items)",
    "物品名称或标识",
    "Item name or identifier",
    "物品信息内容",
    "Item information content"};

// Starts from an explicit array, so the enum of a schema is a list in the given order however many
// names are passed.
Json actions(std::initializer_list<const char*> names) {
    Json list = Json::array();
    for (const char* n : names) list.push_back(n);
    return list;
}

// Turns one description into a tool the model can call. The schema offers no category and no chat
// id: both are bound in the handler, so a call can only reach this chat and this category.
AgentTool fixedNotebookTool(const std::shared_ptr<ToolService::Impl>& impl, const QString& chatId,
                            const FixedNotebook& n) {
    using tools::property;
    const QString query = QStringLiteral("JSON查询，如 [\"age\",\">\",\"15\"]");
    // Only action is required by the schema, since the need for key and value depends on the
    // action; the handlers check those themselves.
    Json properties{
        {"action",
         property("string", pickText(n.actionZh, n.actionEn),
                  Json{{"enum", actions({"set", "get", "update", "delete", "list", "list_with_value", "search"})}})},
        {"key", property("string", pickText(n.keyZh, n.keyEn))},
        {"value", property("string", pickText(n.valueZh, n.valueEn))},
        {"json_query", property("array", query, Json{{"items", Json{{"type", "string"}}}})}};
    // An own copy for the handler, which lives on in the returned tool after this function has
    // ended.
    const QString category = QString::fromLatin1(n.category);
    return tools::makeTool(n.name, pickText(n.descriptionZh, n.descriptionEn),
                           tools::objectSchema(std::move(properties), {QStringLiteral("action")}),
                           [impl, chatId, category](Json arguments) {
                               // The arguments are moved into the coroutine's parameter, so they
                               // stay alive across its suspensions whatever the caller does with
                               // its own.
                               return fixedCategoryNotebook(impl, chatId, category, std::move(arguments));
                           });
}

}  // namespace

// The three fixed tools differ only in the description they pass on.
AgentTool ToolService::createCharacterNotebookTool(QString chatId) const {
    return fixedNotebookTool(m_impl, chatId, kCharacter);
}

AgentTool ToolService::createSceneNotebookTool(QString chatId) const {
    return fixedNotebookTool(m_impl, chatId, kScene);
}

AgentTool ToolService::createItemNotebookTool(QString chatId) const { return fixedNotebookTool(m_impl, chatId, kItem); }

AgentTool ToolService::createCustomNotebookTool(QString chatId) const {
    using tools::property;
    // The defaults shown for query_type and delete_type are repeated as value_or in
    // customNotebook, which is what takes effect when the model leaves them out. Change both
    // places together.
    Json properties{
        {"action",
         property(
             "string",
             pickText(
                 "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出分类下所有记录名称）"
                 "、list_with_value（列出分类下所有记录的名称和值）、list_categories（获取分类列表）",
                 "Action type: set (set), get (get), update (update), delete (delete), list (list all "
                 "records under category), list_categories (get category list)"),
             Json{{"enum", actions({"set", "get", "update", "delete", "list", "list_with_value", "list_categories",
                                    "search"})}})},
        {"category", property("string", pickText("自定义分类名称", "Custom category name"))},
        {"key", property("string", pickText("记录的键名", "Record key name"))},
        {"value", property("string", pickText("记录的内容", "Record content"))},
        {"json_query", property("array", QStringLiteral("JSON查询，如 [\"age\",\">\",\"15\"]，可选"),
                                Json{{"items", Json{{"type", "string"}}}})},
        {"query_type", property("string",
                                pickText("查询类型：by_key（按键名查询）、by_category（按分类查询所有）",
                                         "Query type: by_key (query by key), by_category (query by category)"),
                                Json{{"enum", actions({"by_key", "by_category"})}, {"default", "by_key"}})},
        {"delete_type", property("string",
                                 pickText("删除类型：by_key（按键名删除）、by_category（删除整个分类）",
                                          "Delete type: by_key (delete by key), by_category (delete entire category)"),
                                 Json{{"enum", actions({"by_key", "by_category"})}, {"default", "by_key"}})}};
    // Captures a share of m_impl and not this, so the handler does not depend on the ToolService
    // object that created it.
    return tools::makeTool(
        "custom_notebook",
        pickText("自定义记事本工具 - 用于记录和管理自定义分类的信息",
                 "Custom notebook tool - for recording and managing custom category information"),
        tools::objectSchema(std::move(properties), {QStringLiteral("action")}),
        [impl = m_impl, chatId](Json arguments) { return customNotebook(impl, chatId, std::move(arguments)); });
}

}  // namespace vorel
