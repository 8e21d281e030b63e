#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <array>

namespace vorel {

class PreferenceStore;

// The process-wide stream of theme colours; the root view rebuilds its look on every colour.
class VOREL_EXPORT ThemeColorStream : public QObject {
    Q_OBJECT
public:
    static ThemeColorStream& instance();
Q_SIGNALS:
    void themeColorChanged(const QColor& color);

private:
    ThemeColorStream() = default;
};

// The theme colour ("theme_color"), the preset colours and the short history of custom colours
// ("history_colors", newest first, at most 3). A light object over the preference store.
class VOREL_EXPORT ThemeService {
public:
    static constexpr quint32 kDefaultColor = 0xFFD4AF37;
    static const std::array<quint32, 6> presetColors;

    explicit ThemeService(PreferenceStore& store) : m_store(store) {}

    [[nodiscard]] QColor getThemeColor() const;
    void saveThemeColor(const QColor& color);
    static void notifyThemeColorChanged(const QColor& color);
    [[nodiscard]] static ThemeColorStream& themeColorStream() { return ThemeColorStream::instance(); }

    void addHistoryColor(const QColor& color);
    [[nodiscard]] QList<QColor> getHistoryColors() const;

private:
    PreferenceStore& m_store;
};

}  // namespace vorel
