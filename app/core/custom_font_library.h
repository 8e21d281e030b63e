#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

// The user's own font files as the font picker sees them: the families loaded, the name each is
// shown under, and adding (through a file dialog) and deleting one. The custom font manager of
// the settings implements it; screens below the settings reach it through this interface.
class CustomFontLibrary {
public:
    enum class PickResult { Added, Cancelled, Failed };

    virtual ~CustomFontLibrary() = default;
    [[nodiscard]] virtual QStringList getCustomFonts() const = 0;
    [[nodiscard]] virtual QString getFontDisplayName(const QString& family) const = 0;
    // Lets the user pick one font file and adds it; whether it was added, the user cancelled, or
    // adding failed (the file was no font, or could not be read or stored).
    [[nodiscard]] virtual QCoro::Task<PickResult> pickAndAddFont() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> deleteCustomFont(QString family) = 0;
};

}  // namespace vorel
