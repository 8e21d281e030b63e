/*
 * Lists the stored stories as cards, with a search row, and starts reading, settings, deletion,
 * import, link scanning and creation from there. The rows are held by m_list, which works by the
 * rules from listRules; when the follower reports a change, rebuild throws the cards away and
 * draws the spinner, the empty text or a fresh set of cards. Rows are kept current from two sides,
 * the store's storyChanged notices and the signals of the session registry, and a listed story
 * open in a session follows the session. Card actions carry a story id and look the record up when
 * they run, since the row may have been replaced meanwhile. Work that waits, or that a pushed page
 * calls back later, holds a QPointer and tests it before touching the page again.
 */
#include "story/ui/story_list_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/add_menu_card.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/stacked_avatars.h"
#include "core/ui/swipe_gesture.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/story_store.h"
#include "story/story_importer.h"
#include "story/story_session.h"
#include "story/story_session_registry.h"
#include "story/ui/story_creation_page.h"
#include "story/ui/story_detail_page.h"
#include "story/ui/story_duplicate_dialog.h"
#include "story/ui/story_info_page.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vorel {

namespace {

// Height in pixels of the open search row; setSearching animates the row's maximum height between
// 0 and this.
constexpr int kSearchRowHeight = 52;

// Gives 0 for an id that is absent, not a whole number or too large for 64 bits. "42" gives 42 and
// "abc" gives 0, so all unreadable ids tie and listedBefore has to separate them by their text.
qint64 numericId(const Json& record) {
    bool ok = false;
    const qint64 value = jsonText(record, "id").toLongLong(&ok);
    return ok ? value : 0;
}

// One story's card: the cast's avatars, the title and the description. While it is dragged it
// slides over what the swipe will do: delete (red, at the left) or settings (dark, at the right).
class StoryCard final : public QWidget {
public:
    // Builds everything inside m_body, a child frame that setDragOffset can shift, while the card
    // itself stays in place and paints the action behind it. The record is only read here, so a
    // changed story needs a new card.
    StoryCard(const Json& record, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)), m_body(new QFrame(this)) {
        setObjectName(QStringLiteral("storyCard"));
        setProperty("storyId", jsonText(record, "id"));
        m_body->setObjectName(QStringLiteral("storyCardBody"));
        // Presses must go through the body to the card, which does the tap handling; otherwise the
        // frame covering the whole card would be the one under the mouse.
        m_body->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_body->setStyleSheet(QStringLiteral("#storyCardBody { background: %1; border-radius: 12px; }")
                                  .arg(AppTheme::cssRgba(AppTheme::scheme().surfaceContainerHigh)));
        auto* row = new QHBoxLayout(m_body);
        row->setContentsMargins(12, 12, 16, 12);
        row->setSpacing(12);
        if (jsonMember(record, "content")) {
            // The fixed box makes titles start at the same x however many avatars are drawn. A
            // record with no "content" member gets no box at all, and its text starts at the left
            // margin.
            auto* box = new QWidget(m_body);
            box->setFixedSize(70, 60);
            auto* boxLayout = new QHBoxLayout(box);
            boxLayout->setContentsMargins(0, 0, 0, 0);
            // Every member of the cast, one without a picture as the stand-in the reader draws.
            auto* avatars = new StackedAvatars(StackedAvatars::extractRoles(jsonText(record, "content"), false), {}, 32,
                                               0.5, 3, box);
            avatars->setObjectName(QStringLiteral("storyCardAvatars"));
            boxLayout->addWidget(avatars, 0, Qt::AlignCenter);
            row->addWidget(box, 0, Qt::AlignVCenter);
        }
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        const QString title = jsonText(record, "title");
        auto* heading = plainLabel(title.isEmpty() ? pickText("未命名故事", "Unnamed Story") : title, m_body);
        heading->setObjectName(QStringLiteral("storyCardTitle"));
        // Titles are free text, so anything in them that looks like markup is shown as typed.
        heading->setTextFormat(Qt::PlainText);
        QFont f = heading->font();
        f.setBold(true);
        f.setPixelSize(18);
        heading->setFont(f);
        texts->addWidget(heading);
        const QString description = jsonText(record, "description");
        if (!description.isEmpty()) {
            auto* detail = new ElidedLabel(description, 2, m_body);
            detail->setObjectName(QStringLiteral("storyCardDescription"));
            QFont small = detail->font();
            small.setPixelSize(14);
            detail->setFont(small);
            detail->setColor(Qt::gray);
            texts->addWidget(detail);
        }
        row->addLayout(texts, 1);
        // The vertical policy is Fixed so that spare room in the list goes to the stretch after
        // the cards, and the height follows the width because a narrower card may wrap its
        // description onto a second line.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // A positive dx moves the body right and uncovers the left edge. With dx 80 on a card 400
    // wide, the body starts at 80 and the strip from 0 to 80 shows red with the trash icon at 20
    // to 46. The update call is needed because the backdrop depends on the sign of m_dx, which
    // moving the child does not repaint by itself.
    void setDragOffset(int dx) {
        m_dx = dx;
        m_body->move(dx, 0);
        update();
    }

    // The card has no layout of its own, as one would keep putting m_body back to x 0. The size
    // questions of the surrounding list are therefore answered here from the layout inside the
    // body.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override {
        QLayout* l = m_body->layout();
        return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    }
    [[nodiscard]] QSize sizeHint() const override { return m_body->layout()->totalSizeHint(); }
    // A minimum width of 0 lets the cards shrink with the window. The list's horizontal scroll bar
    // is switched off, so a card insisting on more width would be cut off at the right.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, m_body->layout()->totalMinimumSize().height()}; }

protected:
    // Keeps the current offset, so a resize in the middle of a drag does not snap the body back.
    void resizeEvent(QResizeEvent*) override { m_body->setGeometry(m_dx, 0, width(), height()); }
    void paintEvent(QPaintEvent*) override {
        // At rest the body covers the card, and painting nothing keeps the action colour from
        // showing at its rounded corners.
        if (m_dx == 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        const bool deleting = m_dx > 0;
        p.fillPath(shape, deleting ? QColor(0xD3, 0x2F, 0x2F) : QColor(Qt::black));
        const int icon = 26;
        const QPixmap pixmap =
            paintedIconPixmap(deleting ? PaintedIcon::trash : PaintedIcon::edit, icon,
                              deleting ? QColor(Qt::white) : AppTheme::scheme().primary, devicePixelRatioF());
        // The icon sits 20 pixels in from the edge being uncovered: x is 20 for delete, and on a
        // card 400 wide 400 - 20 - 26 = 354 for settings.
        const int x = deleting ? 20 : width() - 20 - icon;
        p.drawPixmap(x, (height() - icon) / 2, pixmap);
    }
    // The base handler is not called, since it would ignore the press and pass it to the parent;
    // the card must accept it to receive the matching release.
    void mousePressEvent(QMouseEvent* e) override { m_pressed = e->button() == Qt::LeftButton; }
    // A tap needs a left press that began on this card and a left release still inside it, so
    // dragging off the card cancels. The callback comes last, after m_pressed is reset, and no
    // member is touched once it has run.
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool tap = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
        m_pressed = false;
        if (tap && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
    QFrame* m_body;
    int m_dx = 0;
    bool m_pressed = false;
};

}  // namespace

// Orders larger ids first by number, so "10" comes before "9", which comparing text would reverse.
// Equal numbers fall back to the text, also descending: "abd" comes before "abc", both counting as
// 0. The same function sorts in sortStories and serves as the follower's order, so both agree.
bool StoryListPage::listedBefore(const Json& a, const Json& b) {
    const qint64 x = numericId(a), y = numericId(b);
    if (x != y) return x > y;
    return jsonText(a, "id") > jsonText(b, "id");
}

// Works on its own copy and turns anything but an array into an empty array, so callers can
// iterate the result without checking. Records with identical ids keep their relative order.
Json StoryListPage::sortStories(Json stories) {
    if (!stories.is_array()) return Json::array();
    std::stable_sort(stories.begin(), stories.end(), listedBefore);
    return stories;
}

// Matches a part of the title, ignoring case and the blanks around the query: " Dra " finds "The
// Dragon". An empty query returns the list as it is, untitled stories included; with any other
// query, a record whose title is absent or null is left out, even though its card displays a
// substitute name.
Json StoryListPage::filterStories(const Json& stories, const QString& query) {
    if (query.isEmpty()) return stories;
    const QString wanted = query.trimmed().toLower();
    Json shown = Json::array();
    for (const Json& record : stories) {
        const Json* title = jsonMember(record, "title");
        if (!title || title->is_null()) continue;
        if (jsonText(record, "title").toLower().contains(wanted)) shown.push_back(record);
    }
    return shown;
}

// Supplies the object that fills the settings page. "content" is JSON stored as text, so it is
// parsed first, and its "meta" object is used when there is one. Text that does not parse, content
// that is not an object and an empty meta all lead to the fallback.
Json StoryListPage::metaForSettings(const Json& record) {
    Json meta = Json::object();
    if (const auto content = parseJson(jsonText(record, "content").toUtf8(), kJsonMaxDepth);
        content && content->is_object())
        if (const Json* m = jsonMember(*content, "meta"); m && m->is_object()) meta = *m;
    // The fallback maps the record's own fields to the names used in meta, title to name and
    // description to detail. It applies only when meta is wholly empty: a meta of {"name":"A"} is
    // returned as it stands, without an author or detail being added from the record.
    if (meta.empty()) {
        meta["name"] = toStd(jsonText(record, "title"));
        meta["author"] = toStd(jsonText(record, "author"));
        meta["detail"] = toStd(jsonText(record, "description"));
    }
    return meta;
}

// listRules runs while members are still being initialised. It only stores lambdas that capture
// this and reads no member itself, and it has to stay that way. The widget pointers start as null
// because changeEvent tests m_title.
StoryListPage::StoryListPage(StoryWiring wiring, QWidget* parent)
    : QWidget(parent), m_wiring(std::move(wiring)), m_list(this, listRules()), m_title(nullptr),
      m_searchButton(nullptr), m_addButton(nullptr), m_closeSearch(nullptr), m_searchRow(nullptr),
      m_searchField(nullptr), m_body(nullptr), m_emptyText(nullptr), m_scroll(nullptr), m_cards(nullptr) {
    setObjectName(QStringLiteral("appPage"));
    // The page must be able to take keyboard focus for keyPressEvent to see F5.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 8, 8);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("storyListTitle"));
    QFont tf = m_title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    m_title->setFont(tf);
    barRow->addWidget(m_title, 1);
    m_searchButton =
        PageTitleBar::iconButton(bar, "storySearchButton", PaintedIcon::search, pickText("搜索", "Search"));
    m_addButton =
        PageTitleBar::iconButton(bar, "storyAddButton", PaintedIcon::plus, pickText("添加故事", "Add story"));
    auto* add = m_addButton;
    barRow->addWidget(m_searchButton);
    barRow->addWidget(add);
    column->addWidget(bar);

    m_searchRow = new QWidget(this);
    m_searchRow->setObjectName(QStringLiteral("storySearchRow"));
    auto* searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(12, 4, 12, 4);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("storySearchField"));
    m_searchField->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    m_closeSearch = m_searchField->addAction(paintedIcon(PaintedIcon::close), QLineEdit::TrailingPosition);
    QAction* closeSearch = m_closeSearch;
    closeSearch->setObjectName(QStringLiteral("storySearchClose"));
    searchLayout->addWidget(m_searchField);
    // The row stays in the layout at height 0 instead of being hidden, so that setSearching can
    // slide it open.
    m_searchRow->setMaximumHeight(0);
    column->addWidget(m_searchRow);
    // Has to come after the title, both buttons, the search field and its close action exist,
    // since retranslate writes to all of them.
    retranslate();

    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, loading), 0, Qt::AlignCenter);
    m_emptyText = new QLabel(m_body);
    m_emptyText->setObjectName(QStringLiteral("storyListEmpty"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    QFont ef = m_emptyText->font();
    ef.setPixelSize(16);
    m_emptyText->setFont(ef);
    m_emptyText->setStyleSheet(QStringLiteral("color: grey;"));
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("storyListScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* cardsHost = new QWidget(m_scroll);
    m_cards = new QVBoxLayout(cardsHost);
    m_cards->setContentsMargins(12, 12, 12, 12);
    m_cards->setSpacing(12);
    m_scroll->setWidget(cardsHost);
    // The order of these three pages is what rebuild relies on: index 0 is the spinner, 1 the
    // empty text and 2 the cards.
    m_body->addWidget(loading);
    m_body->addWidget(m_emptyText);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    // Pulling the list down reloads it on a phone; here it is F5 or the list's context menu.
    for (QWidget* w : {static_cast<QWidget*>(m_emptyText), cardsHost}) {
        // This policy shows a widget's own actions as its context menu. The empty text needs the
        // action too, because the cards' host is not visible while there is nothing to list.
        w->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* refresh = new QAction(pickText("刷新", "Refresh"), w);
        refresh->setObjectName(QStringLiteral("storyListRefresh"));
        connect(refresh, &QAction::triggered, this, [this] { fireAndForget(initStorageService()); });
        w->addAction(refresh);
    }

    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(closeSearch, &QAction::triggered, this, [this] { setSearching(false); });
    connect(m_searchField, &QLineEdit::textChanged, this, &StoryListPage::setQuery);
    connect(add, &QToolButton::clicked, this, &StoryListPage::showAddMenu);
    if (m_wiring.sessions) {
        // A story being read changes with every line revealed: its record is asked of its session
        // when needed; a saved record (new title, cast) shows at once; the last one is kept.
        connect(m_wiring.sessions, &StorySessionRegistry::recordChanged, this,
                [this](const QString& id, bool replaced) {
                    if (!replaced) return;
                    if (const auto live = m_wiring.sessions->find(id)) replaceRecord(live->record(), true);
                });
        connect(m_wiring.sessions, &StorySessionRegistry::sessionEnded, this,
                [this](const QString&, const Json& record) { replaceRecord(record, false); });
    }

    // A story written anywhere (an import, a restore, another page) shows as it is stored. An open
    // story's session has its record already (recordChanged): reading its file again on every line
    // it reveals would be wasted.
    connect(
        &m_wiring.stores->stories(), &StoryStore::storyChanged, this, [this](const QString& id, StoreChanges kinds) {
            // Three conditions must hold to skip a notice. A removal is passed on even for an open
            // story, and a story not yet listed is passed on even if it has a session, because
            // replaceRecord ignores ids the list does not hold and the row would not appear.
            if (!(kinds & StoreChange::Removed) && m_wiring.sessions && m_wiring.sessions->find(id) && m_list.find(id))
                return;
            m_list.note(id, kinds);
        });

    // The importer knows nothing of this page; through these hooks it learns whether the list is
    // loaded, asks for a reload, and shows the duplicate question and the scanner on the page's
    // navigator, which is looked up each time a hook runs.
    StoryImporterHooks hooks;
    hooks.isLoaded = [this] { return m_list.loaded(); };
    hooks.reload = [this] { return initStorageService(); };
    hooks.askDuplicate = [this](QString existing, QString incoming) {
        return StoryDuplicateDialog::ask(AppNavigator::of(this), std::move(existing), std::move(incoming));
    };
    hooks.scanLink = [this] { return QRScanPage::scan(AppNavigator::of(this)); };
    m_importer = std::make_unique<StoryImporter>(m_wiring.stores->stories(), std::move(hooks));

    // Nothing is loaded at this point, so this call selects the spinner. The load started next
    // brings up the cards later through the "shown" rule.
    rebuild();
    fireAndForget(initStorageService());
}

// Defined here, where StoryImporter is a complete type, as the unique_ptr in m_importer needs that
// to delete it.
StoryListPage::~StoryListPage() = default;

void StoryListPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        fireAndForget(initStorageService());
        return;
    }
    QWidget::keyPressEvent(event);
}

