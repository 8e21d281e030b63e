#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace vorel {

class CustomFontLibrary;

// The full page in which the user picks a text style's font: from a preset list (a few named
// fonts and the system's), by typing its name, or among the custom font files, which can be added
// and deleted here. A preview shows a sample in the font being chosen. It pops with the chosen
// name ("Default" for the default font), or without a result when closed.
class VOREL_EXPORT FontPickerDialog final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Preset, Manual, Custom };
    struct Options {
        QString title;
        QString currentFont;
        QString defaultFont = QStringLiteral("Default");
        QStringList availableFonts;
        QStringList customFonts;
        bool isLoading = false;
        // Reports a reset at once (the style is reset even when the page is then cancelled).
        std::function<void(const QString& font)> onReset;
        std::function<QString(const QString& font)> getDisplayName;
        CustomFontLibrary* fontManager = nullptr;
        std::function<void()> onCustomFontsChanged;
    };

    static inline const QString kPreviewText =
        QStringLiteral("The quick brown fox jumps over the lazy dog. 快速的棕色狐狸跳过懒惰的狗。1234567890");

    explicit FontPickerDialog(Options options, QWidget* parent = nullptr);

    // The font a family name stands for: "Default" and the empty name apply no family.
    [[nodiscard]] static QFont fontFor(const QString& family, QFont base);

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] QString selectedFont() const { return m_selectedFont; }
    [[nodiscard]] QStringList localCustomFonts() const { return m_localCustomFonts; }

    // The user's actions, as the page's buttons run them.
    void setMode(Mode mode);
    void selectFont(const QString& font);
    void resetFromTopBar();
    [[nodiscard]] QCoro::Task<void> addCustomFont();
    [[nodiscard]] QCoro::Task<void> deleteCustomFont(QString family);

private:
    void rebuildList();
    void updatePreview();
    QWidget* buildFontList(QWidget* parent);
    QWidget* buildManualInput(QWidget* parent);
    QWidget* buildCustomFontList(QWidget* parent);
    void finish(const QVariant& result);

    Options m_options;
    QString m_selectedFont;
    Mode m_mode = Mode::Preset;
    QStringList m_localCustomFonts;
    QButtonGroup* m_modes;
    QWidget* m_listHolder;
    QVBoxLayout* m_listColumn;
    QPlainTextEdit* m_preview;
    QPointer<QLineEdit> m_manualField;
};

}  // namespace vorel
