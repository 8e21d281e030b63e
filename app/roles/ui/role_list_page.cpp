/*
 * Shows the stored roles as a searchable list of cards and runs what the user does with them:
 * chat, pin, edit, delete, create and import. Data flows one way: RoleStore signals a change,
 * m_roles follows it, rolesChanged() rebuilds the lookup tables, showMatches() picks the keys to
 * show, and the card list calls buildCard() for them. Actions write to the store and leave the
 * redraw to that path. Imports from a file, a QR code or a link meet in
 * openRoleConfigWithImportedData(), then runEditor() and saveRole(). Long steps are coroutines
 * that hold a QPointer to the page, because it can close while they wait.
 */
#include "roles/ui/role_list_page.h"

#include "chat/ui/chat_record_dialog.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/picture_bytes.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/outside_fetcher.h"
#include "core/starter_catalogue.h"
#include "core/toast_utils.h"
#include "core/ui/add_menu_card.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_circle.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/swipe_gesture.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "roles/card_files.h"
#include "roles/character_book.h"
#include "roles/character_card.h"
#include "roles/png_processor.h"
#include "roles/role_config.h"
#include "roles/ui/role_card_list.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/roles_routes.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"
#include "storage/safe_path.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>

namespace vorel {

namespace {

// The stored preference is found by this exact text, so changing it would show the swipe help
// again to people who had already dismissed it.
const QString kSwipeHelpShown = QStringLiteral("has_shown_swipe_help1");

// One role's card: its background darkened behind the row, clickable as a whole. The background
// is decoded on a worker thread at about the card's size, and scaled to the card once per size.
class RoleCard final : public QWidget {
public:
    // A card without a background returns early and keeps the plain fill that paintEvent() draws.
    // The minimum height is set before that return, so both kinds of card share it.
    RoleCard(const QString& background, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("roleCard"));
        setMinimumHeight(72);
        if (background.isEmpty()) return;
        // The lambda captures nothing and takes its values as parameters. Parameters are copied
        // into the coroutine frame, while captures would live in the local closure, which is gone
        // once the constructor returns and before the decoding ends.
        auto run = [](QPointer<RoleCard> self, QString path) -> QCoro::Task<void> {
            PictureBytes::Decoding how;
            how.coverSide = kDecodedSide;
            auto decoding = PictureBytes::decodeFileOffThread(path, how);
            const QImage image = co_await std::move(decoding);
            // The card can be rebuilt or deleted during decoding, so self is tested before any
            // member is touched. A null image, from a file that could not be decoded, leaves the
            // plain fill in place.
            if (!self || image.isNull()) co_return;
            self->m_background = QPixmap::fromImage(image);
            // Dropping the scaled copy makes the next paint derive it again from the new
            // background.
            self->m_cover = QPixmap();
            self->update();
        };
        fireAndForget(run(QPointer<RoleCard>(this), PathUtils::getAbsolutePath(background)));
    }

protected:
    // The rounded clip is set first, so both the picture and the plain fill get round corners. The
    // half-transparent black goes over the picture last, to keep the white name and icons readable
    // on a bright background.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(rect().adjusted(1, 1, -1, -1), 12, 12);
        p.setClipPath(shape);
        if (m_background.isNull()) {
            p.fillRect(rect(), QColor(0x2A, 0x2A, 0x2E));
            return;
        }
        // Scaling is done only when there is no scaled copy or the card has changed size, so
        // ordinary repaints reuse m_cover. The copy covers the card and overhangs on one axis: a
        // 720 by 720 background on a card of 400 by 72 becomes 400 by 400, is drawn at y = (72 -
        // 400) / 2 = -164, and the clip cuts the rest.
        if (m_cover.isNull() || m_coverFor != size())
            m_cover = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation),
            m_coverFor = size();
        p.drawPixmap(QPointF((width() - m_cover.width()) / 2.0, (height() - m_cover.height()) / 2.0), m_cover);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    // A click counts on release and only inside the card, so pressing and then dragging off the
    // card cancels it. The buttons on the card take their own mouse events, so pressing one does
    // not also open the chat.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    // Covers a card of a wide window.
    static constexpr int kDecodedSide = 720;
    // The decoded picture at its own size; null until decoding ends, and for good when the role
    // has no usable background.
    QPixmap m_background;
    QPixmap m_cover;
    // The card size m_cover was scaled for. It is compared with the current size because m_cover
    // itself is usually larger than the card on one axis.
    QSize m_coverFor;
    std::function<void()> m_onClick;
};