// The full reload used at start, by F5, the refresh action, the importer and the creation page. It
// touches nothing of the page after the wait.
QCoro::Task<void> StoryListPage::initStorageService() {
    auto loading = m_list.loadAll();
    co_await std::move(loading);
}

// The key must be the same id text that storyChanged reports and that the page passes to
// m_list.find, or notices and lookups would miss their row.
ListFollower<Json>::Rules StoryListPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& record) { return jsonText(record, "id"); };
    rules.readAll = [this] { return rowsWhenRead(m_wiring.stores->stories().getStoryConfigs()); };
    rules.read = [this](std::vector<QString> ids) {
        // Captures the store and not the page. An id whose story no longer exists yields an empty
        // optional straight away, without asking the store for its record.
        return readEach<Json>(std::move(ids), [&stories = m_wiring.stores->stories()](const QString& id) {
            return stories.exists(id) ? stories.getStoryConfig(id) : readyTask(std::optional<Json>());
        });
    };
    rules.before = listedBefore;
    rules.shown = [this](const std::vector<QString>&) { rebuild(); };
    return rules;
}

// Closing the search also drops the query, so the list never stays filtered with the field out of
// sight. Asking for the state already set does nothing.
void StoryListPage::setSearching(bool on) {
    if (m_searching == on) return;
    m_searching = on;
    m_searchButton->setVisible(!on);
    auto* grow = new QPropertyAnimation(m_searchRow, "maximumHeight", m_searchRow);
    grow->setDuration(200);
    // Starts from the height the row has now, so closing halfway through opening runs, say, from
    // 30 to 0 instead of jumping to 52 first.
    grow->setStartValue(m_searchRow->maximumHeight());
    grow->setEndValue(on ? kSearchRowHeight : 0);
    grow->start(QAbstractAnimation::DeleteWhenStopped);
    if (on) {
        m_searchField->setFocus();
    } else {
        // Without the blocker, clearing a filled field would emit textChanged and rebuild the list
        // once there and again through the call below. The explicit call resets the query in
        // either case.
        const QSignalBlocker block(m_searchField);
        m_searchField->clear();
        setQuery(QString());
    }
}

