/*
 * Lets one chat switch its manual prompts on and off. initData reads the store and fills
 * m_prompts, m_groups and m_groupPromptIds; rebuild derives m_rows, the group bar and the row
 * count from them, and cardAt then builds a card per row on demand. Clicks come back as row
 * numbers, are turned into prompt ids through m_rows, and end in changed() when they touch the
 * enabled set. Because m_rows holds indexes into m_prompts, a change to m_prompts or
 * m_currentGroup must be followed by rebuild.
 */
#include "worldinfo/ui/injected_prompts_manager.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/injected_prompt.h"
#include "worldinfo/ui/prompt_card_view.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// Both pointers are guarded because the menu stays open across the co_await, and in that time the
// page can close or rebuild can clear the bar that holds the button.
QCoro::Task<void> openGroupMenu(QPointer<InjectedPromptsManager> manager, QPointer<QToolButton> button) {
    AppNavigator* nav = AppNavigator::of(button);
    if (!nav || !button) co_return;
    auto menu = std::make_unique<QMenu>(button);
    menu->setObjectName(QStringLiteral("injectedPromptsManagerMenu"));
    menu->addAction(pickText("全部启用", "Enable all"))->setData(true);
    menu->addAction(pickText("全部停用", "Disable all"))->setData(false);
    // The chosen action belongs to the menu, so its data is read while this coroutine still holds
    // the menu. No choice leaves the enabled set as it is.
    QAction* chosen = co_await nav->showMenu(menu.get(), button->mapToGlobal(QPoint(0, button->height())));
    if (!manager || !chosen) co_return;
    manager->switchWholeGroup(chosen->data().toBool());
}

}  // namespace

