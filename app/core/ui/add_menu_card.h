#pragma once

#include "core/ui/painted_icon.h"
#include "platform/vorel_export.h"

#include <QPushButton>

namespace vorel {

// One card of an add page ("create", "import", "scan"…): an icon, a bold title and a subtitle that
// wraps to the card's width; the whole card is the button.
class VOREL_EXPORT AddMenuCard final : public QPushButton {
    Q_OBJECT
public:
    // `tintedIcon`: the icon sits in a rounded square tinted with the theme colour.
    AddMenuCard(PaintedIcon icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr,
                bool tintedIcon = false);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
};

}  // namespace vorel
