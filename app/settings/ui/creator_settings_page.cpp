/*
 * Draws the creator mode page as one row and carries its changes both to the stored preferences
 * and to the running floating ball. A tap on the row and a click on the box end in the same
 * method, which writes the preference, tells the controller and then redraws the widgets from the
 * page's own copy of the state. That copy is filled by a zero timer started in the constructor,
 * and changes are refused until it has run.
 */
#include "settings/ui/creator_settings_page.h"

#include "core/floating_ball_controller.h"
#include "core/l10n.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/tap_area.h"
#include "storage/stores/preference_value_store.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {
constexpr double kDefaultBallX = 300.0;
constexpr double kDefaultBallY = 300.0;

}  // namespace

CreatorSettingsPage::CreatorSettingsPage(PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_switch(new QCheckBox(this)),
      m_reset(PageTitleBar::iconButton(this, "creatorResetBall", PaintedIcon::restore,
                                       pickText("重置悬浮球位置", "Reset floating ball position"))) {
    setObjectName(QStringLiteral("creatorSettingsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageTitleBar(pickText("创作者模式", "Creator Mode"), "creatorBack", PaintedIcon::back,
                                       pickText("返回", "Back"), this));
    auto* row = new TapArea([this] { toggle(!m_enabled); }, this);
    row->setObjectName(QStringLiteral("creatorBallRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 12, 16, 12);
    line->addWidget(new QLabel(pickText("启用悬浮球", "Enable Floating Ball"), row), 1);
    m_reset->setParent(row);
    m_switch->setParent(row);
    m_switch->setObjectName(QStringLiteral("creatorBallSwitch"));
    line->addWidget(m_reset);
    line->addWidget(m_switch);
    column->addWidget(row);
    column->addStretch();
    // clicked() comes from the person's click and not from setChecked(), so redrawing the box in
    // refresh() does not come back here.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) { toggle(checked); });
    connect(m_reset, &QToolButton::clicked, this, &CreatorSettingsPage::resetBallPosition);
    refresh();
    // The stored switch is read once the page is up; until then its actions do nothing.
    QTimer::singleShot(0, this, [this] {
        m_enabled = m_preferences.isFloatingBallEnabled();
        // Set before refresh(), which enables the reset button from this flag.
        m_ready = true;
        refresh();
    });
}

void CreatorSettingsPage::toggle(bool enabled) {
    if (!m_ready) {
        // The click has already flipped the box by itself; drawing m_enabled again puts it back.
        refresh();
        return;
    }
    m_preferences.setFloatingBallEnabled(enabled);
    FloatingBallController::instance().setEnabled(enabled);
    m_enabled = enabled;
    refresh();
}

void CreatorSettingsPage::resetBallPosition() {
    if (!m_ready) return;
    m_preferences.saveFloatingBallPosition(kDefaultBallX, kDefaultBallY);
    FloatingBallController::instance().resetPosition();
}

void CreatorSettingsPage::refresh() {
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(m_enabled);
    m_reset->setEnabled(m_ready);
}

}  // namespace vorel