void StoryListPage::setQuery(const QString& query) {
    m_query = query;
    rebuild();
}

// The session's record comes first, because the listed row of a story being read is not refreshed
// with every line and may lag behind. The result is a copy and is empty when neither side knows
// the id.
std::optional<Json> StoryListPage::recordOf(const QString& id) const {
    if (m_wiring.sessions)
        if (const auto live = m_wiring.sessions->find(id)) return live->record();
    if (const Json* listed = m_list.find(id)) return *listed;
    return std::nullopt;
}

// Only replaces a row that is already listed, so a session ending after its story was deleted
// cannot bring the card back. The id stays the same, and with it the row's place in the order.
// Without redraw the new record is stored but the cards are left alone.
void StoryListPage::replaceRecord(const Json& record, bool redraw) {
    const QString id = jsonText(record, "id");
    if (!m_list.find(id)) return;
    m_list.adjust(
        [&](std::vector<Json>& rows) {
            for (Json& row : rows)
                if (jsonText(row, "id") == id) row = record;
        },
        redraw);
}

// The callbacks capture the id, not the record, so an action on an old card still works on the
// story's present state.
QWidget* StoryListPage::buildCard(const Json& record) {
    const QString id = jsonText(record, "id");
    auto* card = new StoryCard(
        record, [this, id] { openStory(id); }, m_cards->parentWidget());
    // These directions have to match StoryCard::paintEvent, which shows the trash icon for a
    // positive offset, a swipe to the right, and the edit icon for a negative one.
    auto* swipe = new SwipeGesture(card, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                           [this, id](QPoint) { fireAndForget(confirmAndDelete(id)); }},
                                          {SwipeGesture::Direction::Left, pickText("故事设置", "Story settings"),
                                           [this, id](QPoint) { openStorySettings(id); }}});
    connect(swipe, &SwipeGesture::dragged, card, [card](QPoint, int dx) { card->setDragOffset(dx); });
    return card;
}

