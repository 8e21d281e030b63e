#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace vorel {

class CustomFontLibrary;

// The three fonts of one kind of chat message (normal, italic and bold text) in a collapsible
// tile; each opens the font picker. It keeps no fonts: it shows what its owner passes and reports
// each choice with an is-custom flag (true unless the name is "Default"), and is given the new
// fonts by its owner. A font is named by its family; "Default" is the default font.
class VOREL_EXPORT TextStyleFontSelector final : public QWidget {
    Q_OBJECT
public:
    struct Fonts {
        QString normal = QStringLiteral("Default");
        QString italic = QStringLiteral("Default");
        QString bold = QStringLiteral("Default");
        bool useCustomItalic = false;
        bool useCustomBold = false;
        QString defaultNormal = QStringLiteral("Default");
        QString defaultItalic = QStringLiteral("Default");
        QString defaultBold = QStringLiteral("Default");
    };
    using FontChanged = std::function<void(const QString& font, bool isCustom)>;
    struct Callbacks {
        FontChanged normal, italic, bold;
    };
    enum class Row { Normal, Italic, Bold };

    // The names of the installed system fonts; throws when they cannot be listed.
    using SystemFontLister = std::function<QStringList()>;

    // `fontLibrary` may be null: no custom fonts. `systemFonts` empty: the font database's families.
    TextStyleFontSelector(QString title, Fonts fonts, Callbacks callbacks, CustomFontLibrary* fontLibrary,
                          SystemFontLister systemFonts = {}, QWidget* parent = nullptr);

    void setFonts(Fonts fonts);
    [[nodiscard]] const Fonts& fonts() const { return m_fonts; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    [[nodiscard]] bool isLoadingFonts() const { return m_loadingFonts; }
    [[nodiscard]] QStringList availableFonts() const { return m_availableFonts; }
    [[nodiscard]] QStringList customFonts() const { return m_customFonts; }

    // "默认字体"/"Default Font" for "Default", the names of the two named presets, else the name.
    [[nodiscard]] static QString fontDisplayName(const QString& font);
    // The preset list when the system fonts cannot be listed.
    [[nodiscard]] static QStringList fallbackFonts();

    // A row's box: opens the picker on the row's font and reports what it gives.
    [[nodiscard]] QCoro::Task<void> pickRowFont(Row row);

private:
    QCoro::Task<void> loadSystemFonts();
    void loadCustomFonts();
    void rebuild();

    QString m_title;
    Fonts m_fonts;
    Callbacks m_callbacks;
    CustomFontLibrary* m_fontLibrary;
    SystemFontLister m_systemFonts;
    bool m_expanded = false;
    bool m_loadingFonts = false;
    QStringList m_availableFonts;
    QStringList m_customFonts;
    QVBoxLayout* m_column;
};

}  // namespace vorel
