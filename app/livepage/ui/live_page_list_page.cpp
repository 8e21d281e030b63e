/*
 * Shows the stored LivePages as a list of cards and starts creating, editing, deleting and
 * importing them. m_pages holds the rows and follows the store: the store's change signal and
 * loadLivePages feed it, and its rules call rebuild, which makes the cards anew from the rows.
 * User actions run as coroutines started with fireAndForget. The page can be closed while one of
 * them waits, so a QPointer to it is checked after a wait and before members are used again.
 */
#include "livepage/ui/live_page_list_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "livepage/live_page_exchange.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "livepage/ui/live_page_settings_page.h"
#include "livepage/ui/live_page_ui_p.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace vorel {

namespace {

// These are positions in m_body, so the constructor must add the busy area, the empty view and the
// list in this order.
enum ListBody { kListBusy = 0, kEmpty = 1, kList = 2 };

// A build without a file picker and a person who chooses nothing look the same to the caller: both
// give no path, and the import ends without a message.
QCoro::Task<std::optional<QString>> pickJsonFile() {
    auto* picker = plugin<FilePicker>();
    if (!picker) co_return std::nullopt;
    FilePicker::PickOptions options;
    options.title = pickText("导入 LivePage", "Import LivePage");
    options.type = FilePicker::FileType::Custom;
    options.extensions = {QStringLiteral("json")};
    auto picking = picker->pickFiles(std::move(options));
    const QStringList files = co_await std::move(picking);
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

QString importFailed(const QString& cause) { return pickText("导入失败: ", "Import failed: ") + cause; }

}  // namespace

// listRules runs while members are still being set up. That works because its lambdas only capture
// the page and reach for m_stores later, when the follower calls them.
LivePageListPage::LivePageListPage(std::shared_ptr<AppStores> stores, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_manager(stores->livePages()), m_pages(this, listRules()) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("LivePage 管理", "LivePage Management"), "livePageListBack",
                                 PaintedIcon::back, pickText("返回", "Back"), this);
    m_menuButton = bar->addIconButton("livePageListMenu", PaintedIcon::more, pickText("更多", "More"));
    column->addWidget(bar);

    m_body = new QStackedWidget(this);
    // The first widget added gets index 0, kListBusy; the other two views follow in the order of
    // ListBody.
    m_body->addWidget(busyIndicatorArea(m_body));

