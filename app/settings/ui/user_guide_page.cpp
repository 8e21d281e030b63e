#include "settings/ui/user_guide_page.h"

#include "core/l10n.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vorel {

UserGuidePage::UserGuidePage(const QUrl& page, QWidget* parent) : QWidget(parent), m_browser(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("userGuidePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageTitleBar(pickText("使用帮助", "User Guide"), "userGuideBack", PaintedIcon::back,
                                       pickText("返回", "Back"), this));
    m_browser->setObjectName(QStringLiteral("userGuideText"));
    m_browser->setFrameShape(QFrame::NoFrame);
    // The guide's own sections and pages open here; only web addresses leave for the browser.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        if (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(link);
        else if (link.isLocalFile() || link.isRelative())
            m_browser->setSource(m_browser->source().resolved(link));
    });
    m_browser->document()->setDocumentMargin(16);
    m_browser->setSource(page);
    // Lines longer than this are hard to read; a wide window centres the guide instead.
    m_browser->setMaximumWidth(880);
    auto* centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(0);
    centred->addWidget(m_browser, 1);
    centred->addStretch(0);
    column->addLayout(centred, 1);
}

}  // namespace vorel