void StoryListPage::retranslate() {
    m_title->setText(pickText("剧本列表", "Story list"));
    m_searchButton->setToolTip(pickText("搜索", "Search"));
    m_addButton->setToolTip(pickText("添加故事", "Add story"));
    m_searchField->setPlaceholderText(pickText("搜索故事...", "Search story..."));
    m_closeSearch->setToolTip(pickText("关闭搜索", "Close search"));
}

void StoryListPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && m_title) {
        retranslate();
        // The cards and the empty text carry texts of their own.
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Rebuilds from scratch each time, so cards hold no state that has to survive a change. Old cards
// are cleared before the early returns, which leaves none behind the spinner or the empty text.
void StoryListPage::rebuild() {
    clearLayout(m_cards);
    if (!m_list.loaded()) {
        m_body->setCurrentIndex(0);
        return;
    }
    const Json shown = getFilteredStories();
    if (shown.empty()) {
        // An empty result has two meanings: with no query there are no stories and the text
        // explains how to add one, otherwise the search matched nothing.
        m_emptyText->setText(m_query.isEmpty() ? pickText("点击右上角 + 号添加故事", "Click + at the top right to add a story")
                                               : pickText("没有找到匹配的故事", "No matching story"));
        m_body->setCurrentIndex(1);
        return;
    }
    for (const Json& record : shown) m_cards->addWidget(buildCard(record));
    // Takes up the spare height, so a few cards stay at the top at their own height.
    m_cards->addStretch(1);
    m_body->setCurrentIndex(2);
}

QCoro::Task<bool> StoryListPage::confirmDelete(QString title) {
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = pickText("故事：", "Story: ") + (title.isEmpty() ? pickText("未命名故事", "Unnamed Story") : title);
    texts.message = pickText("确定要删除这个故事吗？\n请输入'delete'以确认删除:",
                             "Delete this story?\nType 'delete' to confirm:");
    texts.hint = QStringLiteral("delete");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "Incorrect confirmation word");
    texts.trimInput = true;
    // The word to type also appears in the message, in both languages, and in the hint; all of
    // them must change together.
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    co_return co_await std::move(asking);
}