// The icon is painted white because these buttons sit on the darkened card, whatever the theme.
// The name becomes the object name, by which style sheets and lookups find the button.
QToolButton* iconButton(PaintedIcon icon, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    setPaintedIcon(b, icon, 24, Qt::white);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// The page belongs to the parent by Qt's rule; with a null parent the caller has to delete it.
QWidget* createRoleListPage(ChatServices services, RoleListPage::Hooks hooks, QWidget* parent) {
    return new RoleListPage(std::move(services), std::move(hooks), parent);
}

// Builds the widgets, connects them, and only then fills in texts and starts loading.
// retranslate() touches the title, the search field, the buttons, the cards and the notice, so all
// of them must exist before it is called.
RoleListPage::RoleListPage(ChatServices services, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_hooks(std::move(hooks)),
      m_roleStore(m_services.stores->roles()), m_chats(m_services.stores->chats()),
      m_knowledgeBooks(m_services.stores->knowledgeBooks()), m_roles(this, listRules()), m_searchButton(nullptr),
      m_searchBar(nullptr), m_searchField(nullptr) {
    setObjectName(QStringLiteral("appPage"));
    auto* column = new QVBoxLayout(this);
    // The same bar as the chat list's: a bold title, then icon buttons.
    auto* bar = new QHBoxLayout();
    // The page layout already adds its own left margin, so only the difference to 16 is added
    // here. With a layout margin of 9 the bar gets 7, and the title starts 16 pixels from the
    // page's edge.
    bar->setContentsMargins(16 - column->contentsMargins().left(), 8, 0, 8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("roleListTitle"));
    QFont tf = m_title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setBold(true);
    m_title->setFont(tf);
    bar->addWidget(m_title, 1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setObjectName(QStringLiteral("roleSearchButton"));
    m_searchButton->setAutoRaise(true);
    setPaintedIcon(m_searchButton, PaintedIcon::search);
    auto* add = new QToolButton(this);
    m_addButton = add;
    add->setObjectName(QStringLiteral("roleAddButton"));
    add->setAutoRaise(true);
    setPaintedIcon(add, PaintedIcon::plus);
    bar->addWidget(m_searchButton);
    bar->addWidget(add);
    column->addLayout(bar);
    m_searchBar = new QWidget(this);
    auto* searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->addWidget(paintedIconLabel(PaintedIcon::search, 20, m_searchBar));
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("roleSearchField"));
    m_searchField->setPlaceholderText(pickText("搜索角色...", "Search role..."));
    searchRow->addWidget(m_searchField, 1);
    auto* closeSearch = new QToolButton(m_searchBar);
    closeSearch->setObjectName(QStringLiteral("roleSearchClose"));
    setPaintedIcon(closeSearch, PaintedIcon::close);
    searchRow->addWidget(closeSearch);
    m_searchBar->hide();
    column->addWidget(m_searchBar);
    m_notice = new QLabel(this);
    m_notice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(0, 24, 0, 0);
    // It takes the cards' room while it shows in their place: the bars above stay at the top.
    column->addWidget(m_notice, 1);
    // The card list works with keys alone and asks buildCard() for the widget of a key, so a key
    // is only of use while m_placeOfKey knows it.
    m_cards = new RoleCardList([this](const QString& key, QWidget* host) { return buildCard(key, host); }, this);
    column->addWidget(m_cards, 1);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchMode(true); });
    connect(closeSearch, &QToolButton::clicked, this, [this] { setSearchMode(false); });
    connect(m_searchField, &QLineEdit::textChanged, this, &RoleListPage::setSearchText);
    connect(add, &QToolButton::clicked, this, &RoleListPage::handleAddRole);
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] { retranslate(); });
    // A role written anywhere (this page, another page, a card import, a restore) shows here as it
    // is stored.
    connect(&m_roleStore, &RoleStore::roleChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_roles.note(id, kinds); });
    // Nothing is loaded yet, so besides setting the texts this puts up the loading notice through
    // showMatches().
    retranslate();
    // Loading starts after roleChanged is connected, so a role written while the list is being
    // read is still passed on to m_roles.
    fireAndForget(initStorageService());
}

RoleListPage::~RoleListPage() = default;

// Runs from the constructor, from the locale service's signal and from Qt's language change event,
// possibly more than once for one switch, so it must stay repeatable. It sets texts and rebuilds
// cards but keeps the search text and the search mode.
void RoleListPage::retranslate() {
    m_title->setText(pickText("角色列表", "Role list"));
    m_searchField->setPlaceholderText(pickText("搜索角色...", "Search role..."));
    m_searchButton->setToolTip(pickText("搜索", "Search"));
    m_addButton->setToolTip(pickText("添加角色", "Add role"));
    // The cards' own texts (an unnamed role, the swipe actions) and the notice follow.
    m_cards->rebuildAll();
    showMatches();
}

void RoleListPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The search button and the search bar replace each other. Leaving the search also drops its text,
// so a hidden bar never leaves the list filtered.
void RoleListPage::setSearchMode(bool on) {
    m_searchMode = on;
    m_searchBar->setVisible(on);
    m_searchButton->setVisible(!on);
    if (on) {
        m_searchField->setFocus();
    } else {
        // Clearing the field would emit textChanged and filter the list once through the
        // connection and again through the call below. With the signal blocked, the list is worked
        // out a single time.
        const QSignalBlocker block(m_searchField);
        m_searchField->clear();
        setSearchText(QString());
    }
}

// The text is kept as typed; showMatches() trims and lowers it for comparing.
void RoleListPage::setSearchText(const QString& text) {
    m_searchText = text;
    showMatches();
}

// Loads the list once when the page opens. Someone with exactly one role is taken to be at the
// beginning and gets the swipe help; with none there is no card to drag yet, and saveRole() offers
// the help after the first save.
QCoro::Task<void> RoleListPage::initStorageService() {
    QPointer<RoleListPage> self(this);
    auto loading = m_roles.loadAll();
    co_await std::move(loading);
    // self is tested first because m_roles is a member of the page. loaded() is still asked, as
    // the wait can end without a list when reading failed.
    if (self && m_roles.loaded() && m_roles.rows().size() == 1) checkAndShowSwipeHelp();
}

// Builds a JSON array with a copy of each row, so its cost grows with the whole library.
// showMatches() uses m_index instead, which holds just keys and names.
Json RoleListPage::roles() const { return Json(m_roles.rows()); }

// Tells the list follower how to identify, read, order and announce roles. The lambdas capture the
// page and run later, when m_roles calls them, so they may use members that are set up after
// m_roles.
ListFollower<Json>::Rules RoleListPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& role) { return jsonText(role, "id"); };
    // The stored list is looked at, not copied: a library is tens of megabytes.
    rules.readAll = [this] { return readyTask(rowsOf(*m_roleStore.roleConfigsView())); };
    // Reads just the roles that changed. Each id is paired with an optional, so an id that no
    // longer has a stored role stays in the answer as an empty one instead of being left out.
    rules.read = [this](std::vector<QString> ids) {
        std::vector<std::pair<QString, std::optional<Json>>> out;
        for (const QString& id : ids) out.emplace_back(id, m_roleStore.getRoleConfig(id));
        return readyTask(std::move(out));
    };
    rules.before = RoleConfig::listedBefore;
    rules.orderOfRowsAlone = true;
    // The only way from the followed list to the widgets: each change of the rows arrives in
    // rolesChanged() with the keys concerned.
    rules.shown = [this](const std::vector<QString>& keys) { rolesChanged(keys); };
    // The list stays as it was; the user sees why.
    rules.failed = [](const QString& error) { ToastUtils::showError(error); };
    return rules;
}

