/*
 * Turns a set of group names into a scrolling row of checkable chips and reports a click on an
 * unselected chip through onSelect. The selected name is fixed at construction. Beside the chips
 * sits the caller's own button or, failing that, a menu button. Its entries come from
 * menuEntries(), and openMenu() maps the chosen entry back to its callback by a value string that
 * both functions must spell alike.
 */
#include "core/ui/group_selector.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/painted_icon.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <memory>

namespace vorel {

namespace {
// Both parameters are taken by value because the coroutine goes on after the click handler that
// started it has returned; references could dangle after the wait.
QCoro::Task<void> openMenu(QPointer<QToolButton> button, GroupSelector::Callbacks callbacks) {
    auto menu = std::make_unique<QMenu>(button);
    for (const auto& [value, label] : GroupSelector::menuEntries(callbacks)) menu->addAction(label)->setData(value);
    const QPoint at = button->mapToGlobal(QPoint(0, button->height()));
    AppNavigator* nav = AppNavigator::of(button);
    if (!nav) co_return;
    QAction* chosen = co_await nav->showMenu(menu.get(), at);
    if (!chosen) co_return;
    const QString value = chosen->data().toString();
    if (value == QLatin1String("enable") && callbacks.onEnableAll) callbacks.onEnableAll();
    if (value == QLatin1String("disable") && callbacks.onDisableAll) callbacks.onDisableAll();
    if (value == QLatin1String("export") && callbacks.onExport) callbacks.onExport();
    if (value == QLatin1String("import") && callbacks.onImport) callbacks.onImport();
}
}  // namespace

// A QSet has no dependable order, so the names are sorted here. With English active, "b", "All"
// and "A" come out as All, A, b, and a group named "全部" is then an ordinary name.
QStringList GroupSelector::sortedGroups(const QSet<QString>& groups) {
    const QString all = pickText("全部", "All");
    QStringList rest;
    bool hasAll = false;
    for (const QString& g : groups) {
        if (g == all)
            hasAll = true;
        else
            rest << g;
    }
    // QString's operator< compares UTF-16 code units.
    std::sort(rest.begin(), rest.end());
    if (hasAll) rest.prepend(all);
    return rest;
}

QList<QPair<QString, QString>> GroupSelector::menuEntries(const Callbacks& c) {
    QList<QPair<QString, QString>> out;
    if (c.onEnableAll) out << qMakePair(QStringLiteral("enable"), pickText("启用全部", "Enable All"));
    if (c.onDisableAll) out << qMakePair(QStringLiteral("disable"), pickText("禁用全部", "Disable All"));
    if (c.onExport) out << qMakePair(QStringLiteral("export"), pickText("导出", "Export"));
    if (c.onImport) out << qMakePair(QStringLiteral("import"), pickText("导入", "Import"));
    return out;
}

GroupSelector::GroupSelector(QSet<QString> groups, QString selected, std::function<void(const QString&)> onSelect,
                             QMargins margin, Callbacks callbacks, QToolButton* menuButton, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("groupSelector"));
    // With at most one group there is nothing to choose, so the widget shrinks to nothing and the
    // menu is left out too. The selector owns menuButton from the call on: it is deleted here, so
    // it must have been made with new.
    if (groups.size() <= 1) {
        setFixedSize(0, 0);
        delete menuButton;
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* chips = new QWidget(scroll);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    for (const QString& name : sortedGroups(groups)) {
        auto* chip = new QPushButton(name, chips);
        chip->setProperty("role", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setChecked(name == selected);
        // The click has already toggled the checkable chip when this runs, so its state is set
        // back from the selection the row was built with.
        connect(chip, &QPushButton::clicked, this, [chip, name, selected, onSelect] {
            // Choosing the selected chip changes nothing; the caller rebuilds on a new choice.
            chip->setChecked(name == selected);
            if (name != selected && onSelect) onSelect(name);
        });
        chipRow->addWidget(chip);
    }
    chipRow->addStretch();
    scroll->setWidget(chips);
    scroll->setFixedHeight(chips->sizeHint().height() + 10);
    row->addWidget(scroll, 1);

    // The caller's button takes precedence over the built-in menu, whose button appears when at
    // least one callback is set.
    if (menuButton) {
        menuButton->setParent(this);
        row->addWidget(menuButton);
    } else if (!menuEntries(callbacks).isEmpty()) {
        auto* more = new QToolButton(this);
        more->setObjectName(QStringLiteral("groupSelectorMore"));
        setPaintedIcon(more, PaintedIcon::more);
        row->addWidget(more);
        connect(more, &QToolButton::clicked, this, [more, callbacks] { fireAndForget(openMenu(more, callbacks)); });
    }
}

}  // namespace vorel
