/*
 * Builds the About page from two stacked halves, the name with its taglines above and the version
 * with the acknowledgements button below. The version and build number are read once in the
 * constructor, and versionLine() only joins what was read then. The version label has no click
 * signal of its own, so the page installs itself as its event filter and counts releases there.
 * Enough clicks write the Lab switch to the preference store.
 */
#include "settings/ui/about_page.h"

#include "core/error_text.h"
#include "core/toast_utils.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "platform/log.h"
#include "platform/package_info.h"
#include "platform/plugin_registry.h"
#include "settings/ui/acknowledgements_page.h"
#include "settings/ui/info_page_frame.h"
#include "storage/stores/preference_value_store.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

AboutPage::AboutPage(PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences) {
    setObjectName(QStringLiteral("aboutPage"));
    // The version is a nicety: when the plug-in is missing or fails, the page still opens and
    // versionLine() gives "Version  ()".
    try {
        PackageInfo& info = requiredPlugin<PackageInfo>();
        m_version = info.version();
        m_buildNumber = info.buildNumber();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Failed to get package info: ") + errorText(e));
        m_version.clear();
        m_buildNumber.clear();
    }

    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    auto* upper = new QVBoxLayout();
    upper->addStretch();
    upper->addWidget(centredText(QStringLiteral("VOrel"), 40, true, nullptr, body));
    upper->addWidget(centredText(pickText("与你创造的角色对话", "Talk with the characters you create"), 16, false,
                                  nullptr, body));
    auto* tagline = centredText(
        pickText("你的角色，你的模型，都在你的设备上", "Your characters and your models, on your own device"), 13,
        false, nullptr, body);
    tagline->setStyleSheet(QStringLiteral("color: rgba(255,255,255,128);"));
    upper->addWidget(tagline);
    upper->addStretch();
    auto* lower = new QVBoxLayout();
    lower->addStretch();
    // Takes its text from m_version and m_buildNumber, so the block that reads them has to come
    // first.
    m_versionLabel = centredText(versionLine(), 13, false, nullptr, body);
    m_versionLabel->setObjectName(QStringLiteral("aboutVersion"));
    m_versionLabel->installEventFilter(this);
    lower->addWidget(m_versionLabel);
    lower->addSpacing(12);
    auto* thanks = new QPushButton(paintedIcon(PaintedIcon::heartFilled, QColor(0xE5, 0x39, 0x35)),
                                   pickText("致谢", "Acknowledgements"), body);
    thanks->setObjectName(QStringLiteral("aboutAcknowledgements"));
    lower->addWidget(thanks, 0, Qt::AlignHCenter);
    lower->addStretch();
    // Equal stretch factors give both halves the same share of the height, and the stretches
    // inside each half centre its content.
    column->addLayout(upper, 1);
    column->addLayout(lower, 1);
    layOutInfoPage(this, pickText("关于", "About"), "aboutBack", body);

    // The navigator is looked up at the click, because the page is not yet inside one while its
    // constructor runs.
    connect(thanks, &QPushButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this))
            nav->push(new AcknowledgementsPage(), QStringLiteral("/settings/about/acknowledgements"));
    });
}

bool AboutPage::eventFilter(QObject* watched, QEvent* event) {
    // A click counts when the left button is released over the label; a press dragged off it does
    // not. Counted releases are consumed, and everything else goes on to the base class.
    if (watched == m_versionLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        m_versionLabel->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        versionClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AboutPage::versionClicked() {
    // The count is raised before the test: clicks 1 to 6 return here and the seventh, 7 < 7 being
    // false, goes on. There is no time limit between clicks, and the reset below makes a further
    // round take seven again.
    if (++m_versionClicks < kLabClicks) return;
    m_versionClicks = 0;
    if (m_preferences.isLabEnabled()) {
        ToastUtils::showInfo(pickText("实验室已经开启，可在“设置 → 其他设置”中找到",
                                      "The Lab is already on: find it under Settings → Other Settings"));
        return;
    }
    // The settings hub follows the stored switch and shows the Lab tile at once.
    m_preferences.setLabEnabled(true);
    ToastUtils::showInfo(pickText("实验室已开启，可在“设置 → 其他设置”中找到",
                                  "The Lab is on: find it under Settings → Other Settings"));
}

// Version "2.1" with build "45" gives "Version 2.1 (45)".
QString AboutPage::versionLine() const {
    return pickText("版本", "Version") + QStringLiteral(" ") + m_version + QStringLiteral(" (") + m_buildNumber +
           QStringLiteral(")");
}

}  // namespace vorel
