/*
 * Picks the text table for a language code and writes reals for use in its sentences. Each lookup
 * makes a new object, and an unknown code throws instead of falling back to a default.
 */
#include "core/app_localizations.h"

#include "core/app_localizations_en.h"
#include "core/app_localizations_zh.h"

#include <QLocale>
#include <cmath>
#include <stdexcept>

namespace vorel {

std::shared_ptr<const AppLocalizations> AppLocalizations::lookup(const QString& languageCode) {
    if (languageCode == QLatin1String("en")) return std::make_shared<AppLocalizationsEn>();
    if (languageCode == QLatin1String("zh")) return std::make_shared<AppLocalizationsZh>();
    throw std::invalid_argument(
        ("AppLocalizations.delegate failed to load unsupported locale \"" + languageCode + "\".").toStdString());
}

QString AppLocalizations::formatReal(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("NaN")
                                 : (value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    bool plainDigits = true;
    for (QChar c : s)
        if (!c.isDigit() && c != QLatin1Char('-')) plainDigits = false;
    // Only digits and a minus sign means a whole number: 1 becomes 1.0, while 0.85 and 1e+20 stay
    // as they are.
    if (plainDigits) s += QStringLiteral(".0");
    return s;
}

}  // namespace vorel
