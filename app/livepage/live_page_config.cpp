/*
 * Converts a page between its struct and its stored JSON row, and makes changed copies. Reading
 * goes key by key through small helpers that throw LivePageRowError on the first value that does
 * not fit, so a caller gets a complete page or an exception.
 */
#include "livepage/live_page_config.h"

namespace vorel {

namespace {
// A default Json is null, which optionalField() reads back as unset.
Json optionalText(const std::optional<QString>& value) { return value ? Json(toStd(*value)) : Json(); }

[[noreturn]] void refuse(const char* key) {
    throw LivePageRowError(std::string("LivePage row: \"") + key + "\" is missing or of the wrong kind");
}

QString requiredText(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) refuse(key);
    return toQ(it->get<std::string>());
}

std::optional<QString> optionalField(const Json& row, const char* key) {
    const auto it = row.find(key);
    // A missing key and an explicit null both mean unset; an empty string is a set value.
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) refuse(key);
    return toQ(it->get<std::string>());
}

qint64 requiredTime(const Json& row, const char* key) {
    const auto it = row.find(key);
    // Takes integers only: a time written as 1.5 or as a text is refused, not converted.
    if (it == row.end() || !it->is_number_integer()) refuse(key);
    return it->get<qint64>();
}

// Unlike the other readers this one never refuses a value: 1 is on, 2 is off, and a text such as
// "0" falls through to on.
bool showIconOf(const Json& row) {
    const auto it = row.find("show_icon");
    if (it == row.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<qint64>() == 1;
    return true;
}
}  // namespace

LivePageConfig LivePageConfig::copyWith(const Changes& c) const {
    // Starts from a full copy, so the id and creation time carry over. The update time also stays
    // unless the caller passes one; changing other fields does not advance it.
    LivePageConfig out = *this;
    if (c.name) out.name = *c.name;
    if (c.slug) out.slug = *c.slug;
    if (c.icon) out.icon = *c.icon;
    if (c.showIcon) out.showIcon = *c.showIcon;
    if (c.htmlCode) out.htmlCode = *c.htmlCode;
    // An empty text in the changes is still a set value, so it replaces the old one with an empty
    // text, not with unset.
    if (c.dataDefine) out.dataDefine = *c.dataDefine;
    if (c.dataDemo) out.dataDemo = *c.dataDemo;
    if (c.note) out.note = *c.note;
    if (c.updatedAt) out.updatedAt = *c.updatedAt;
    return out;
}

Json LivePageConfig::toJson() const {
    return Json{{"id", toStd(id)},
                {"name", toStd(name)},
                {"slug", toStd(slug)},
                {"icon", optionalText(icon)},
                {"show_icon", showIcon ? 1 : 0},
                {"html_code", toStd(htmlCode)},
                {"data_define", optionalText(dataDefine)},
                {"data_demo", optionalText(dataDemo)},
                {"note", optionalText(note)},
                {"created_at", createdAt},
                {"updated_at", updatedAt}};
}

LivePageConfig LivePageConfig::fromJson(const Json& row) {
    // Checked first so that the error names the row's shape and not a missing key.
    if (!row.is_object()) throw LivePageRowError("LivePage row is not an object");
    LivePageConfig c;
    c.id = requiredText(row, "id");
    c.name = requiredText(row, "name");
    c.slug = requiredText(row, "slug");
    c.icon = optionalField(row, "icon");
    c.showIcon = showIconOf(row);
    c.htmlCode = requiredText(row, "html_code");
    c.dataDefine = optionalField(row, "data_define");
    c.dataDemo = optionalField(row, "data_demo");
    c.note = optionalField(row, "note");
    c.createdAt = requiredTime(row, "created_at");
    c.updatedAt = requiredTime(row, "updated_at");
    return c;
}

QString LivePageConfig::toString() const {
    // One arg() call with all four texts fills the places in a single pass, so a "%2" inside a
    // page's name is not replaced in turn.
    return QStringLiteral("LivePageConfig(id: %1, name: %2, slug: %3, showIcon: %4)")
        .arg(id, name, slug, showIcon ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace vorel
