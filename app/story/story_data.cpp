/*
 * Looks up typed values in a story's JSON and turns a missing or wrongly typed one into nullopt or
 * an empty container. The title, role and line lookups are built on those readers, so odd input
 * gives them a fallback instead of an exception. Returned references and pointers lead into the
 * caller's JSON or to a static empty value, so they must not outlive the story or a change to it.
 * shapeError is the strict counterpart and reports wrong types that the readers pass over.
 */
#include "story/story_data.h"

#include "core/l10n.h"

#include <QHash>

namespace vorel {

namespace {

// Static, so the reference that list() hands out stays valid after the call.
const Json& emptyList() {
    static const Json empty = Json::array();
    return empty;
}

const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

}  // namespace

std::optional<QString> StoryData::text(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return toQ(value->get<std::string>());
}

std::optional<qint64> StoryData::integer(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    // The JSON library counts unsigned numbers as integers too, so both kinds pass here.
    // 9223372036854775808, one past the signed maximum, is then dropped below, since the
    // conversion to qint64 would make it negative.
    if (!value || !value->is_number_integer()) return std::nullopt;
    // An unsigned value past the signed range is no count any story means.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<bool> StoryData::boolean(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const Json& StoryData::list(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    return value && value->is_array() ? *value : emptyList();
}

const Json& StoryData::object(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    return value && value->is_object() ? *value : emptyObject();
}

Json& StoryData::mutableTalks(Json& data) {
    if (!data.is_object()) data = Json::object();
    // `[]` adds a null member when the key is missing, and the next line turns that null, or a
    // value of another type, into a list.
    Json& talks = data["talks"];
    if (!talks.is_array()) talks = Json::array();
    return talks;
}

QString StoryData::title(const Json& data) {
    const Json& m = meta(data);
    // An empty name is still text and is returned as it is; `title` is read when `name` is missing
    // or not a string.
    if (auto name = text(m, "name")) return *name;
    return text(m, "title").value_or(QString());
}

QString StoryData::displayTitle(const Json& data) {
    const Json& m = meta(data);
    if (auto name = text(m, "name")) return *name;
    if (auto t = text(m, "title")) return *t;
    return pickText("未命名故事", "Unnamed Story");
}

QString StoryData::detail(const Json& data) {
    const Json& m = meta(data);
    if (auto d = text(m, "detail")) return *d;
    return text(m, "description").value_or(QString());
}

const Json* StoryData::findRole(const Json& data, const QString& roleId) { return findRoleIn(roles(data), roleId); }

const Json* StoryData::findRoleIn(const Json& roles, const QString& roleId) {
    if (!roles.is_array()) return nullptr;
    // The member check keeps an entry without an id from matching an empty `roleId`, as its id
    // would read as "". With duplicate ids the first entry wins.
    for (const Json& role : roles)
        if (role.is_object() && jsonMember(role, "id") && jsonText(role, "id") == roleId) return &role;
    return nullptr;
}

Json StoryData::unknownRole() {
    return Json{{"name", toStd(pickText("未知角色", "Unknown role"))}, {"base64", ""}, {"ismain", false}};
}

Json StoryData::speakerOf(const Json& data, const Json& talk) {
    const Json* role = findRole(data, jsonText(talk, "role_id"));
    return role ? *role : unknownRole();
}

QString StoryData::roleName(const Json& role) { return jsonText(role, "name"); }

// A missing `type` reads as nullopt, which equals no string, so such a line is a character's.
bool StoryData::isAside(const Json& talk) { return text(talk, "type") == QStringLiteral("aside"); }

QString StoryData::lineKey(const Json& talk) {
    if (jsonMember(talk, "id")) return jsonText(talk, "id");
    // Seed 0: the same text gives the same key for as long as the program runs (and after).
    const size_t hash = qHash(jsonText(talk, "text"), size_t(0));
    // Lines without an id that share speaker and text get the same key, and findLine then returns
    // the first of them. Editing the text of such a line changes its key.
    return jsonText(talk, "role_id") + QLatin1Char('_') + QString::number(quint64(hash));
}

qsizetype StoryData::findLine(const Json& data, const QString& key) {
    const Json& lines = talks(data);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lineKey(lines[i]) == key) return qsizetype(i);
    return -1;
}

namespace {

bool presentNotNull(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    return value && !value->is_null();
}

QString notText(const char* what) { return pickText("%1 不是文本", "%1 is not text").arg(QString::fromLatin1(what)); }

}  // namespace

std::optional<QString> StoryData::shapeError(const Json& data) {
    if (!data.is_object()) return pickText("内容不是 JSON 对象", "the content is not a JSON object");
    // The library's `[]` on a const object must not be given a missing key, so presentNotNull
    // comes before each such access in this method.
    if (presentNotNull(data, "meta") && !data["meta"].is_object())
        return pickText("\"meta\" 不是对象", "\"meta\" is not an object");
    for (const char* key : {"talks", "roles"}) {
        if (!presentNotNull(data, key)) continue;
        const Json& list = data[key];
        if (!list.is_array()) return pickText("\"%1\" 不是列表", "\"%1\" is not a list").arg(QLatin1String(key));
        for (const Json& entry : list)
            if (!entry.is_object())
                return pickText("\"%1\" 中有一项不是对象", "an entry of \"%1\" is not an object")
                    .arg(QLatin1String(key));
    }
    // The loop above has returned already if an entry was not an object, so the members can be
    // read directly here and for the roles.
    for (const Json& talk : talks(data))
        if (presentNotNull(talk, "text") && !talk["text"].is_string()) return notText("\"text\"");
    for (const Json& role : roles(data))
        if (presentNotNull(role, "name") && !role["name"].is_string()) return notText("\"name\"");
    // integer() decides what is whole, so 12.0 and a number beyond the qint64 range are reported
    // as well.
    if (presentNotNull(data, "last_read_index") && !integer(data, "last_read_index"))
        return pickText("\"last_read_index\" 不是整数", "\"last_read_index\" is not a whole number");
    return std::nullopt;
}

}  // namespace vorel