// The id is taken by value because the card whose gesture started this may be rebuilt while the
// dialog is open. The listed pointer is used only before the wait, and deleteStory looks the story
// up again, as the list can change meanwhile.
QCoro::Task<void> StoryListPage::confirmAndDelete(QString id) {
    QPointer<StoryListPage> self(this);
    const Json* listed = m_list.find(id);
    auto asking = confirmDelete(listed ? jsonText(*listed, "title") : QString());
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    auto deleting = deleteStory(id);
    co_await std::move(deleting);
}

// Answers true once the store has deleted the story, even if the page has gone by then, and false
// when the id is not listed or the store throws.
QCoro::Task<bool> StoryListPage::deleteStory(QString id) {
    QPointer<StoryListPage> self(this);
    const Json* listed = m_list.find(id);
    if (!listed) {
        ToastUtils::showError(pickText("删除故事失败：未找到指定的故事", "Deleting the story failed: it is no longer there"));
        co_return false;
    }
    try {
        auto deleting = m_wiring.stores->stories().deleteStoryConfig(*listed);
        co_await std::move(deleting);
        // The deletion itself is finished, so the result is true, but the list and the toast
        // belong to a page that no longer exists.
        if (!self) co_return true;
        // Gone from the list at once; the store's notice then finds nothing more to do.
        if (m_list.find(id))
            m_list.adjust([&id](std::vector<Json>& rows) {
                std::erase_if(rows, [&id](const Json& row) { return jsonText(row, "id") == id; });
            });
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("删除故事失败: ", "Deleting the story failed: ") + errorText(e));
        co_return false;
    }
    if (self) ToastUtils::showInfo(pickText("故事已删除", "Story deleted"));
    co_return true;
}