    auto* empty = new QWidget(m_body);
    empty->setObjectName(QStringLiteral("livePageListEmpty"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* bigIcon = new QLabel(empty);
    bigIcon->setPixmap(paintedIconPixmap(PaintedIcon::globe, 80, AppTheme::scheme().outline, devicePixelRatioF()));
    bigIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(bigIcon);
    auto* emptyText = new QLabel(pickText("还没有 LivePage", "No LivePages yet"), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    auto* createFirst = new QPushButton(pickText("创建第一个 LivePage", "Create the first LivePage"), empty);
    createFirst->setObjectName(QStringLiteral("livePageCreateFirst"));
    emptyColumn->addWidget(createFirst, 0, Qt::AlignCenter);
    emptyColumn->addStretch();
    m_body->addWidget(empty);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("livePageList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(12, 8, 12, 8);
    m_rows->setSpacing(8);
    m_scroll->setWidget(list);
    // A scroll area receives wheel events on its viewport, so the filter for pull to refresh has
    // to sit there and not on the scroll area.
    m_scroll->viewport()->installEventFilter(this);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 reloads only while the focus is in this page or one of its children, so it does not fire
    // from other pages in the same window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { fireAndForget(loadLivePages()); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] { fireAndForget(showMenu()); });
    connect(createFirst, &QPushButton::clicked, this, [this] { fireAndForget(navigateToCreatePage(std::nullopt)); });

    // A page written anywhere (the editor, an import, the model's tool, a restore) shows as it is
    // stored.
    connect(&m_stores->livePages(), &LivePageStore::livePageChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_pages.note(id, kinds); });

    rebuild();
    // The change signal is connected before this first load, so a page stored while the load is
    // running is noted as well.
    fireAndForget(loadLivePages());
}

LivePageListPage::~LivePageListPage() = default;

// Tells the follower how to identify, read, compare and order pages, and what to do when rows
// change or reading fails. The lambdas that capture the page may run only while it exists; the
// follower is its member.
ListFollower<LivePageConfig>::Rules LivePageListPage::listRules() {
    ListFollower<LivePageConfig>::Rules rules;
    rules.keyOf = [](const LivePageConfig& page) { return page.id; };
    rules.readAll = [this] { return readPages(m_stores->livePages()); };
    rules.read = [this](std::vector<QString> ids) {
        // The store is captured by reference. It stays valid because the page holds the shared
        // pointer to the stores.
        return readEach<LivePageConfig>(std::move(ids), [&store = m_stores->livePages()](const QString& id) {
            return recordAs<LivePageConfig>(store.getLivePageById(id), LivePageConfig::fromJson);
        });
    };
    // A page's == is its id: the stored form tells whether it changed.
    rules.same = [](const LivePageConfig& a, const LivePageConfig& b) { return a.toJson() == b.toJson(); };
    // The store's order: the latest update first.
    rules.before = [](const LivePageConfig& a, const LivePageConfig& b) { return a.updatedAt > b.updatedAt; };
    // The changed ids are not used: any change rebuilds the whole list of cards.
    rules.shown = [this](const std::vector<QString>&) { rebuild(); };
    // An unreadable store is not an empty list: the person is told.
    rules.failed = [](const QString& error) { ToastUtils::showError(pickText("加载失败: ", "Load failed: ") + error); };
    return rules;
}

// Keeps the order in which the store returns its rows. An answer that is not an array gives an
// empty list.
QCoro::Task<std::vector<LivePageConfig>> LivePageListPage::readPages(LivePageStore& store) {
    auto reading = store.getLivePages();
    const Json rows = co_await std::move(reading);
    std::vector<LivePageConfig> pages;
    if (rows.is_array())
        for (const Json& row : rows) pages.push_back(LivePageConfig::fromJson(row));
    co_return pages;
}

// Returns a copy, so the caller's list does not change when the rows are updated later.
QList<LivePageConfig> LivePageListPage::livePages() const {
    return QList<LivePageConfig>(m_pages.rows().begin(), m_pages.rows().end());
}

bool LivePageListPage::eventFilter(QObject* watched, QEvent* event) {
    // Pull to refresh: the wheel turned up while the list already shows its top.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Each condition matters: turning down scrolls as usual, turning up below the top scrolls
        // towards it, and while a load is running a further turn does not start another. One wheel
        // movement sends many events, so without that last check each would begin a load.
        if (wheel->angleDelta().y() > 0 && m_scroll->verticalScrollBar()->value() == 0 && !isLoading()) {
            fireAndForget(loadLivePages());
            // The event is consumed, so the scroll area does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rebuilds twice: once with m_refreshing set, before the wait, and once after it is cleared, so
// the view follows the flag in both directions. Read errors are reported by the failed rule and
// not here.
QCoro::Task<void> LivePageListPage::loadLivePages() {
    QPointer<LivePageListPage> self(this);
    m_refreshing = true;
    rebuild();
    auto loading = m_pages.loadAll();
    co_await std::move(loading);
    // The page may have been destroyed during the load; the flag and the layout are its members
    // and must not be touched then.
    if (!self) co_return;
    m_refreshing = false;
    rebuild();
}

// Old cards are removed first in all cases, so the busy and empty views leave none behind. Loading
// is tested before emptiness: otherwise the first load would show "No LivePages yet" before the
// rows are known.
void LivePageListPage::rebuild() {
    clearLayout(m_rows);
    if (isLoading()) {
        m_body->setCurrentIndex(kListBusy);
        return;
    }
    if (m_pages.rows().empty()) {
        m_body->setCurrentIndex(kEmpty);
        return;
    }
    for (const LivePageConfig& page : m_pages.rows()) m_rows->addWidget(buildCard(page));
    // Takes up the spare height, so a few cards stay together at the top instead of spreading over
    // the page.
    m_rows->addStretch();
    m_body->setCurrentIndex(kList);
}

// The returned row has no parent yet; rebuild adds it to the list's layout, which gives it one.
// The page argument refers to a row of m_pages that a later change can replace, so the handlers
// below copy what they need.
QWidget* LivePageListPage::buildCard(const LivePageConfig& page) {
    const ColorScheme& scheme = AppTheme::scheme();
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("livePageCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#livePageCard { background: %1; border-radius: 12px; }")
                            .arg(scheme.surfaceContainerHigh.name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);

    auto* icon = plainLabel({}, card);
    icon->setObjectName(QStringLiteral("livePageCardIcon"));
    icon->setFixedWidth(48);
    icon->setAlignment(Qt::AlignCenter);
    // The globe stands in both when the icon is switched off and when it is switched on but none
    // is stored.
    if (page.showIcon && page.icon) {
        QFont big = icon->font();
        big.setPointSize(32);
        icon->setFont(big);
        icon->setText(*page.icon);
    } else {
        icon->setPixmap(paintedIconPixmap(PaintedIcon::globe, 32, scheme.primary, devicePixelRatioF()));
    }
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new ElidedLabel(page.name, 1, card);
    name->setObjectName(QStringLiteral("livePageCardName"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    auto* slug = new ElidedLabel(QStringLiteral("slug: ") + page.slug, 1, card);
    slug->setObjectName(QStringLiteral("livePageCardSlug"));
    texts->addWidget(slug);
    if (page.note && !page.note->isEmpty()) {
        auto* note = new ElidedLabel(*page.note, 2, card);
        note->setObjectName(QStringLiteral("livePageCardNote"));
        texts->addWidget(note);
    }
    row->addLayout(texts, 1);

    std::vector<SwipeGesture::Action> actions;
    // Editing needs only the id, since the editor is opened by it. Deleting keeps a copy of the
    // whole page, because the confirmation shows its name. Both coroutines take these by value, so
    // they go on working if the cards are rebuilt while a dialog is open.
    actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                       [this, id = page.id](QPoint) { fireAndForget(navigateToCreatePage(id)); }});
    actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                       [this, page](QPoint) { fireAndForget(deleteLivePage(page)); }});
    auto* swipe = new SwipeRow(card, std::move(actions));
    swipe->setObjectName(QStringLiteral("livePageRow"));
    // Ties the row widget to its record, since the object name is the same for all rows.
    swipe->setProperty("livePageId", page.id);
    // A tap does the same as the edit action of the swipe.
    connect(swipe, &SwipeRow::tapped, this, [this, id = page.id] { fireAndForget(navigateToCreatePage(id)); });
    return swipe;
}

// The menu answers with the key of the chosen entry. Any other value, such as an empty one,
// matches no branch and nothing happens. The keys here and in the comparisons below must stay the
// same.
QCoro::Task<void> LivePageListPage::showMenu() {
    QPointer<LivePageListPage> self(this);
    auto choosing = livepage_ui::chooseFromMenu(
        m_menuButton, {{QStringLiteral("create"), pickText("创建 LivePage", "Create LivePage")},
                       {QStringLiteral("import"), pickText("导入 LivePage", "Import LivePage")},
                       {QStringLiteral("api_settings"), pickText("设置", "Settings")}});
    const QString value = co_await std::move(choosing);
    if (!self) co_return;
    if (value == QLatin1String("create"))
        co_await navigateToCreatePage(std::nullopt);
    else if (value == QLatin1String("import"))
        co_await importLivePage();
    else if (value == QLatin1String("api_settings"))
        co_await navigateToApiSettings();
}

// Takes over the page it is given: the navigator receives it, or, when this widget has none, it is
// deleted here so that it does not leak. No member is used after the wait, so no check of the page
// is needed.
QCoro::Task<void> LivePageListPage::showAbove(QWidget* page) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) {
        delete page;
        co_return;
    }
    auto shown = nav->pushForResult(page);
    co_await std::move(shown);
}

// Without an id this is the way to a new page; the create button and the menu use it so. A row
// passes the id of its page.
QCoro::Task<void> LivePageListPage::navigateToCreatePage(std::optional<QString> id) {
    co_await showAbove(new LivePageAiCreatePage(m_stores, std::move(id)));
}

QCoro::Task<void> LivePageListPage::navigateToApiSettings() { co_await showAbove(new LivePageSettingsPage(*m_stores)); }

// Returns true only when the deletion went through. The page comes in by value because the row it
// was copied from can be replaced while the question is open.
QCoro::Task<bool> LivePageListPage::deleteLivePage(LivePageConfig page) {
    QPointer<LivePageListPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = pickText("页面：", "LivePage: ") + page.name;
    texts.message = pickText("请输入delete", "Please enter delete");
    // The word to type is "delete" in both languages, so this hint must match the word passed to
    // ask below. Spaces around it are allowed by trimInput.
    texts.hint = QStringLiteral("delete");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("确认词不正确", "Incorrect confirmation word");
    texts.trimInput = true;
    AppNavigator* nav = AppNavigator::of(this);
    auto asking = ConfirmWordDialog::ask(nav, QStringLiteral("delete"), texts);
    const bool confirmed = co_await std::move(asking);
    // Closing the page while the question is open counts as a refusal: nothing has been deleted at
    // this point.
    if (!self || !confirmed) co_return false;
    auto deleting = m_manager.deleteLivePage(page.id);
    const bool deleted = co_await std::move(deleting);
    // Here the deletion has already been tried, so a closed page still returns its real result and
    // only leaves out the messages and the change to the list.
    if (!self) co_return deleted;
    if (!deleted) {
        ToastUtils::showError(pickText("删除失败", "Delete failed"));
        co_return false;
    }
    ToastUtils::showInfo(pickText("删除成功", "Deleted"));
    // The card goes at once; the store's notice then finds nothing more to do.
    m_pages.adjust([&page](std::vector<LivePageConfig>& pages) {
        // Matches by id, so a page with the same name or slug stays in the list.
        std::erase_if(pages, [&page](const LivePageConfig& shown) { return shown.id == page.id; });
    });
    co_return true;
}

// Goes from file to store in steps: choose a file, read it on a worker, look for a stored page
// with the same slug, then overwrite that page after a question or create a new one. Until the
// last step nothing is stored, so stopping earlier leaves the stored pages as they were.
QCoro::Task<void> LivePageListPage::importLivePage() {
    QPointer<LivePageListPage> self(this);
    auto picking = pickJsonFile();
    const std::optional<QString> path = co_await std::move(picking);
    if (!self || !path) co_return;
    // Read and parsed on a worker: a file as large as the cap takes seconds.
    struct Read {
        // Either page is set, or kind and cause are. Errors are carried as values so that the
        // choice of message happens after the wait, back in the coroutine.
        std::optional<LivePageConfig> page;
        std::optional<LivePageImportError::Kind> kind;
        QString cause;
    };
    const QString file = *path;
    // The work captures only the file name and not the page, so it can finish even if the page is
    // closed meanwhile.
    QFuture<Read> readingFile = QtConcurrent::run([file]() -> Read {
        try {
            return Read{LivePageExchange::readImportFile(file), std::nullopt, {}};
        } catch (const LivePageImportError& e) {
            // The import error is caught ahead of the general one so its kind is kept; any other
            // exception becomes the kind "failed" with its text as the cause.
            return Read{std::nullopt, e.kind(), errorText(e)};
        } catch (const std::exception& e) {
            return Read{std::nullopt, LivePageImportError::Kind::failed, errorText(e)};
        }
    });
    const Read read = co_await awaitFuture(readingFile);
    if (!self) co_return;
    if (!read.page) {
        // Two kinds have a fixed message; the rest show the cause from the worker.
        if (read.kind == LivePageImportError::Kind::notAnObject)
            ToastUtils::showError(pickText("文件格式错误", "The file is not a LivePage file"));
        else if (read.kind == LivePageImportError::Kind::missingKeys)
            ToastUtils::showError(pickText("缺少必要字段 (name, slug, htmlCode)", "The file lacks a required field (name, slug, htmlCode)"));
        else
            ToastUtils::showError(importFailed(read.cause));
        co_return;
    }
    // A copy that can be changed: overwriting puts the stored page's id and creation time into it.
    LivePageConfig imported = *read.page;

    // The slug is compared with the pages stored now, not with the rows on screen, which may be
    // from an earlier moment or still loading.
    auto reading = m_manager.getAllLivePages();
    const QList<LivePageConfig> stored = co_await std::move(reading);
    if (!self) co_return;
    std::optional<LivePageConfig> existing;
    for (const LivePageConfig& page : stored)
        if (page.slug == imported.slug) {
            existing = page;
            // The first match decides; the comparison is exact, so "Shop" and "shop" count as
            // different slugs.
            break;
        }

    bool saved = false;
    if (existing) {
        const QString quoted = QStringLiteral("\"") + imported.slug + QStringLiteral("\"");
        AppNavigator* nav = AppNavigator::of(this);
        auto asking = ChoiceDialog::ask(
            nav, pickText("LivePage 已存在", "LivePage already exists"),
            pickText("Slug ", "Slug ") + quoted + pickText(" 已存在，是否覆盖？", " already exists. Overwrite?"),
            {{pickText("取消", "Cancel")}, {pickText("覆盖", "Overwrite"), true}});
        const int answer = co_await std::move(asking);
        // Answers are positions in the list above: 0 is cancel, 1 is overwrite. Anything but 1
        // ends the import without a change, so a new choice must not be placed before the
        // overwrite one.
        if (!self || answer != 1) co_return;
        // The overwritten page keeps its identity: its id and when it was first made.
        imported.id = existing->id;
        imported.createdAt = existing->createdAt;
        // Passes the whole imported record under the existing id, so the stored page is replaced
        // and no second one with this slug is added.
        auto updating = m_manager.updateLivePage(imported);
        saved = co_await std::move(updating);
    } else {
        // Only these fields are handed on; the id and times from the file are not used for a new
        // page.
        auto creating =
            m_manager.createLivePage(imported.name, imported.slug, imported.htmlCode, imported.icon, imported.showIcon,
                                     imported.dataDefine, imported.dataDemo, imported.note);
        saved = co_await std::move(creating);
    }
    // By now the store has answered, so a closed page loses only the message and not the import.
    if (!self) co_return;
    if (!saved) {
        ToastUtils::showError(pickText("导入失败", "Import Failed"));
        co_return;
    }
    // No reload is started here: the store's change signal, connected in the constructor, brings
    // the new or changed page into the list.
    ToastUtils::showInfo(pickText("导入成功", "Imported"));
}

}  // namespace vorel
