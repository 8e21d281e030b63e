/*
 * Shows the group chat option as a card whose whole surface works as the switch. The constructor
 * reads the stored value once. From then on a click on the card or on the box itself ends in
 * setGroupChat, which saves the value and brings the member and the box into line with it.
 */
#include "settings/ui/lab_settings_page.h"

#include "core/l10n.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/tap_area.h"
#include "storage/stores/preference_value_store.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vorel {

LabSettingsPage::LabSettingsPage(PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_groupChat(preferences.getGroupChatEnabled()),
      m_switch(new QCheckBox(this)) {
    setObjectName(QStringLiteral("labSettingsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageTitleBar(pickText("实验室设置", "Lab Settings"), "labBack", PaintedIcon::back,
                                       pickText("返回", "Back"), this));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 8, 16, 16);
    auto* heading = new QLabel(pickText("实验室设置", "Lab Settings"), this);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    heading->setFont(f);
    body->addWidget(heading);
    // The tap goes through click() rather than setChecked(), because click() also emits clicked,
    // the signal that leads to the save.
    auto* card = new TapArea([this] { m_switch->click(); }, this);
    card->setObjectName(QStringLiteral("labGroupChatRow"));
    // The id selector keeps the border and background on the card; a bare rule would also style
    // the labels and the switch inside it.
    card->setStyleSheet(
        QStringLiteral("#labGroupChatRow { border: 1px solid rgba(255,255,255,0.12); border-radius: 12px;"
                       " background: rgba(255,255,255,0.05); }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    auto* texts = new QVBoxLayout();
    texts->addWidget(new QLabel(pickText("群聊功能", "Group Chat"), card));
    auto* subtitle = new QLabel(pickText("开启后可以创建包含多个角色的群聊",
                                         "When on, a new conversation can take several roles and becomes a group chat"),
                                card);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    m_switch->setObjectName(QStringLiteral("labGroupChatSwitch"));
    m_switch->setParent(card);
    m_switch->setChecked(m_groupChat);
    row->addWidget(m_switch);
    body->addWidget(card);
    body->addStretch();
    column->addLayout(body, 1);
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) { setGroupChat(checked); });
}

// Also callable from outside without a click, which is why it sets the box itself.
void LabSettingsPage::setGroupChat(bool enabled) {
    m_preferences.saveGroupChatEnabled(enabled);
    m_groupChat = enabled;
    // setChecked emits toggled when the state changes; the blocker keeps that from listeners while
    // the box is only being matched to the saved value.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(enabled);
}

}  // namespace vorel