// Does nothing if the story is unknown or the page has no navigator. The settings page gets the
// live record when a session is open, and can ask for the newest one again at saving time through
// currentRecord.
void StoryListPage::openStorySettings(const QString& id) {
    const std::optional<Json> current = recordOf(id);
    AppNavigator* nav = AppNavigator::of(this);
    if (!current || !nav) return;
    const Json& record = *current;
    StoryInfoPage::Args args;
    args.meta = metaForSettings(record);
    args.record = record;
    QPointer<StoryListPage> self(this);
    args.currentRecord = [self, id]() -> std::optional<Json> { return self ? self->recordOf(id) : std::nullopt; };
    // Captured separately from the page, so a save still reaches an open reader after this list
    // has gone. The registry therefore has to outlive the settings page.
    StorySessionRegistry* sessions = m_wiring.sessions;
    args.onSaved = [self, sessions](const Json& saved) {
        // A reader of the story still open in the background takes the saved story up as well.
        if (sessions)
            if (const auto live = sessions->find(jsonText(saved, "id"))) fireAndForget(live->takeSavedRecord(saved));
        if (self) self->replaceRecord(saved, true);
    };
    nav->push(new StoryInfoPage(m_wiring.stores, std::move(args)), QString::fromLatin1(StoryInfoPage::kRoute));
}