// Shows the help until it is acknowledged. A missing preference counts as not shown, and the flag
// is written only by the toast's OK action, so a toast that was never answered can come back at a
// later start.
void RoleListPage::checkAndShowSwipeHelp() {
    PreferenceValueStore& prefs = m_services.stores->preferences();
    if (prefs.getBool(kSwipeHelpShown).value_or(false)) return;
    ToastUtils::showPersistent(pickText("可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡",
                                        "Drag a role, a chat or a message sideways, or right-click it, to edit or delete it"),
                               pickText("知道了", "OK"),
                               [stores = m_services.stores] { stores->preferences().setBool(kSwipeHelpShown, true); });
}

Json RoleListPage::getFilteredRoles() const { return RoleConfig::filterRoles(roles(), m_searchText); }

// Rebuilds the two lookup tables from scratch for each change: m_index has one entry per row in
// row order, and m_placeOfKey maps a key to its row number. Both must be fresh before any card is
// rebuilt, since buildCard() finds its row through m_placeOfKey and an insertion or removal shifts
// the rows behind it.
void RoleListPage::rolesChanged(const std::vector<QString>& keys) {
    const auto& rows = m_roles.rows();
    m_index.clear();
    m_index.reserve(rows.size());
    m_placeOfKey.clear();
    m_placeOfKey.reserve(qsizetype(rows.size()));
    bool byPlace = false;
    for (size_t at = 0; at < rows.size(); ++at) {
        const Json& role = rows[at];
        QString key = jsonText(role, "id");
        // Keys must be unique, or two cards would point at one row. A row without an id, or with
        // an id already met, is therefore keyed by its place: the ids "a", "" and "a" give "a",
        // then the control character followed by 1, then the control character followed by 2.
        if (key.isEmpty() || m_placeOfKey.contains(key)) {
            // No control character starts a stored id.
            key = QStringLiteral("\x01%1").arg(at);
            byPlace = true;
        }
        m_placeOfKey.insert(key, int(at));
        const bool named = role.is_object() && role.contains("name");
        // The name is lowered once here, so typing in the search field does not lower each name
        // again. named records that the member exists, which keeps a role without a name apart
        // from one whose name is empty.
        m_index.push_back({key, named ? jsonText(role, "name").toLower() : QString(), named});
    }
    if (keys.empty() || byPlace) {
        // A whole load, or cards known by their place, which moves with every change.
        m_cards->rebuildAll();
    } else {
        // The usual case: after one role was pinned or edited only its own card is built anew, and
        // the others keep their decoded pictures.
        for (const QString& key : keys) m_cards->rebuildCard(key);
    }
    showMatches();
}

// Decides what the area under the bars shows: the loading notice, a notice that nothing is there,
// or the cards. The notice and the cards are never visible together, and each branch sets both.
void RoleListPage::showMatches() {
    if (!m_roles.loaded()) {
        m_notice->setObjectName(QStringLiteral("roleListLoading"));
        m_notice->setStyleSheet(QString());
        m_notice->setText(pickText("加载中…", "Loading…"));
        m_notice->show();
        m_cards->hide();
        return;
    }
    // The rows keep the list's order (pinned first, then by name), so the matches are in it too.
    QStringList shown;
    shown.reserve(qsizetype(m_index.size()));
    if (m_searchText.isEmpty()) {
        for (const Indexed& role : m_index) shown << role.key;
    } else {
        // A search for " Ann " becomes "ann" and finds "Joanna". Text made only of spaces becomes
        // an empty needle, which is contained in any name, so all named roles stay. Roles without
        // a name match no search.
        const QString needle = m_searchText.trimmed().toLower();
        for (const Indexed& role : m_index)
            if (role.named && role.lowerName.contains(needle)) shown << role.key;
    }
    m_cards->showRoles(shown);
    if (shown.isEmpty()) {
        m_notice->setObjectName(QStringLiteral("roleListEmpty"));
        m_notice->setStyleSheet(QStringLiteral("color: grey;"));
        // An empty list without a search means there are no roles, and the text says how to add
        // one; with a search it only says that nothing matched.
        m_notice->setText(m_searchText.isEmpty()
                              ? pickText("角色是聊天时AI扮演的身份\n可点击右上角添加",
                                         "Roles are the characters the AI plays\nAdd one with + at the top right")
                              : pickText("没有找到匹配的角色", "No matching role found"));
        m_notice->show();
        m_cards->hide();
        return;
    }
    m_notice->hide();
    m_cards->show();
}

