#pragma once

#include "platform/vorel_export.h"

#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace vorel {

// The user guide shipped with the application, read inside it: where the desktop has no browser
// to open the guide's page with, the settings hub opens it here. Its sections link to each other;
// a web link goes to the desktop's browser.
class VOREL_EXPORT UserGuidePage final : public QWidget {
    Q_OBJECT
public:
    // `page`: the guide's file address (UserGuide::address()).
    explicit UserGuidePage(const QUrl& page, QWidget* parent = nullptr);

    [[nodiscard]] QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser;
};

}  // namespace vorel
