/*
 * Builds an informational page from the inside out. A content column takes the shaded title bar
 * and then the caller's body, and the finished column goes to the animated background, which is
 * the one item in the page's own layout.
 */
#include "settings/ui/info_page_frame.h"

#include "core/l10n.h"
#include "core/ui/animated_gradient_background.h"
#include "core/ui/page_title_bar.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {
// Black at the top fading to transparent at the bottom, behind the title bar.
class TitleShade final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The end point is the current height, so each paint stretches the fade over the whole
        // strip after a resize.
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 160));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), shade);
    }
};
}  // namespace

// The page must come without a layout, because Qt refuses a second one on the same widget.
void layOutInfoPage(QWidget* page, const QString& title, const char* backName, QWidget* body) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* shade = new TitleShade(content);
    auto* shadeColumn = new QVBoxLayout(shade);
    shadeColumn->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(title, backName, PaintedIcon::back, pickText("返回", "Back"), shade);
    bar->leaveButton()->setIcon(paintedIcon(PaintedIcon::back, Qt::white));
    bar->titleLabel()->setStyleSheet(QStringLiteral("color: white;"));
    shadeColumn->addWidget(bar);
    column->addWidget(shade);
    // The body now belongs to the content widget and is destroyed with it.
    body->setParent(content);
    column->addWidget(body, 1);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AnimatedGradientBackground(content, page));
}

}  // namespace vorel