// Called by the card list for one key. The widget is created as a child of host, and its
// connections use the page as their context, so they end with whichever of the two goes first.
QWidget* RoleListPage::buildCard(const QString& key, QWidget* host) {
    const auto& rows = m_roles.rows();
    const int at = m_placeOfKey.value(key, -1);
    // A key that has no row any more gets a blank widget, so the card list receives a valid
    // pointer in this case too.
    if (at < 0 || size_t(at) >= rows.size()) return new QWidget(host);
    const Json& role = rows[size_t(at)];
    const QString id = jsonText(role, "id");
    // role refers to an element of the rows, which a later change can move or remove. The lambdas
    // capture it by value, so each holds its own copy of the role as it was when the card was
    // built.
    auto* card = new RoleCard(
        jsonText(role, "background"), [this, role] { fireAndForget(enterChatWithRole(role)); }, host);
    card->setProperty("roleId", id);
    auto* row = new QHBoxLayout(card);
    auto* avatar = new AvatarCircle(40, card);
    avatar->setSourceOffThread(jsonText(role, "avatar"));
    row->addWidget(avatar);
    // One line, cut with an ellipsis: a long name never makes the list wider than the window.
    auto* name = new ElidedLabel(
        role.contains("name") ? jsonText(role, "name") : pickText("未命名角色", "Unnamed Role"), 1, card);
    name->setObjectName(QStringLiteral("roleCardName"));
    name->setToolTip(plainToolTip(name->text()));
    QFont f = name->font();
    f.setBold(true);
    f.setPixelSize(18);
    name->setFont(f);
    name->setColor(Qt::white);
    row->addWidget(name, 1, Qt::AlignVCenter);
    // The button needs a hook to open the moments and an id to write the result back with, so it
    // is left out when either is missing.
    if (!id.isEmpty() && m_hooks.openMoments) {
        auto* moments = iconButton(PaintedIcon::compass, "roleMoments", card);
        connect(moments, &QToolButton::clicked, this, [this, role] {
            // The hook may call back long after the click, so the callback goes through a QPointer
            // and drops the update if the page has closed. The role is looked up by the id inside
            // the update, and its stored form is replaced as a whole.
            m_hooks.openMoments(role, [self = QPointer<RoleListPage>(this)](const Json& updated) {
                if (!self) return;
                const QString updatedId = jsonText(updated, "id");
                self->m_roleStore.editRoleConfig(updatedId, [&updated](Json& stored) {
                    stored = updated;
                    return true;
                });
            });
        });
        row->addWidget(moments);
    }
    auto* chat = iconButton(PaintedIcon::chatBubble, "roleChat", card);
    connect(chat, &QToolButton::clicked, this, [this, role] { fireAndForget(enterChatWithRole(role)); });
    row->addWidget(chat);
    // The star shows the state at the time the card was built. Pinning does not change the icon
    // directly; the store's signal leads to a rebuilt card with the other star.
    auto* pin = iconButton(RoleConfig::isPinned(role) ? PaintedIcon::star : PaintedIcon::starOutline, "rolePin", card);
    connect(pin, &QToolButton::clicked, this, [this, id] { togglePinRole(id); });
    row->addWidget(pin);
    // Both swipe actions carry only the id, so they read the role from the store when they run,
    // while the chat button uses the copy made with the card.
    new SwipeGesture(card, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                             [this, id](QPoint) { fireAndForget(handleDeleteRole(id)); }},
                            {SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                             [this, id](QPoint) { fireAndForget(handleEditRole(id)); }}});
    return card;
}

