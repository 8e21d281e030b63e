#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace vorel {

// A stored row that cannot be read as a LivePage (a required text missing, a value of the wrong
// kind); the manager turns it into its neutral answer.
class VOREL_EXPORT LivePageRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One LivePage: an HTML mini page a reply can open in the chat. Stored as one `live_pages` row;
// times are milliseconds since the epoch. Two configurations are the same page when their ids are.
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

    // The fields a copy replaces; a field left unset keeps its value (so a copy never clears an
    // optional text). The id and the creation time always stay.
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> slug;
        std::optional<QString> icon;
        std::optional<bool> showIcon;
        std::optional<QString> htmlCode;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
        std::optional<qint64> updatedAt;
    };
    [[nodiscard]] LivePageConfig copyWith(const Changes& changes) const;

    // The row, keys in this order: "id", "name", "slug", "icon", "show_icon" (1/0), "html_code",
    // "data_define", "data_demo", "note", "created_at", "updated_at"; unset optional texts are null.
    [[nodiscard]] Json toJson() const;
    // From a row of that shape. "show_icon": only the integer 1 and true are on, any other integer
    // and false off, anything else (missing, null, a text) on. Throws LivePageRowError when a
    // required text or a time is missing or of another kind, or an optional one is neither text
    // nor null.
    [[nodiscard]] static LivePageConfig fromJson(const Json& row);

    // "LivePageConfig(id: …, name: …, slug: …, showIcon: true)", for logs.
    [[nodiscard]] QString toString() const;

    bool operator==(const LivePageConfig& other) const { return id == other.id; }
};

}  // namespace vorel
