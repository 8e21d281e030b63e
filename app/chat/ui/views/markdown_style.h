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
    // Web pictures wait for a click before they load: a model's reply can name any address, and
    // fetching it unasked would tell that host whatever the reply put into the address. A person's
    // own messages load theirs at once.
    bool webPicturesOnClick = true;

    bool operator==(const MarkdownStyle&) const = default;
};

}  // namespace vorel
