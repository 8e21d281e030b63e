/*
 * Shows the browsing history as day groups with a search field, and lets single entries or the
 * whole history be deleted. The page works on its own copy of the list, and rebuild draws
 * everything from that copy and the search text: it filters, groups by day and makes one row per
 * entry. Each row carries its place in the full list, not in the filtered view, so a delete during
 * a search hits the right entry. Deletes wait for an answer in a dialog, then check the page and
 * the entry again, change the copy, redraw and pass the new list to the owner.
 */
#include "browser/ui/history_manager.h"

#include "browser/browser_entry_store.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Builds the centred picture and message used both for an empty history and for a search without a
// match. The first line is drawn large and bold and further lines small, so the order of `lines`
// carries meaning.
QWidget* emptyFace(PaintedIcon icon, const QStringList& lines, QWidget* parent) {
    auto* face = new QWidget(parent);
    face->setObjectName(QStringLiteral("historyEmpty"));
    auto* column = new QVBoxLayout(face);
    column->addStretch();
    auto* picture = new QLabel(face);
    picture->setPixmap(paintedIconPixmap(icon, 64, {}, face->devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    bool first = true;
    for (const QString& line : lines) {
        column->addWidget(centredText(line, first ? 18 : 14, first, "historyEmptyText", face));
        first = false;
    }
    column->addStretch();
    return face;
}

}  // namespace

// Anything but a list is replaced by an empty one, since the code below erases and indexes by
// place. The clear button, search field and body layout must all exist before the closing rebuild,
// which uses each of them.
HistoryManager::HistoryManager(Json history, std::function<void(const Json&)> onChanged, QWidget* parent)
    : QWidget(parent), m_history(history.is_array() ? std::move(history) : Json::array()),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("historyManager"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(pickText("浏览历史", "Browsing history"), "historyManagerBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_clearAll =
        bar->addIconButton("clearHistory", PaintedIcon::clearAll, pickText("清空所有历史", "Clear all history"));
    connect(m_clearAll, &QToolButton::clicked, this, [this] { fireAndForget(confirmClearAll()); });
    column->addWidget(bar);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 8);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("historySearch"));
    m_search->setPlaceholderText(pickText("搜索历史记录...", "Search history..."));
    m_search->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    QAction* clear = m_search->addAction(paintedIcon(PaintedIcon::close), QLineEdit::TrailingPosition);
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    // Every change of the text redraws the page, including the one made by the clear action, so
    // clearing the field brings the full history back without further code.
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        rebuild();
    });
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(16, 0, 16, 16);
    m_body->setSpacing(4);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    rebuild();
}

