#pragma once

#include "platform/vorel_export.h"

#include <QRectF>
#include <QString>
#include <QStringList>

class QFont;
class QPainter;

namespace vorel {

// Text drawn by a painter that wraps between words and breaks inside a word only where the word is
// wider than the line (an address, a key). The painter's own flags do either too little (a long
// word runs past the box) or too much (every line is cut wherever it ends, "the rol" and "e").
class VOREL_EXPORT WrappedText {
public:
    WrappedText() = delete;
    // The lines the text is laid out in at `width`, each paragraph starting a new one.
    [[nodiscard]] static QStringList lines(const QFont& font, const QString& text, qreal width);
    // The height those lines take.
    [[nodiscard]] static qreal height(const QFont& font, const QString& text, qreal width);
    // Draws the lines into `box`, from its top-left corner, in the painter's font and pen.
    static void draw(QPainter* painter, const QRectF& box, const QString& text);
};

}  // namespace vorel