// Until initData has run, the groups hold just the all-groups label, which is also the current
// group, so currentGroup() is found in groups() from the start.
InjectedPromptsManager::InjectedPromptsManager(QStringList enabledPromptIds,
                                               std::function<void(const QStringList&)> onChanged, PromptStore& store,
                                               QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_store(store), m_groups{InjectedPrompt::allGroupsLabel()},
      m_currentGroup(InjectedPrompt::allGroupsLabel()) {
    setObjectName(QStringLiteral("injectedPromptsManager"));
    // Runs before m_view exists. The m_loaded test in setEnabledPromptIds keeps it from reaching
    // for the view this early.
    setEnabledPromptIds(enabledPromptIds);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_groupBar = new QWidget(this);
    m_groupBar->setObjectName(QStringLiteral("injectedPromptsManagerGroups"));
    new QHBoxLayout(m_groupBar);
    m_groupBar->hide();
    column->addWidget(m_groupBar);
    m_body = new QStackedWidget(this);
    // Without manual prompts the page says where they are made and leads there.
    m_emptyPanel = new QWidget(m_body);
    auto* emptyColumn = new QVBoxLayout(m_emptyPanel);
    emptyColumn->setContentsMargins(24, 24, 24, 24);
    emptyColumn->addStretch();
    m_empty = new QLabel(pickText("没有可用的手动启用提示词", "No available manual prompts"), m_emptyPanel);
    m_empty->setObjectName(QStringLiteral("injectedPromptsManagerEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    emptyColumn->addWidget(m_empty);
    auto* hint = new QLabel(pickText("启用方式为“手动启用”的提示词会列在这里，可以逐个对话开关。请在“提示词注入”中新建提示词，并把启用方式设为“手动启用”。",
                                     "Prompts whose status is “Manual” are listed here, to switch on chat by chat. "
                                     "Make one in Prompt Injection and set its status to “Manual”."),
                            m_emptyPanel);
    hint->setObjectName(QStringLiteral("injectedPromptsManagerHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    emptyColumn->addWidget(hint);
    auto* library = new QPushButton(pickText("前往提示词注入", "Go to Prompt Injection"), m_emptyPanel);
    library->setObjectName(QStringLiteral("injectedPromptsManagerLibrary"));
    // Does nothing when the page sits under no navigator or the library's route is not registered.
    connect(library, &QPushButton::clicked, this, [this] {
        AppNavigator* nav = AppNavigator::of(this);
        const QString route = QLatin1String(routes::kInjectedPrompts);
        if (nav && nav->hasRoute(route)) nav->pushNamed(route);
    });
    emptyColumn->addWidget(library, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    // The view keeps no prompts of its own: it asks cardAt for a row when it needs one, so
    // refreshRows is enough after a change that leaves the rows in place.
    m_view = new PromptCardView([this](int row) { return cardAt(row); }, m_body);
    // A stacked widget shows its first page until told otherwise, so the order of these two calls
    // decides what is seen before the first rebuild.
    m_body->addWidget(m_emptyPanel);
    m_body->addWidget(m_view);
    // A prompt made or changed in the library (opened from here or anywhere) shows at once.
    connect(&m_store, &PromptStore::injectedPromptChanged, this, [this] {
        // Notices before the first load are dropped, as that load reads the store anyway. Later
        // ones share one queued read: three in the same turn cost one initData. The flag is
        // cleared before the read, so a notice raised during it queues another.
        if (!m_loaded || m_rereading) return;
        m_rereading = true;
        QTimer::singleShot(0, this, [this] {
            m_rereading = false;
            initData();
        });
    });
    column->addWidget(m_body, 1);
    connect(m_view, &PromptCardView::rowClicked, this, [this](int row) {
        // The row counts listed cards, not prompts. If the group lists prompts 2 and 5, m_rows is
        // {2, 5} and row 1 means m_prompts[5].
        if (row >= 0 && row < int(m_rows.size()))
            toggleExpand(InjectedPrompt::idOf(m_prompts[size_t(m_rows[size_t(row)])]));
    });
    connect(m_view, &PromptCardView::toggleClicked, this, [this](int row) {
        if (row < 0 || row >= int(m_rows.size())) return;
        const QString id = InjectedPrompt::idOf(m_prompts[size_t(m_rows[size_t(row)])]);
        setPromptEnabled(id, !m_enabledPromptIds.contains(id));
    });
    // The first frames show the empty text; the library is read once the page is up.
    QTimer::singleShot(0, this, [this] {
        // initData is public, so a host may have loaded the list before this timer fires; the test
        // avoids a second read.
        if (!m_loaded) initData();
    });
}

InjectedPromptsManager::~InjectedPromptsManager() = default;

// Keeps the first of repeated ids: a, b, a becomes a, b. Later code relies on an id being there at
// most once.
void InjectedPromptsManager::setEnabledPromptIds(const QStringList& ids) {
    m_enabledPromptIds.clear();
    for (const QString& id : ids)
        if (!m_enabledPromptIds.contains(id)) m_enabledPromptIds << id;
    if (m_loaded) m_view->refreshRows();
}

void InjectedPromptsManager::initData() {
    Json migrated = m_store.getInjectedPrompts();
    bool changed = false;
    // The migration stands left of the || so that it runs for each prompt; with the operands
    // swapped, the first change would stop the rest from being migrated. The lambda below needs
    // the same order.
    for (Json& prompt : migrated)
        changed = InjectedPrompt::migrateInPlace(prompt, InjectedPrompt::Table::Manager) || changed;
    // The stored prompts take the same migration, as they are stored now.
    auto migrate = [](Json& stored) {
        bool any = false;
        for (Json& prompt : stored) any = InjectedPrompt::migrateInPlace(prompt, InjectedPrompt::Table::Manager) || any;
        return any;
    };
    // The list is built from the migrated copy even when this save fails. The old labels then stay
    // in the store, and the next initData meets them again.
    if (changed && !m_store.editInjectedPrompts(migrate))
        ToastUtils::showError(pickText("注入提示词未能保存", "The injected prompts could not be saved"));
    // The prompts and groups are built from nothing, while m_enabledPromptIds and m_expanded stay,
    // since they are keyed by id and not by index.
    const QString all = InjectedPrompt::allGroupsLabel();
    m_prompts = Json::array();
    m_groups = QStringList{all};
    m_groupPromptIds.clear();
    m_groupPromptIds.insert(all, {});
    for (Json& prompt : migrated) {
        // Compared after the migration, so a prompt stored with a legacy label is judged by its
        // current one. Entries that are not objects are left out too.
        if (!prompt.is_object() || jsonText(prompt, "enableStatus") != InjectedPrompt::kManual) continue;
        const QString id = InjectedPrompt::idOf(prompt);
        // The all-groups label gets its own id set, which lets switchWholeGroup treat it like a
        // named group.
        m_groupPromptIds[all].insert(id);
        const QString group = InjectedPrompt::groupOf(prompt);
        if (!group.isEmpty()) {
            if (!m_groups.contains(group)) m_groups << group;
            m_groupPromptIds[group].insert(id);
        }
        // Moved last, because the id and group above are read from it.
        m_prompts.push_back(std::move(prompt));
    }
    m_loaded = true;
    rebuild();
}

Json InjectedPromptsManager::currentGroupPrompts() const {
    Json out = Json::array();
    for (int index : currentRows()) out.push_back(m_prompts[size_t(index)]);
    return out;
}

// The indexes ascend, so the listed prompts keep their stored order. A group that m_groupPromptIds
// does not know yields an empty set and hence no rows.
std::vector<int> InjectedPromptsManager::currentRows() const {
    std::vector<int> rows;
    const bool all = m_currentGroup == InjectedPrompt::allGroupsLabel();
    const QSet<QString> ids = m_groupPromptIds.value(m_currentGroup);
    for (int i = 0; i < int(m_prompts.size()); ++i)
        if (all || ids.contains(InjectedPrompt::idOf(m_prompts[size_t(i)]))) rows.push_back(i);
    return rows;
}

void InjectedPromptsManager::rebuild() {
    // Set before setRowCount below, because cardAt finds its prompt through m_rows.
    m_rows = currentRows();
    // The group bar: a chip per group in the order of its first prompt, and the whole-group menu.
    QLayout* bar = m_groupBar->layout();
    clearLayout(bar);
    // The first entry is the all-groups label, so a size of 2 means one named group. With no named
    // group the bar stays hidden, and the whole-group menu with it.
    m_groupBar->setVisible(m_groups.size() > 1);
    if (m_groups.size() > 1) {
        auto* scroll = new QScrollArea(m_groupBar);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* chips = new QWidget(scroll);
        auto* chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        for (const QString& name : std::as_const(m_groups)) {
            auto* chip = new QPushButton(name, chips);
            chip->setObjectName(QStringLiteral("injectedPromptsManagerGroup"));
            chip->setProperty("role", QStringLiteral("chip"));
            chip->setCheckable(true);
            chip->setChecked(name == m_currentGroup);
            connect(chip, &QPushButton::clicked, this, [this, chip, name] {
                // A click on the current chip would untick it, so it is ticked again. switchGroup
                // comes last because it clears the bar this chip is in.
                chip->setChecked(true);
                if (name != m_currentGroup) switchGroup(name);
            });
            chipRow->addWidget(chip);
        }
        chipRow->addStretch();
        scroll->setWidget(chips);
        scroll->setFixedHeight(chips->sizeHint().height() + 10);
        bar->addWidget(scroll);
        auto* more = new QToolButton(m_groupBar);
        more->setObjectName(QStringLiteral("injectedPromptsManagerMore"));
        more->setIcon(paintedIcon(PaintedIcon::more));
        more->setToolTip(pickText("更多", "More"));
        connect(more, &QToolButton::clicked, this, [this, more] {
            fireAndForget(openGroupMenu(QPointer<InjectedPromptsManager>(this), QPointer<QToolButton>(more)));
        });
        bar->addWidget(more);
    }
    m_view->setRowCount(int(m_rows.size()));
    // Decided by m_prompts and not m_rows: a group without rows shows an empty list, while the
    // hint is kept for a library without manual prompts.
    m_body->setCurrentWidget(m_prompts.empty() ? m_emptyPanel : static_cast<QWidget*>(m_view));
}

// A row out of range gives a blank card. The content is filled in just for an expanded card.
PromptCard InjectedPromptsManager::cardAt(int row) const {
    PromptCard card;
    if (row < 0 || row >= int(m_rows.size())) return card;
    const Json& p = m_prompts[size_t(m_rows[size_t(row)])];
    const ColorScheme& s = AppTheme::scheme();
    const QString id = InjectedPrompt::idOf(p);
    card.title = jsonMember(p, "name")    ? InjectedPrompt::nameOf(p)
                 : jsonMember(p, "title") ? jsonText(p, "title")
                                          : pickText("未命名提示词", "Unnamed Prompt");
    const QString position = InjectedPrompt::positionOf(p);
    card.tags << PromptCard::Tag{InjectedPrompt::roleOf(p), s.primary} << PromptCard::Tag{position, s.secondary};
    if (position == InjectedPrompt::kChatHistory)
        card.tags << PromptCard::Tag{pickText("深度: ", "Depth: ") + QString::number(InjectedPrompt::depthOf(p, 0)),
                                     s.tertiary};
    const QString group = InjectedPrompt::groupOf(p);
    if (!group.isEmpty()) card.tags << PromptCard::Tag{group, s.primary};
    card.toggle = m_enabledPromptIds.contains(id);
    card.arrow = true;
    card.expanded = m_expanded.contains(id);
    if (card.expanded) card.content = InjectedPrompt::contentOf(p);
    return card;
}

void InjectedPromptsManager::switchGroup(const QString& name) {
    m_currentGroup = name;
    rebuild();
}

// The host is told before the repaint, so if it puts an earlier set back from inside the callback,
// the cards show that set.
void InjectedPromptsManager::changed() {
    if (m_onChanged) m_onChanged(m_enabledPromptIds);
    m_view->refreshRows();
}

void InjectedPromptsManager::setPromptEnabled(const QString& id, bool enabled) {
    // Switched on again, an id moves to the end.
    m_enabledPromptIds.removeAll(id);
    // With a, b, c enabled, switching a on again gives b, c, a; switching it off gives b, c.
    if (enabled) m_enabledPromptIds << id;
    changed();
}

// Makes one report for the whole group. With x, b enabled and a group of a, b, c, enabling gives
// x, b, a, c, and disabling that gives x, which lies outside the group and is kept.
void InjectedPromptsManager::switchWholeGroup(bool enable) {
    const QSet<QString> ids = m_groupPromptIds.value(m_currentGroup);
    if (enable) {
        // In list order, so the ids newly added follow the prompts' order.
        for (const Json& p : m_prompts) {
            const QString id = InjectedPrompt::idOf(p);
            if (ids.contains(id) && !m_enabledPromptIds.contains(id)) m_enabledPromptIds << id;
        }
    } else {
        m_enabledPromptIds.removeIf([&ids](const QString& id) { return ids.contains(id); });
    }
    changed();
}

void InjectedPromptsManager::toggleExpand(const QString& id) {
    // QSet::remove tells whether the id was there, so a failed removal means the card was closed
    // and is now opened.
    if (!m_expanded.remove(id)) m_expanded.insert(id);
    m_view->refreshRows();
}

}  // namespace vorel
