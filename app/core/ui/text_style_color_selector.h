#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace vorel {

// The five colours of one kind of chat message (normal, italic and bold text, the blockquote
// background and the nickname background) in a collapsible tile. It keeps no colours: it shows
// what its owner passes, reports each choice with an is-custom flag (true for a colour picked,
// false with the default after Reset in the picker) and is given the new colours by its owner.
// Whether it is open survives those updates.
class VOREL_EXPORT TextStyleColorSelector final : public QWidget {
    Q_OBJECT
public:
    struct Colors {
        QColor normal, italic, bold;
        bool useCustomItalic = false;
        bool useCustomBold = false;
        QColor defaultNormal = Qt::white, defaultItalic = Qt::white, defaultBold = Qt::white;
        QColor blockquoteBg = Qt::black, defaultBlockquoteBg = Qt::black;
        bool useCustomBlockquoteBg = false;  // carried with the colour; not shown
        QColor nicknameBg = Qt::black, defaultNicknameBg = Qt::black;
    };
    using ColorChanged = std::function<void(const QColor& color, bool isCustom)>;
    struct Callbacks {
        ColorChanged normal, italic, bold, blockquoteBg, nicknameBg;
    };
    enum class Row { Normal, Italic, Bold, BlockquoteBg, NicknameBg };

    TextStyleColorSelector(QString title, Colors colors, Callbacks callbacks, QWidget* parent = nullptr);

    // The owner's new colours (after a callback); the tile stays open or closed.
    void setColors(Colors colors);
    [[nodiscard]] const Colors& colors() const { return m_colors; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // A row's swatch: opens the colour picker on the row's colour and reports what it gives.
    [[nodiscard]] QCoro::Task<void> pickRowColor(Row row);

private:
    [[nodiscard]] QColor rowColor(Row row) const;
    void rebuild();

    QString m_title;
    Colors m_colors;
    Callbacks m_callbacks;
    bool m_expanded = false;
    QVBoxLayout* m_column;
};

}  // namespace vorel
