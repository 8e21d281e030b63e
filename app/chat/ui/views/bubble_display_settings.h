#pragma once

#include "chat/ui/views/markdown_style.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <optional>
#include <vector>

namespace vorel {

// The display keys of a chat record as the bubbles use them, with the colour rules of both
// sides. A colour counts only while its "use_custom_" flag is on; a custom colour that is fully
// opaque is drawn at the side's opacity, one with its own alpha as stored.
class VOREL_EXPORT BubbleDisplaySettings {
public:
    BubbleDisplaySettings() = default;
    [[nodiscard]] static BubbleDisplaySettings fromRecord(const Json& chatRecord);
    // The record keys of the twelve display colours ("user_bubble_color", …).
    [[nodiscard]] static const std::vector<const char*>& colorKeys();

    // The colour of a key ("user_bubble_color", …) when its custom flag is on and it is present.
    [[nodiscard]] std::optional<QColor> custom(const QString& key) const;
    [[nodiscard]] std::optional<double> number(const QString& key) const;
    [[nodiscard]] QString font(const QString& key) const { return m_fonts.value(key); }
    [[nodiscard]] std::optional<double> fontSize() const { return m_fontSize; }

    [[nodiscard]] QColor bubbleColor(bool isUser) const;
    [[nodiscard]] QColor textColor(bool isUser) const;
    [[nodiscard]] QColor nameTagColor(bool isUser) const;
    // Everything the message text is rendered with on that side.
    [[nodiscard]] MarkdownStyle markdownStyle(bool isUser, std::optional<double> fontSize) const;

    QHash<QString, QColor> m_colors;
    QSet<QString> m_customFlags;
    QHash<QString, double> m_numbers;
    QHash<QString, QString> m_fonts;
    std::optional<double> m_fontSize;
};

}  // namespace vorel