// Asks for the confirmation word, then deletes. The result is true only when the store reports the
// deletion; an unknown id, a read error, a refusal or a page closed meanwhile gives false. The id
// is taken by value because it is needed after the dialog, when the caller's string may be gone.
QCoro::Task<bool> RoleListPage::handleDeleteRole(QString id) {
    std::optional<Json> stored;
    try {
        // Read before asking, since the dialog names the role. An id that is no longer stored ends
        // here without a message.
        stored = m_roleStore.getRoleConfig(id);
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        co_return false;
    }
    if (!stored) co_return false;
    QPointer<RoleListPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = pickText("角色：", "Role: ") + jsonText(*stored, "name");
    texts.message = pickText("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    texts.hint = pickText("请输入delete确认", "Please enter the delete word");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "Incorrect confirmation word");
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return false;
    auto deleting = m_roleStore.deleteRoleConfig(id);
    const bool deleted = co_await std::move(deleting);
    // The page is not tested again after this wait, because nothing below touches it. The card
    // disappears through the store's change signal.
    if (!deleted) ToastUtils::showError(pickText("删除角色失败", "The role could not be deleted"));
    co_return deleted;
}

// Stores what the editor hands over and reports a failure by toast. An exception is logged and
// leaves saved false, so it ends in the same message as a store that answers false.
void RoleListPage::saveRole(const Json& role) {
    // Taken before the write, because afterwards the followed list may already hold the new role.
    const bool wasEmpty = m_roles.rows().empty();
    bool saved = false;
    try {
        // The usual save replaces one role by its id; only an overwrite of another role of the
        // same name, or a role without id, changes the list around it.
        const QString id = jsonText(role, "id");
        // Picks between the narrow and the wide write. Saving id "7" named "Ann" while no other
        // role has that name replaces one entry; if id "3" is also called "Ann", the whole list
        // goes through upsertRole(), as a second entry is affected.
        bool byIdAlone = !id.isEmpty();
        if (byIdAlone) {
            const std::shared_ptr<const Json> stored = m_roleStore.roleConfigsView();
            byIdAlone = !RoleConfig::hasNameConflict(*stored, jsonText(role, "name"), id);
        }
        saved = byIdAlone ? m_roleStore.putRoleConfig(role, RoleStore::Place::Front)
                          : m_roleStore.editRoleConfigs([&role](Json& roles) {
                                RoleConfig::upsertRole(roles, role);
                                return true;
                            });
    } catch (const std::exception& e) {
        logLine(QStringLiteral("保存角色失败: ") + errorText(e));
    }
    if (!saved) {
        ToastUtils::showError(pickText("保存角色失败", "The role could not be saved"));
        return;
    }
    // The help waits for the next turn of the event loop, after the current save has returned, and
    // is cancelled if the page is destroyed first. The count comes from the store, so it does not
    // depend on the followed list having caught up.
    if (wasEmpty)
        QTimer::singleShot(0, this, [this] {
            if (m_roleStore.roleConfigsView()->size() == 1) checkAndShowSwipeHelp();
        });
}

// Opens the role editor and finishes when it closes. Without an initial role it is used for
// creating one. The dialog is owned by the coroutine frame, so it stays alive exactly as long as
// this wait; saving goes through the callback, which does nothing once the page is gone.
QCoro::Task<void> RoleListPage::runEditor(std::optional<Json> initial) {
    QPointer<RoleListPage> self(this);
    OwnedDialog<RoleConfigDialog> editor(new RoleConfigDialog(
        *m_services.stores, std::move(initial),
        [self](const Json& role) {
            if (self) self->saveRole(role);
        },
        DialogRunner::host(this)));
    auto shown = DialogRunner::run(editor.get());
    co_await std::move(shown);
}

QCoro::Task<void> RoleListPage::handleEditRole(QString id) {
    if (!m_roles.loaded()) co_return;
    // The role as stored: the editor starts from its newest form, listed or not yet.
    std::optional<Json> stored;
    try {
        stored = m_roleStore.getRoleConfig(id);
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        co_return;
    }
    if (!stored) co_return;
    auto editing = runEditor(*stored);
    co_await std::move(editing);
}

// Shares runEditor() with editing and importing; the missing initial role is the only difference.
// Before the roles are loaded the call does nothing.
QCoro::Task<void> RoleListPage::handleCreateRole() {
    if (!m_roles.loaded()) co_return;
    auto creating = runEditor(std::nullopt);
    co_await std::move(creating);
}

// The new state is worked out inside the edit from the role as stored, so a card that is out of
// date still flips the current value. The flag is written as the text "true" or "false", not as a
// JSON boolean, so read it through RoleConfig::isPinned().
void RoleListPage::togglePinRole(const QString& id) {
    m_roleStore.editRoleConfig(id, [](Json& role) {
        role["is_pinned"] = RoleConfig::isPinned(role) ? "false" : "true";
        return true;
    });
}

// Opens the role's most recent chat, or offers to create one when it has none. The role is taken
// by value, since the card it came from can be rebuilt during the waits below.
QCoro::Task<void> RoleListPage::enterChatWithRole(Json role) {
    QPointer<RoleListPage> self(this);
    const QString roleId = jsonText(role, "id");
    // The store outlives the page, which may close while the chats are read.
    ChatStore& storage = m_chats;
    auto listing = storage.getChatConfigs();
    const Json summaries = co_await std::move(listing);
    if (!self) co_return;
    std::vector<Json> chats;
    // A chat belongs to the role when the role object inside its summary has the same id; names
    // play no part, so renaming a role does not cut it off from its chats.
    for (const auto& c : summaries)
        if (c.contains("role") && c["role"].is_object() && jsonText(c["role"], "id") == roleId) chats.push_back(c);
    if (!chats.empty()) {
        // The times are compared as text, largest first, and the first entry is the one opened.
        // Chats with equal times keep the order in which the store listed them.
        std::stable_sort(chats.begin(), chats.end(), [](const Json& a, const Json& b) {
            return jsonText(a, "updated_at") > jsonText(b, "updated_at");
        });
        auto loading = storage.getLatestChatRecordById(jsonText(chats.front(), "id"), false);
        const Json record = co_await std::move(loading);
        if (!self) co_return;
        // A record the store could not read comes back as a bare stand-in; opening it would let a
        // later save overwrite the real chat.
        if (!record.contains("created_at") && !record.contains("title")) {
            ToastUtils::showError(
                pickText("打开对话失败，请稍后重试", "The conversation could not be opened, please try again"));
            co_return;
        }
        if (m_hooks.openChat) m_hooks.openChat(record);
        co_return;
    }
    // Declared before the dialog because the dialog's callback writes into it by reference: locals
    // are destroyed in reverse order, so the dialog's owner goes first.
    std::optional<Json> created;
    OwnedDialog<ChatRecordDialog> dialog(new ChatRecordDialog(
        m_services, [&created](const Json& r) { created = r; }, roleId, DialogRunner::host(this)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    // Closing the dialog without creating a chat leaves created empty, and nothing is opened.
    if (!self || !created) co_return;
    // The dialog stored it already; storing again replaces the same row and greeting.
    try {
        auto saving = storage.saveChatRecord(*created);
        co_await std::move(saving);
    } catch (const std::exception& e) {
        ToastUtils::showError(QString::fromUtf8(e.what()));
        co_return;
    }
    // Saving was another wait, so the page is tested once more before its hook is used.
    if (self && m_hooks.openChat) m_hooks.openChat(*created);
}

// Puts up a page with the ways to add a role. Without a navigator there is nowhere to push it, so
// the editor for a new role opens directly.
void RoleListPage::handleAddRole() {
    if (!m_roles.loaded()) return;
    QPointer<AppNavigator> nav = AppNavigator::of(this);
    if (!nav) {
        fireAndForget(handleCreateRole());
        return;
    }
    auto* menu = new QWidget;
    menu->setObjectName(QStringLiteral("appPage"));
    menu->setProperty("addRoleMenu", true);
    auto* column = new QVBoxLayout(menu);
    auto* bar = new QHBoxLayout();
    auto* close = new QToolButton(menu);
    close->setObjectName(QStringLiteral("addRoleClose"));
    setPaintedIcon(close, PaintedIcon::close);
    bar->addWidget(close);
    bar->addWidget(new QLabel(pickText("添加角色", "Add role"), menu), 1);
    column->addLayout(bar);
    // Adds one card to the menu and returns it for connecting. The pointers are captured by value,
    // and the cards appear in the order of the calls.
    auto entry = [menu, column](PaintedIcon icon, const QString& title, const QString& subtitle, const char* name) {
        auto* card = new AddMenuCard(icon, title, subtitle, menu);
        card->setObjectName(QString::fromLatin1(name));
        column->addWidget(card);
        return card;
    };
    auto* create = entry(PaintedIcon::plus, pickText("创建", "Create"),
                         pickText("手动创建一个新的角色", "Create a new role manually"), "addRoleCreate");
    auto* import = entry(PaintedIcon::fileUpload, pickText("导入", "Import"),
                         pickText("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式",
                                  "Import a role from a file: character cards V1/V2, PNG or JSON"),
                         "addRoleImport");
    auto* scan =
        entry(PaintedIcon::qrScanner, pickText("扫码", "Scan QR"),
              pickText("扫描二维码导入角色卡(链接)", "Scan QR code to import role card (link)"), "addRoleScanQr");
    auto* converter = entry(PaintedIcon::image, pickText("一键图片转角色卡", "One click image to role card"),
                            pickText("用AI识别人物和场景，自动生成角色卡",
                                     "Use AI to recognize people and scenes, automatically generate role cards"),
                            "addRoleImageToCard");
    auto* notice =
        entry(PaintedIcon::info, pickText("使用须知", "Usage notice"),
              pickText("请在遵守当地法律和角色卡作者意愿的前提下使用本软件",
                       "Please use this software in accordance with local laws and the wishes of the role card author"),
              "addRoleNotice");
    // This entry only informs. Disabled, it takes no clicks, and no action is connected to it.
    notice->setEnabled(false);
    column->addStretch();
    QPointer<RoleListPage> self(this);
    connect(close, &QToolButton::clicked, menu, [nav] {
        if (nav) nav->pop();
    });
    // Each card closes the menu first, then runs its action.
    auto action = [menu, nav, self](QPushButton* card, QCoro::Task<void> (RoleListPage::*run)()) {
        connect(card, &QPushButton::clicked, menu, [nav, self, run] {
            if (nav) nav->pop();
            if (self) fireAndForget((self.data()->*run)());
        });
    };
    action(create, &RoleListPage::handleCreateRole);
    action(import, &RoleListPage::handleImport);
    action(scan, &RoleListPage::handleScanQR);
    action(converter, &RoleListPage::handleOpenRoleConverter);
    // Pushed last, when the entries are complete and connected. The menu was created without a
    // parent and is handed to the navigator here.
    nav->push(menu, QStringLiteral("/add_role_menu"));
}

// Lets the user pick an image and passes its path to the conversion page as the route argument
// importedImage. Cancelling the picker gives an empty list and ends quietly; a missing picker is
// thrown, so it reaches the same toast as any other failure.
QCoro::Task<void> RoleListPage::handleOpenRoleConverter() {
    QPointer<RoleListPage> self(this);
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no image picker");
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Image;
        auto picking = picker->pickFiles(options);
        const QStringList files = co_await std::move(picking);
        if (!self || files.isEmpty()) co_return;
        if (AppNavigator* nav = AppNavigator::of(this))
            nav->pushNamed(QString::fromLatin1(routes::kImageToCard),
                           QVariantMap{{QStringLiteral("importedImage"), files.first()}});
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("选择图片失败: ", "Failed to select image: ") + errorText(e));
    }
}

// ---- Card import ----

QCoro::Task<bool> RoleListPage::mayImportAs(QString name) {
    // The roles as stored, not as listed: a role saved a moment ago counts before its card shows.
    Json stored;
    try {
        stored = m_roleStore.getRoleConfigs();
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        co_return false;
    }
    // The comparison is exact, case included: with "Ann" stored, a card named "ann" is imported
    // without a question. A true result means the import may go on; a refusal or a store that
    // cannot be read gives false.
    const bool taken =
        std::any_of(stored.begin(), stored.end(), [&name](const Json& role) { return jsonText(role, "name") == name; });
    if (!taken) co_return true;
    auto asking = RoleConfigDialog::askOverwrite(this, name);
    co_return co_await std::move(asking);
}

// The file's suffix, lowered, chooses the reader, so "Card.PNG" is read as a picture. Cancelling
// the picker ends the import without a message.
QCoro::Task<void> RoleListPage::handleImport() {
    QPointer<RoleListPage> self(this);
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no file picker");
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Custom;
        options.extensions = {QStringLiteral("png"), QStringLiteral("json")};
        auto picking = picker->pickFiles(options);
        const QStringList files = co_await std::move(picking);
        if (!self || files.isEmpty()) co_return;
        const QString extension = QFileInfo(files.first()).suffix().toLower();
        if (extension == QLatin1String("png")) {
            // The result is not used here: the picture is the user's own file and stays where it
            // is, whether it holds a card or not.
            auto importing = processPngFile(files.first());
            co_await std::move(importing);
        } else if (extension == QLatin1String("json")) {
            auto importing = processJsonFile(files.first());
            co_await std::move(importing);
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("选择文件时发生错误: ", "Choosing the file failed: ") + errorText(e));
    }
}

