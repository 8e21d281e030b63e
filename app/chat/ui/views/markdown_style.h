#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace vorel {

// The display inputs of a rendered message: an absent colour or font means the theme's own.
// Font names "" and "Default" both mean the theme's family.
struct MarkdownStyle {
    std::optional<double> fontSize;
    std::optional<QColor> textColor;
    std::optional<QColor> italicTextColor;
    std::optional<QColor> boldTextColor;
    std::optional<QColor> blockquoteBackgroundColor;
    QString normalTextFont;
    QString italicTextFont;
    QString boldTextFont;

    bool operator==(const MarkdownStyle&) const = default;
};

}  // namespace vorel
