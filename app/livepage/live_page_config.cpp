#include "livepage/live_page_config.h"

namespace vorel {

namespace {
Json optionalText(const std::optional<QString>& value) { return value ? Json(toStd(*value)) : Json(); }

std::optional<QString> readOptional(const Json& row, const char* key) {
    const Json* value = jsonMember(row, key);
    if (!value) return std::nullopt;
    return jsonAsText(*value);
}

qint64 readTime(const Json& row, const char* key) {
    const Json* value = jsonMember(row, key);
    if (!value) return 0;
    if (value->is_number()) return value->get<qint64>();
    return jsonAsText(*value).toLongLong();
}
}  // namespace

LivePageConfig LivePageConfig::copyWith(const Changes& c) const {
    LivePageConfig out = *this;
    if (c.name) out.name = *c.name;
    if (c.slug) out.slug = *c.slug;
    if (c.icon) out.icon = *c.icon;
    if (c.showIcon) out.showIcon = *c.showIcon;
    if (c.htmlCode) out.htmlCode = *c.htmlCode;
    if (c.dataDefine) out.dataDefine = *c.dataDefine;
    if (c.dataDemo) out.dataDemo = *c.dataDemo;
    if (c.note) out.note = *c.note;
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
    LivePageConfig c;
    c.id = jsonText(row, "id");
    c.name = jsonText(row, "name");
    c.slug = jsonText(row, "slug");
    c.icon = readOptional(row, "icon");
    const Json* show = jsonMember(row, "show_icon");
    c.showIcon = !show || (show->is_boolean() ? show->get<bool>() : jsonAsText(*show) == QLatin1String("1"));
    c.htmlCode = jsonText(row, "html_code");
    c.dataDefine = readOptional(row, "data_define");
    c.dataDemo = readOptional(row, "data_demo");
    c.note = readOptional(row, "note");
    c.createdAt = readTime(row, "created_at");
    c.updatedAt = readTime(row, "updated_at");
    return c;
}

}  // namespace vorel
