#pragma once

#include "core/json.h"
#include "livepage/live_page_config.h"
#include "platform/vorel_export.h"

#include <QHash>
#include <QString>
#include <optional>

namespace vorel {

// The LivePage as its editor's form holds it: seven texts as typed and the show-icon switch. Turns
// into the export file, the current configuration a modifier prompt carries, and the tag a reply
// writes; fills in from a stored page and from a model's tagged answer.
struct VOREL_EXPORT LivePageForm {
    QString name;
    QString slug;
    QString icon;
    QString htmlCode;
    QString dataDefine;
    QString dataDemo;
    QString note;
    bool showIcon = true;

    // The stored page's values; an absent optional text gives an empty field.
    [[nodiscard]] static LivePageForm fromConfig(const LivePageConfig& config);

    // The export object, keys in this order: name, slug, icon, showIcon, htmlCode, dataDefine,
    // dataDemo, note. Texts trimmed, an empty icon or note as ""; each data text as the JSON value
    // it holds, as a JSON string when it holds none, null when empty.
    [[nodiscard]] Json exportObject() const;
    // The export object as compact UTF-8 JSON (no whitespace between tokens, non-ASCII kept raw).
    [[nodiscard]] QByteArray exportBytes() const;
    // The form as a modifier prompt shows it: the same keys with the texts as typed; a data text
    // that is not JSON stays as typed, an empty one is null.
    [[nodiscard]] Json currentConfig() const;
    // The reply tag of this page with its sample data: the opening tag with the trimmed slug, a
    // line break, the trimmed sample data, a line break and the closing tag.
    [[nodiscard]] QString copyTagText() const;

    // The elements of a tagged answer (`<VOrelLivePageName>…</VOrelLivePageName>`, names matched
    // exactly, a closing tag of another name not ending one): element key → trimmed content, a
    // later element of a key replacing an earlier one, only the known keys kept. None when the
    // answer holds no element of a known key.
    [[nodiscard]] static std::optional<QHash<QString, QString>> readTaggedAnswer(const QString& answer);
    // The form a tagged answer fills in: every field from its element (a missing one empty); the
    // switch off only for "false" in any letter case. None when the answer holds no known element.
    [[nodiscard]] static std::optional<LivePageForm> fromTaggedAnswer(const QString& answer);

    bool operator==(const LivePageForm&) const = default;
};

}  // namespace vorel