void StoryListPage::openStory(const QString& id) {
    if (const std::optional<Json> record = recordOf(id)) StoryDetailPage::open(AppNavigator::of(this), m_wiring, *record);
}

void StoryListPage::showAddMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("appPage"));
    page->setProperty("storyAddPage", true);
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(page);
    auto* bar = new PageTitleBar(pickText("添加故事", "Add story"), "storyAddClose", PaintedIcon::close,
                                 pickText("关闭", "Close"), page);
    column->addWidget(bar);
    // The position in this array selects the action in the click handler below: 0 imports, 1 scans
    // and the remaining one creates. Reordering the entries means changing that handler as well.
    const struct {
        PaintedIcon icon;
        QString title;
        QString subtitle;
        const char* name;
    } entries[] = {
        {PaintedIcon::fileUpload, pickText("导入", "Import"),
         pickText("从文件导入故事配置，支持JSON格式", "Import a story from a JSON file"),
         "storyAddImport"},
        {PaintedIcon::qrScanner, pickText("扫描二维码", "Scan QR Code"),
         pickText("扫描二维码导入故事(链接)", "Scan a QR code that links to a story"), "storyAddScan"},
        {PaintedIcon::edit, pickText("创作故事", "Story creation"),
         pickText("创建新故事，选择角色并编写大纲", "Create a new story: choose its roles and write an outline"),
         "storyAddCreate"},
    };
    QPointer<StoryListPage> self(this);
    QPointer<AppNavigator> guard(nav);
    for (int i = 0; i < 3; ++i) {
        const auto& e = entries[i];
        auto* card = new AddMenuCard(e.icon, e.title, e.subtitle, page, true);
        card->setObjectName(QLatin1String(e.name));
        column->addWidget(card);
        // Each card closes the add page first, then starts its action.
        connect(card, &QPushButton::clicked, page, [self, guard, i] {
            // If the pop came after the action, it would take away the page showStoryCreation has
            // just pushed. The list page is tested separately, since closing the add page says
            // nothing about whether the list still exists.
            if (guard) guard->pop();
            if (!self) return;
            if (i == 0)
                fireAndForget(self->importer().handleImport());
            else if (i == 1)
                fireAndForget(self->importer().handleScan());
            else
                self->showStoryCreation();
        });
    }
    column->addStretch(1);
    nav->push(page, QStringLiteral("/story_add"));
}

void StoryListPage::showStoryCreation() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    QPointer<StoryListPage> self(this);
    nav->push(new StoryCreationPage(*m_wiring.stores,
                                    [self] {
                                        // The callback brings no record with it, so the whole list
                                        // is read again to pick up the new story.
                                        if (self) fireAndForget(self->initStorageService());
                                    }),
              QString::fromLatin1(StoryCreationPage::kRoute));
}

}  // namespace vorel
