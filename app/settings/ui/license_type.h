#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QList>
#include <QString>

namespace vorel {

// The licence kinds of the components the application is built on, each with its label, the
// path of its text among the application's assets and the colour of its chip.
enum class LicenseType { mit, bsd2Clause, bsd3Clause, apache2, bsl, lgpl21, lgpl3, ofl11, publicDomain };

[[nodiscard]] VOREL_EXPORT QList<LicenseType> allLicenseTypes();
[[nodiscard]] VOREL_EXPORT QString licenseLabel(LicenseType type);
// "assets/licenses/<label>.txt"; the resource ":/" + that path holds the text.
[[nodiscard]] VOREL_EXPORT QString licenseAssetPath(LicenseType type);
// The chip's colour, drawn at 70 % opacity.
[[nodiscard]] VOREL_EXPORT QColor licenseChipColor(LicenseType type);

}  // namespace vorel
