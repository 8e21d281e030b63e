#include "core/theme_service.h"

#include "platform/preference_store.h"

#include <algorithm>

namespace vorel {

namespace {
const char* const kThemeColorKey = "theme_color";
const char* const kHistoryColorsKey = "history_colors";
constexpr int kHistoryLimit = 3;
}  // namespace

const std::array<quint32, 6> ThemeService::presetColors{0xFFD4AF37, 0xFF6750A4, 0xFF16A34A,
                                                        0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B};

ThemeColorStream& ThemeColorStream::instance() {
    static ThemeColorStream* stream = new ThemeColorStream();
    return *stream;
}

QColor ThemeService::getThemeColor() const {
    const auto stored = m_store.getInt(QLatin1String(kThemeColorKey));
    return QColor::fromRgba(stored ? QRgb(quint32(*stored)) : QRgb(kDefaultColor));
}

void ThemeService::saveThemeColor(const QColor& color) {
    m_store.setInt(QLatin1String(kThemeColorKey), qint64(color.rgba()));
}

void ThemeService::notifyThemeColorChanged(const QColor& color) {
    Q_EMIT ThemeColorStream::instance().themeColorChanged(color);
}

void ThemeService::addHistoryColor(const QColor& color) {
    const quint32 argb = color.rgba();
    if (std::find(presetColors.begin(), presetColors.end(), argb) != presetColors.end()) return;
    QStringList history = m_store.getStringList(QLatin1String(kHistoryColorsKey)).value_or(QStringList());
    const QString text = QString::number(argb);
    history.removeOne(text);
    history.prepend(text);
    if (history.size() > kHistoryLimit) history.removeLast();
    m_store.setStringList(QLatin1String(kHistoryColorsKey), history);
}

QList<QColor> ThemeService::getHistoryColors() const {
    QList<QColor> out;
    const QStringList history = m_store.getStringList(QLatin1String(kHistoryColorsKey)).value_or(QStringList());
    for (const QString& entry : history) {
        bool ok = false;
        const quint32 argb = entry.toUInt(&ok);
        if (ok) out << QColor::fromRgba(argb);
    }
    return out;
}

}  // namespace vorel
