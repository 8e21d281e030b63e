#pragma once

#include "core/custom_font_library.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

namespace vorel {

// The user's own font files, kept in "custom_fonts" under the documents folder and registered
// with the font database at start-up, so that text styled with a family name renders in them.
// The family name is the file's name up to its first dot. Qt registers font bytes under the
// family the font itself names, so a family name that differs is made a substitute for it.
// One instance for the process; every operation catches its own failures, logs one line and
// answers a neutral value.
class VOREL_EXPORT FontManagerService final : public CustomFontLibrary {
public:
    static FontManagerService& instance();

    // Registers every font file of the folder, one after another (the start-up's font step).
    [[nodiscard]] QCoro::Task<void> initialize();
    // The folder, created when missing; throws before the portable paths are known.
    [[nodiscard]] QString customFontsPath() const;

    [[nodiscard]] QStringList getCustomFonts() const override { return m_loadedFonts; }
    [[nodiscard]] QString getFontDisplayName(const QString& family) const override;
    [[nodiscard]] QCoro::Task<PickResult> pickAndAddFont() override;
    // Stores the bytes as `fileName` in the folder and registers them under `family`. False when
    // the folder or the file cannot be written, or when the bytes are no font (the file is then
    // removed again).
    [[nodiscard]] QCoro::Task<bool> addFontFromBytes(QByteArray bytes, QString family, QString fileName);
    [[nodiscard]] QCoro::Task<bool> deleteCustomFont(QString family) override;

    // "My_Font-Bold.ttf" gives "My_Font-Bold", "Noto.Sans.ttf" "Noto", ".hidden.ttf" "".
    [[nodiscard]] static QString extractFontName(const QString& path);
    // "my_font-BOLD" gives "My Font Bold".
    [[nodiscard]] static QString generateDisplayName(const QString& family);

    // Forgets the loaded families (not their registration): a new world starts with none.
    void forgetLoaded();

private:
    FontManagerService() = default;
    // Registers one file under `family`; false (logged) when it is missing, empty or no font.
    [[nodiscard]] QCoro::Task<bool> loadFontFromFile(QString path, QString family);
    void listFamily(const QString& family);

    QStringList m_loadedFonts;
    QHash<QString, QString> m_displayNames;
};

}  // namespace vorel
