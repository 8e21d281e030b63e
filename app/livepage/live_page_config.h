#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// One LivePage: an HTML mini page a reply can open in the chat. Stored as one `live_pages` row;
// times are milliseconds since the epoch.
struct VOREL_EXPORT LivePageConfig {
    QString id;
    QString name;
    QString slug;
    std::optional<QString> icon;
    bool showIcon = true;
    QString htmlCode;
    std::optional<QString> dataDefine;
    std::optional<QString> dataDemo;
    std::optional<QString> note;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    // The fields a copy replaces; a field left unset keeps its value.
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> slug;
        std::optional<QString> icon;
        std::optional<bool> showIcon;
        std::optional<QString> htmlCode;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
    };
    [[nodiscard]] LivePageConfig copyWith(const Changes& changes) const;

    // The row: "id", "name", "slug", "icon", "show_icon" (1/0), "html_code", "data_define",
    // "data_demo", "note", "created_at", "updated_at"; unset optional texts are null.
    [[nodiscard]] Json toJson() const;
    // From a row of that shape (a missing or null text reads as empty, or unset where optional).
    [[nodiscard]] static LivePageConfig fromJson(const Json& row);
};

}  // namespace vorel