// Reads a JSON card on a worker thread and opens the editor with it. Errors end in a toast here
// and do not reach the caller.
QCoro::Task<void> RoleListPage::processJsonFile(QString path) {
    QPointer<RoleListPage> self(this);
    try {
        // The worker gets its own copy of the path and touches nothing of the page. A reading
        // problem comes back as a value in Read and is thrown below, so one handler words the
        // messages.
        QFuture<CardFiles::Read> reading = QtConcurrent::run([path] { return CardFiles::readJsonCard(path); });
        CardFiles::Read read = co_await awaitFuture(reading);
        if (!self) co_return;
        if (read.failure != CardFiles::Failure::None)
            throw std::runtime_error(toStd(CardFiles::failureText(read.failure, read.detail)));
        auto opening = openRoleConfigWithImportedData(std::nullopt, std::move(read.card));
        co_await std::move(opening);
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("处理JSON文件时发生错误: ", "Reading the JSON file failed: ") + errorText(e));
    }
}

// Returns whether the picture held a readable card, not whether a role came of it.
// processUrlResource() uses the answer to decide if its downloaded copy is kept: after a refused
// overwrite the result is true and the copy stays, after a reading failure it is false and the
// copy is removed.
QCoro::Task<bool> RoleListPage::processPngFile(QString path) {
    QPointer<RoleListPage> self(this);
    bool heldCard = false;
    try {
        QFuture<CardFiles::Read> reading = QtConcurrent::run([path] { return CardFiles::readPngCard(path); });
        CardFiles::Read read = co_await awaitFuture(reading);
        if (!self) co_return false;
        if (read.failure != CardFiles::Failure::None)
            throw std::runtime_error(toStd(CardFiles::failureText(read.failure, read.detail)));
        // Set as soon as the card is read, so an error in the later steps is still reported as a
        // picture with a card.
        heldCard = true;
        if (read.loadedAsV2) CharacterCard::appendV3Note(read.card);
        auto asking = mayImportAs(CharacterCard::lookupName(read.card));
        const bool go = co_await std::move(asking);
        if (!self || !go) co_return true;
        // The picture's path goes along so that prefilledRole() receives it; JSON imports have no
        // picture and pass nothing.
        auto opening = openRoleConfigWithImportedData(path, std::move(read.card));
        co_await std::move(opening);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("处理PNG文件时发生错误: ", "Reading the PNG file failed: ") + errorText(e));
    }
    co_return heldCard;
}

