/*
 * Answers questions about a licence kind from one constant table: its label, the path of its text
 * and its chip colour. The accessors find their row through info(), and allLicenseTypes returns
 * the kinds in table order.
 */
#include "settings/ui/license_type.h"

namespace vorel {

namespace {
// The label and the file name are separate because they can differ: "Public Domain" is shown, but
// its file is Public-Domain.txt.
struct LicenseInfo {
    LicenseType type;
    const char* label;
    const char* file;
    QRgb chip;
};
constexpr QRgb kGreen = 0xFF4CAF50, kBlue = 0xFF2196F3, kOrange = 0xFFFF9800, kPurple = 0xFF9C27B0, kTeal = 0xFF009688,
               kPink = 0xFFE91E63, kGrey = 0xFF9E9E9E;
constexpr LicenseInfo kLicenses[] = {
    {LicenseType::mit, "MIT", "MIT", kGreen},
    {LicenseType::bsd2Clause, "BSD-2-Clause", "BSD-2-Clause", kBlue},
    {LicenseType::bsd3Clause, "BSD-3-Clause", "BSD-3-Clause", kBlue},
    {LicenseType::apache2, "Apache-2.0", "Apache-2.0", kOrange},
    {LicenseType::bsl, "BSL", "BSL", kPurple},
    {LicenseType::lgpl21, "LGPL-2.1", "LGPL-2.1", kTeal},
    {LicenseType::lgpl3, "LGPL-3.0", "LGPL-3.0", kTeal},
    {LicenseType::ofl11, "OFL-1.1", "OFL-1.1", kPink},
    {LicenseType::publicDomain, "Public Domain", "Public-Domain", kGrey},
};

// A type without a row gets the first one, MIT, so a new enumerator needs its own row.
const LicenseInfo& info(LicenseType type) {
    for (const auto& l : kLicenses)
        if (l.type == type) return l;
    return kLicenses[0];
}
}  // namespace

QList<LicenseType> allLicenseTypes() {
    QList<LicenseType> all;
    for (const auto& l : kLicenses) all << l.type;
    return all;
}

QString licenseLabel(LicenseType type) { return QString::fromLatin1(info(type).label); }

QString licenseAssetPath(LicenseType type) {
    return QStringLiteral("assets/licenses/") + QLatin1String(info(type).file) + QStringLiteral(".txt");
}

QColor licenseChipColor(LicenseType type) {
    QColor c = QColor::fromRgba(info(type).chip);
    // The table colours are opaque (alpha FF); the transparency is applied here.
    c.setAlphaF(0.7f);
    return c;
}

}  // namespace vorel
