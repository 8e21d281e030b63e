#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QLabel;

namespace vorel {

class PreferenceValueStore;

// The product's name and taglines, the application's version and build number (from the package
// information plug-in) and the way to the acknowledgements. The version line, clicked seven times,
// turns the Lab on: the experimental settings stay out of the way of those who never look for them.
class VOREL_EXPORT AboutPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabClicks = 7;

    explicit AboutPage(PreferenceValueStore& preferences, QWidget* parent = nullptr);

    // "Version <version> (<build>)"; both empty while they are unknown.
    [[nodiscard]] QString versionLine() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void versionClicked();

    PreferenceValueStore& m_preferences;
    QString m_version;
    QString m_buildNumber;
    QLabel* m_versionLabel;
    int m_versionClicks = 0;
};

}  // namespace vorel