// Has three outcomes: no history at all, no match for the search, or the grouped rows. It draws
// only and does not report to the owner, which lets the search call it on each keystroke.
void HistoryManager::rebuild() {
    clearLayout(m_body);
    // Depends on the history and not on the search result: with a search that finds nothing, the
    // button stays, and it would still clear everything.
    m_clearAll->setVisible(!m_history.empty());
    QWidget* parent = m_body->parentWidget();
    if (m_history.empty()) {
        // The stretch factor of 1 gives the face the full height, so the stretches inside it can
        // centre the message.
        m_body->addWidget(emptyFace(PaintedIcon::history,
                                    {pickText("暂无浏览历史", "No browser history"),
                                     pickText("开始浏览网页后会显示历史记录",
                                              "Websites you visit are listed here")},
                                    parent),
                          1);
        return;
    }
    const QList<int> filtered = BrowserEntryStore::filterHistory(m_history, m_search->text());
    if (filtered.isEmpty()) {
        m_body->addWidget(emptyFace(PaintedIcon::searchOff,
                                    {pickText("未找到匹配的历史记录", "No matching history records")}, parent),
                          1);
        return;
    }
    const ColorScheme& scheme = AppTheme::scheme();
    // The current date is read at each redraw, so "Today" and "Yesterday" become right again after
    // midnight with the next rebuild.
    const auto groups = BrowserEntryStore::groupHistoryByDate(m_history, filtered, QDate::currentDate());
    for (const auto& group : groups) {
        auto* label = plainLabel(group.label, parent);
        label->setObjectName(QStringLiteral("historyDay"));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setContentsMargins(0, 12, 0, 4);
        m_body->addWidget(label);
        for (const Json& e : group.entries) {
            // The place in m_history, put there by groupHistoryByDate. With a search that matches
            // entries 2 and 7, the second row carries 7. A missing value gives -1, which
            // confirmDelete turns away.
            const int original = e.value("_originalIndex", -1);
            const QString url = BrowserEntryStore::entryText(e, "url");
            // The address is copied into the handler because `groups`, and `e` with it, is gone
            // once rebuild returns. Tapping closes the page with that address as its result.
            auto* row = new TapArea(
                [this, url] {
                    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(QVariant(url));
                },
                parent);
            row->setObjectName(QStringLiteral("historyRow"));
            row->setCursor(Qt::PointingHandCursor);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(4, 4, 4, 4);
            auto* icon = new QLabel(row);
            icon->setPixmap(paintedIconPixmap(PaintedIcon::globe, 22, scheme.primary, row->devicePixelRatioF()));
            line->addWidget(icon);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            const QString title = BrowserEntryStore::entryText(e, "title");
            // Visits recorded through addToHistory have at least the address as title; the
            // fallback covers stored entries whose title is empty, missing or not text.
            auto* titleLabel = new ElidedLabel(title.isEmpty() ? pickText("无标题", "No title") : title, 1, row);
            texts->addWidget(titleLabel);
            auto* sub = new QHBoxLayout;
            auto* address = new ElidedLabel(url, 1, row);
            address->setColor(scheme.onSurfaceVariant);
            QFont small = address->font();
            small.setPixelSize(12);
            address->setFont(small);
            sub->addWidget(address, 1);
            // The day stands in the group's heading, so the row shows just the local time of the
            // visit.
            auto* time = plainLabel(
                QDateTime::fromMSecsSinceEpoch(BrowserEntryStore::entryTime(e)).toString(QStringLiteral("HH:mm")), row);
            time->setFont(small);
            sub->addWidget(time);
            texts->addLayout(sub);
            line->addLayout(texts, 1);
            QToolButton* remove =
                PageTitleBar::iconButton(row, "deleteHistory", PaintedIcon::trash, pickText("删除", "Delete"));
            connect(remove, &QToolButton::clicked, this, [this, original] { fireAndForget(confirmDelete(original)); });
            line->addWidget(remove);
            m_body->addWidget(row);
        }
    }
    // Takes up the spare height, so a short list stays at the top and its rows are not spread over
    // the page.
    m_body->addStretch(1);
}

// Deletes one entry after a confirmation. The place given is the one from the last redraw, and the
// list may have changed by the time the answer comes, so a copy of the entry is kept for
// comparison.
QCoro::Task<void> HistoryManager::confirmDelete(int originalIndex) {
    if (originalIndex < 0 || originalIndex >= int(m_history.size())) co_return;
    QPointer<HistoryManager> self(this);
    const Json target = m_history[size_t(originalIndex)];
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("删除历史记录", "Delete history record"),
        pickText("确定要删除这条历史记录吗？", "Are you sure you want to delete this history record?"),
        {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    // The page may have been closed while the question was open, so `self` is tested before any
    // member is used. 1 is the place of "Delete" in the choices.
    if (!self || answer != 1) co_return;
    // If entry 1 was removed while the question about entry 3 was open, another entry now stands
    // at 3, or none. The comparison notices this and the coroutine ends without deleting. Unlike
    // the bookmark page, it does not search for the entry elsewhere in the list.
    if (originalIndex >= int(m_history.size()) || m_history[size_t(originalIndex)] != target) co_return;
    m_history.erase(m_history.begin() + originalIndex);
    // The redraw gives the remaining rows their new places; until then, the buttons below the
    // deleted entry would still hold the old ones.
    rebuild();
    if (m_onChanged) m_onChanged(m_history);
    ToastUtils::showInfo(pickText("历史记录已删除", "History record deleted"));
}

// Empties the full history, including entries hidden by the current search. The answer applies to
// the list as it is at that moment, so there is no entry to compare as in confirmDelete.
QCoro::Task<void> HistoryManager::confirmClearAll() {
    QPointer<HistoryManager> self(this);
    auto asking =
        ChoiceDialog::ask(AppNavigator::of(this), pickText("清空所有历史", "Clear all history"),
                          pickText("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?"),
                          {{pickText("取消", "Cancel")}, {pickText("清空所有历史", "Clear all history"), true}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // An empty list and not a null value, so the owner receives a value of the same kind as after
    // any other change.
    m_history = Json::array();
    rebuild();
    if (m_onChanged) m_onChanged(m_history);
    ToastUtils::showInfo(pickText("历史记录已删除", "History record deleted"));
}

}  // namespace vorel