// Turns a parsed card into a prefilled role and opens the editor on it. The role is not stored
// here; that happens only when the editor saves. The fields are read in two groups around the
// question about the card's book, in the order CharacterCard gives for the version.
QCoro::Task<void> RoleListPage::openRoleConfigWithImportedData(std::optional<QString> pngFile, Json card) {
    if (!m_roles.loaded()) co_return;
    QPointer<RoleListPage> self(this);
    const CharacterCard::Version version = CharacterCard::version(card);
    // A borrowed pointer obtained from card. card is a by-value parameter and is not moved from,
    // so it stays in the coroutine frame and the pointer can be used after the wait for the book.
    const Json* source = CharacterCard::fieldSource(card);
    QHash<QString, QString> fields;
    for (const QString& field : CharacterCard::fieldsBeforeBook(version))
        fields.insert(field, CharacterCard::readField(source, field));
    std::optional<QString> knowledgeBook;
    if (CharacterCard::offersBook(card)) {
        auto book = handleCharacterBook(*source);
        // Empty when the book was declined, had no entries or could not be imported. The role
        // still opens in the editor then, just without a link to a knowledge book.
        knowledgeBook = co_await std::move(book);
        if (!self) co_return;
    }
    for (const QString& field : CharacterCard::fieldsAfterBook(version))
        fields.insert(field, CharacterCard::readField(source, field));
    Json prefilled = CharacterCard::prefilledRole(fields, pngFile, source);
    // The card's book and the knowledge book made of it stay linked: the role's card is exported
    // with the book as the knowledge book reads then.
    if (knowledgeBook)
        prefilled[CharacterCard::kKnowledgeBookKey] =
            CharacterCard::knowledgeBookLink(*knowledgeBook, CharacterBook::cardName(*source));
    // The editor is started, not awaited, so this coroutine and the import that called it finish
    // while the dialog is still open. The prefilled role is moved into the editor's own frame.
    fireAndForget(runEditor(std::move(prefilled)));
}

// Offers to store the card's world book as a knowledge book and returns the file name it was
// given, or nothing when there is no book, the user declines, it has no entries or a step fails.
// book points into data, which is a by-value parameter so that it lasts through the waits.
QCoro::Task<std::optional<QString>> RoleListPage::handleCharacterBook(Json data) {
    const Json* book = jsonMember(data, "character_book");
    if (!book) co_return std::nullopt;
    QPointer<RoleListPage> self(this);
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("发现世界书", "World book found"),
        pickText("检测到角色卡中包含世界书，是否将其导入为知识库？",
                 "This character card holds a world book. Import it as a knowledge book?"),
        {{pickText("取消", "Cancel")}, {pickText("导入", "Import")}});
    // The answer is the index of the chosen button: 0 is Cancel and 1 is Import. Any other value
    // counts as a refusal too.
    if (co_await std::move(asking) != 1 || !self) co_return std::nullopt;
    // The store outlives the page, which may close while the book is written.
    KnowledgeBookStore& books = m_knowledgeBooks;
    QString fileName;
    try {
        ToastUtils::showInfo(pickText("正在导入世界书，请稍候...", "Importing world book, please wait..."));
        // Checked before anything is written, so an empty book leaves neither a temporary file nor
        // a knowledge book behind.
        if (CharacterBook::entries(*book).empty()) {
            ToastUtils::showWarning(pickText("世界书中没有任何条目", "World book has no entries"));
            co_return std::nullopt;
        }
        const QString cardName = CharacterBook::cardName(data);
        auto listing = books.getKnowledgeBooks();
        // The names in use are fetched first because fileName() needs them when it picks the name
        // for the new book.
        const QStringList taken = co_await std::move(listing);
        fileName = CharacterBook::fileName(CharacterBook::bookName(*book), taken);
        ToastUtils::showInfo(pickText("正在处理世界书内容...", "Processing world book content..."));
        const QString text = CharacterBook::knowledgeText(*book, cardName, pickText("关于 ", "About "));
        ToastUtils::showInfo(pickText("正在创建临时文件...", "Creating temporary file..."));
        // A folder of its own in the private temporary folder; removed with everything in it when
        // this block is left, after a failure too.
        QTemporaryDir folder(PathUtils::cachePath() + QStringLiteral("/world_book_XXXXXX"));
        if (!folder.isValid()) throw std::runtime_error(toStd(folder.errorString()));
        // The name comes from the card's own text, so the path is built by SafePath::child(), and
        // an empty answer stops the import.
        const std::optional<QString> file = SafePath::child(folder.path(), fileName, {}, "world book");
        if (!file) throw std::runtime_error(toStd(pickText("无效的文件名: ", "Invalid file name: ") + fileName));
        CardFiles::writeFile(*file, text.toUtf8());
        ToastUtils::showInfo(pickText("正在导入知识库...", "Importing knowledge book..."));
        auto adding = books.addKnowledgeBook(*file);
        // The wait has to stay inside this block: the temporary folder is removed on leaving it,
        // and the store reads the book's file from there.
        co_await std::move(adding);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("导入世界书时发生错误: ", "Importing the world book failed: ") + errorText(e));
        co_return std::nullopt;
    }
    auto done = ChoiceDialog::ask(AppNavigator::of(this), pickText("导入成功", "Imported"),
                                  pickText("世界书已成功导入为知识库，向量化后可在角色属性中挂载",
                                           "The world book is now a knowledge book. Vectorize it, then attach it "
                                           "to the role in the role's settings"),
                                  {{pickText("确定", "Confirm")}});
    co_await std::move(done);
    co_return fileName;
}

