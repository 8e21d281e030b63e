#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QLabel;

namespace vorel {

// The product's name and taglines, the application's version and build number (from the package
// information plug-in) and the way to the acknowledgements.
class VOREL_EXPORT AboutPage final : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

    // "Version <version> (<build>)"; both empty while they are unknown.
    [[nodiscard]] QString versionLine() const;

private:
    QString m_version;
    QString m_buildNumber;
    QLabel* m_versionLabel;
};

}  // namespace vorel