// Scans a code and treats its text as a link. No text means the scan was left, which ends quietly.
// processUrlResource() reports its problems by throwing, and they become a toast here.
QCoro::Task<void> RoleListPage::handleScanQR() {
    QPointer<RoleListPage> self(this);
    auto scanning = QRScanPage::scan(AppNavigator::of(this));
    const std::optional<QString> text = co_await std::move(scanning);
    if (!text || !self) co_return;
    ToastUtils::showInfo(pickText("正在处理扫描结果，请稍等...", "Processing scan result, please wait..."));
    try {
        auto importing = processUrlResource(*text);
        co_await std::move(importing);
    } catch (const std::exception& e) {
        if (self)
            ToastUtils::showError(pickText("处理扫描结果时发生错误: ", "Processing scan result failed: ") +
                                  errorText(e));
    }
}

// Downloads a card and hands it to the import path that fits the reported content type. Failures
// of the link, the download and the type are thrown for the caller to show. The page may close at
// any wait, so self is tested before each use of its methods.
QCoro::Task<void> RoleListPage::processUrlResource(QString url, CardLinkLimits limits) {
    QPointer<RoleListPage> self(this);
    // Spaces or line ends around the text, easily picked up from a code or a paste, would
    // otherwise spoil the address.
    const QUrl link(url.trimmed());
    const QString scheme = link.scheme().toLower();
    // Checked before anything is sent: a file:// or other link never reaches the fetcher (the
    // starter catalogue's cards come from the application's own files).
    if (!link.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && !StarterCatalogue::isStarterAddress(link)))
        throw std::runtime_error(
            toStd(pickText("仅支持导入 http/https 链接", "Only http and https links can be imported")));
    OutsideFetcher::Request request;
    request.url = link;
    request.allowLocal = true;  // a link the person chose
    request.timeoutMs = limits.timeoutMs;
    request.maxBytes = limits.maxBytes;
    OutsideFetcher fetcher;
    auto fetching = fetcher.fetch(request);
    const OutsideFetcher::Response response = co_await std::move(fetching);
    // Only status 200 counts as success. Any other number is shown in the message, so a missing
    // page ends with 404.
    if (response.status != 200)
        throw std::runtime_error(
            toStd(pickText("无法从URL获取数据: ", "Cannot get data from URL: ") + QString::number(response.status)));
    const QString type = QString::fromLatin1(response.contentType);
    // Tested with contains because the header may carry parameters: "application/json;
    // charset=utf-8" still counts as JSON in the test further down.
    if (type.contains(QLatin1String("image/png"))) {
        const QString temporary = PathUtils::cachePath() + QStringLiteral("/temp_import.png");
        CardFiles::writeFile(temporary, response.body);
        if (!QFileInfo::exists(temporary))
            throw std::runtime_error(toStd(pickText("临时文件创建失败", "Temporary file creation failed")));
        const QString documents = PathUtils::documentsPath();
        QDir().mkpath(documents);
        // QFile::copy() does not overwrite and fails when the target exists, so each import needs
        // a name of its own. The unique number gives names of the form imported_<number>.png.
        const QString copy = documents + QStringLiteral("/imported_") + QString::number(RecordClock::uniqueMillis()) +
                             QStringLiteral(".png");
        if (!QFile::copy(temporary, copy))
            throw std::runtime_error(toStd(pickText("无法保存图片: ", "Cannot save the picture: ") + copy));
        // With the page gone nobody can take the card on, so the copy made just above is removed
        // again.
        if (!self) {
            QFile::remove(copy);
            co_return;
        }
        auto importing = processPngFile(copy);
        // A picture without a card is of no use in the documents folder.
        if (!co_await std::move(importing)) QFile::remove(copy);
        co_return;
    }
    // JSON is parsed straight from the downloaded bytes, so unlike the picture it leaves no file
    // behind.
    if (type.contains(QLatin1String("application/json"))) {
        CardFiles::Read read = CardFiles::parseJsonCard(response.body);
        if (read.failure != CardFiles::Failure::None)
            throw std::runtime_error(toStd(CardFiles::failureText(read.failure, read.detail)));
        if (self) {
            auto asking = mayImportAs(CharacterCard::lookupName(read.card));
            if (!co_await std::move(asking)) co_return;
        }
        // A second test, because the question about a name already in use can stay open longer
        // than the page.
        if (!self) co_return;
        fireAndForget(openRoleConfigWithImportedData(std::nullopt, std::move(read.card)));
        co_return;
    }
    // Reached by any other content type, for example image/jpeg, and by a reply that names none;
    // the type received is put into the message.
    throw std::runtime_error(toStd(pickText("不支持的文件类型: ", "Unsupported file type: ") + type));
}

// Entry point for a link that comes from outside the page; it uses the default limits. The link is
// copied into the coroutine's by-value parameter, so the caller's string need not outlive the
// call.
void RoleListPage::importFromUrl(const QString& url) { fireAndForget(processUrlResource(url)); }

}  // namespace vorel
