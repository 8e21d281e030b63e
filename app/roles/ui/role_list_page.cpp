#include "roles/ui/role_list_page.h"

#include "chat/ui/chat_record_dialog.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/avatar_circle.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/swipe_gesture.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "roles/role_config.h"
#include "roles/ui/role_config_dialog.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace vorel {

namespace {

const QString kSwipeHelpShown = QStringLiteral("has_shown_swipe_help1");

// One role's card: its background darkened behind the row, clickable as a whole.
class RoleCard final : public QWidget {
public:
    RoleCard(const QString& background, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("roleCard"));
        setMinimumHeight(72);
        if (!background.isEmpty()) m_background.load(PathUtils::getAbsolutePath(background));
    }

protected:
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
        const QPixmap cover = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawPixmap(QPointF((width() - cover.width()) / 2.0, (height() - cover.height()) / 2.0), cover);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    QPixmap m_background;
    std::function<void()> m_onClick;
};

QToolButton* iconButton(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setStyleSheet(QStringLiteral("color: white;"));
    return b;
}

int indexOfId(const Json& roles, const QString& id) {
    for (int i = 0; i < int(roles.size()); ++i)
        if (jsonText(roles[size_t(i)], "id") == id) return i;
    return -1;
}

}  // namespace

QPointer<RoleListPage>& RoleListPage::pageKey() {
    static QPointer<RoleListPage> key;
    return key;
}

void RoleListPage::refreshTab() {
    if (QPointer<RoleListPage> page = pageKey()) fireAndForget(page->initStorageService());
}

QWidget* createRoleListPage(ChatServices services, RoleListPage::Hooks hooks, QWidget* parent) {
    auto* page = new RoleListPage(std::move(services), std::move(hooks), parent);
    RoleListPage::pageKey() = page;
    return page;
}

RoleListPage::RoleListPage(ChatServices services, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_hooks(std::move(hooks)),
      m_roleStore(m_services.stores->roles()), m_chats(m_services.stores->chats()),
      m_knowledgeBooks(m_services.stores->knowledgeBooks()), m_searchButton(nullptr), m_searchBar(nullptr),
      m_searchField(nullptr), m_list(nullptr) {
    setObjectName(QStringLiteral("appPage"));
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(pickText("角色列表", "Role list"), this), 1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setObjectName(QStringLiteral("roleSearchButton"));
    m_searchButton->setText(QStringLiteral("⚲"));
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("roleAddButton"));
    add->setText(QStringLiteral("+"));
    bar->addWidget(m_searchButton);
    bar->addWidget(add);
    column->addLayout(bar);
    m_searchBar = new QWidget(this);
    auto* searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->addWidget(new QLabel(QStringLiteral("⚲"), m_searchBar));
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("roleSearchField"));
    m_searchField->setPlaceholderText(pickText("搜索角色...", "Search role..."));
    searchRow->addWidget(m_searchField, 1);
    auto* closeSearch = new QToolButton(m_searchBar);
    closeSearch->setObjectName(QStringLiteral("roleSearchClose"));
    closeSearch->setText(QStringLiteral("✕"));
    searchRow->addWidget(closeSearch);
    m_searchBar->hide();
    column->addWidget(m_searchBar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    m_list = new QVBoxLayout(body);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchMode(true); });
    connect(closeSearch, &QToolButton::clicked, this, [this] { setSearchMode(false); });
    connect(m_searchField, &QLineEdit::textChanged, this, &RoleListPage::setSearchText);
    connect(add, &QToolButton::clicked, this, &RoleListPage::handleAddRole);
    rebuild();
    fireAndForget(initStorageService());
}

RoleListPage::~RoleListPage() = default;

void RoleListPage::setSearchMode(bool on) {
    m_searchMode = on;
    m_searchBar->setVisible(on);
    m_searchButton->setVisible(!on);
    if (on) {
        m_searchField->setFocus();
    } else {
        const QSignalBlocker block(m_searchField);
        m_searchField->clear();
        setSearchText(QString());
    }
}

void RoleListPage::setSearchText(const QString& text) {
    m_searchText = text;
    rebuild();
}

QCoro::Task<void> RoleListPage::initStorageService() {
    Json roles;
    try {
        roles = m_roleStore.getRoleConfigs();
    } catch (const std::exception& e) {
        // The list stays as it was; the user sees why.
        ToastUtils::showError(QString::fromUtf8(e.what()));
        co_return;
    }
    RoleConfig::sortRoles(roles);
    m_roles = roles;
    m_loaded = true;
    rebuild();
    if (m_roles.size() == 1) checkAndShowSwipeHelp();
}

void RoleListPage::checkAndShowSwipeHelp() {
    auto* prefs = plugin<PreferenceStore>();
    if (!prefs || prefs->getBool(kSwipeHelpShown).value_or(false)) return;
    ToastUtils::showPersistent(pickText("可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡",
                                        "You can edit role, chat and message by swiping left and right"),
                               pickText("知道了", "OK"), [] {
                                   if (auto* p = plugin<PreferenceStore>()) p->setBool(kSwipeHelpShown, true);
                               });
}

Json RoleListPage::getFilteredRoles() const { return RoleConfig::filterRoles(m_roles, m_searchText); }

void RoleListPage::rebuild() {
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    QWidget* host = m_list->parentWidget();
    if (!m_loaded) {
        auto* loading = new QLabel(pickText("加载中…", "Loading…"), host);
        loading->setObjectName(QStringLiteral("roleListLoading"));
        loading->setAlignment(Qt::AlignCenter);
        m_list->addWidget(loading);
        return;
    }
    const Json shown = getFilteredRoles();
    if (shown.empty()) {
        auto* empty = new QLabel(m_searchText.isEmpty()
                                     ? pickText("角色是聊天时AI扮演的身份\n可点击右上角添加",
                                                "Role is AI identity\nCan be added by clicking the top right corner")
                                     : pickText("没有找到匹配的角色", "No matching role found"),
                                 host);
        empty->setObjectName(QStringLiteral("roleListEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: grey;"));
        m_list->addWidget(empty);
        m_list->addStretch();
        return;
    }
    for (const auto& role : shown) {
        const QString id = jsonText(role, "id");
        auto* card = new RoleCard(
            jsonText(role, "background"), [this, role] { fireAndForget(enterChatWithRole(role)); }, host);
        card->setProperty("roleId", id);
        auto* row = new QHBoxLayout(card);
        auto* avatar = new AvatarCircle(40, card);
        avatar->setSource(jsonText(role, "avatar"));
        row->addWidget(avatar);
        auto* name =
            new QLabel(role.contains("name") ? jsonText(role, "name") : pickText("未命名角色", "Unnamed Role"), card);
        name->setObjectName(QStringLiteral("roleCardName"));
        QFont f = name->font();
        f.setBold(true);
        f.setPixelSize(18);
        name->setFont(f);
        name->setStyleSheet(QStringLiteral("color: white;"));
        row->addWidget(name, 1);
        if (!id.isEmpty() && m_hooks.openMoments) {
            auto* moments = iconButton(QStringLiteral("◎"), "roleMoments", card);
            connect(moments, &QToolButton::clicked, this, [this, role] {
                m_hooks.openMoments(role, [self = QPointer<RoleListPage>(this)](const Json& updated) {
                    if (!self) return;
                    const int at = indexOfId(self->m_roles, jsonText(updated, "id"));
                    if (at < 0) return;
                    self->m_roles[size_t(at)] = updated;
                    self->rebuild();
                    self->m_roleStore.saveRoleConfigs(self->m_roles);
                });
            });
            row->addWidget(moments);
        }
        auto* chat = iconButton(QStringLiteral("✉"), "roleChat", card);
        connect(chat, &QToolButton::clicked, this, [this, role] { fireAndForget(enterChatWithRole(role)); });
        row->addWidget(chat);
        auto* pin = iconButton(RoleConfig::isPinned(role) ? QStringLiteral("★") : QStringLiteral("☆"), "rolePin", card);
        connect(pin, &QToolButton::clicked, this, [this, id] { togglePinRole(id); });
        row->addWidget(pin);
        new SwipeGesture(card, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                 [this, id](QPoint) { fireAndForget(handleDeleteRole(id)); }},
                                {SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                                 [this, id](QPoint) { fireAndForget(handleEditRole(id)); }}});
        m_list->addWidget(card);
    }
    m_list->addStretch();
}

QCoro::Task<bool> RoleListPage::handleDeleteRole(QString id) {
    if (indexOfId(m_roles, id) < 0) co_return false;
    QPointer<RoleListPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.message = pickText("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    texts.hint = pickText("请输入delete确认", "Please enter the delete word");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "Incorrect confirmation word");
    auto asking = ConfirmWordDialog::ask(AppNavigator::navigatorKey(), QStringLiteral("delete"), texts);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return false;
    auto deleting = m_roleStore.deleteRoleConfig(id);
    const bool deleted = co_await std::move(deleting);
    if (!deleted) ToastUtils::showError(pickText("删除角色失败", "The role could not be deleted"));
    if (!self) co_return deleted;
    auto reloading = initStorageService();
    co_await std::move(reloading);
    co_return deleted;
}

void RoleListPage::saveRole(const Json& role) {
    const bool wasEmpty = m_roles.empty();
    RoleConfig::upsertRole(m_roles, role);
    rebuild();
    m_roleStore.saveRoleConfigs(m_roles);
    if (wasEmpty && m_roles.size() == 1)
        QTimer::singleShot(0, this, [this] {
            if (m_roles.size() == 1) checkAndShowSwipeHelp();
        });
}

QCoro::Task<void> RoleListPage::handleEditRole(QString id) {
    const int at = indexOfId(m_roles, id);
    if (!m_loaded || at < 0) co_return;
    QPointer<RoleListPage> self(this);
    std::unique_ptr<RoleConfigDialog> editor(new RoleConfigDialog(
        m_roleStore, m_knowledgeBooks, m_roles[size_t(at)],
        [self](const Json& role) {
            if (self) self->saveRole(role);
        },
        DialogRunner::host(this)));
    auto shown = DialogRunner::run(editor.get());
    co_await std::move(shown);
}

QCoro::Task<void> RoleListPage::handleCreateRole() {
    if (!m_loaded) co_return;
    QPointer<RoleListPage> self(this);
    std::unique_ptr<RoleConfigDialog> editor(new RoleConfigDialog(
        m_roleStore, m_knowledgeBooks, std::nullopt,
        [self](const Json& role) {
            if (self) self->saveRole(role);
        },
        DialogRunner::host(this)));
    auto shown = DialogRunner::run(editor.get());
    co_await std::move(shown);
}

void RoleListPage::togglePinRole(const QString& id) {
    const int at = indexOfId(m_roles, id);
    if (at < 0) return;
    m_roles[size_t(at)]["is_pinned"] = RoleConfig::isPinned(m_roles[size_t(at)]) ? "false" : "true";
    RoleConfig::sortRoles(m_roles);
    rebuild();
    m_roleStore.saveRoleConfigs(m_roles);
}

QCoro::Task<void> RoleListPage::enterChatWithRole(Json role) {
    QPointer<RoleListPage> self(this);
    const QString roleId = jsonText(role, "id");
    // The store outlives the page, which may close while the chats are read.
    ChatStore& storage = m_chats;
    auto listing = storage.getChatConfigs();
    const Json summaries = co_await std::move(listing);
    if (!self) co_return;
    std::vector<Json> chats;
    for (const auto& c : summaries)
        if (c.contains("role") && c["role"].is_object() && jsonText(c["role"], "id") == roleId) chats.push_back(c);
    if (!chats.empty()) {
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
    std::optional<Json> created;
    std::unique_ptr<ChatRecordDialog> dialog(new ChatRecordDialog(
        m_services, [&created](const Json& r) { created = r; }, roleId, DialogRunner::host(this)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    if (!self || !created) co_return;
    // The dialog stored it already; storing again replaces the same row and greeting.
    try {
        auto saving = storage.saveChatRecord(*created);
        co_await std::move(saving);
    } catch (const std::exception& e) {
        ToastUtils::showError(QString::fromUtf8(e.what()));
        co_return;
    }
    if (self && m_hooks.openChat) m_hooks.openChat(*created);
}

void RoleListPage::handleAddRole() {
    if (!m_loaded) return;
    QPointer<AppNavigator> nav = AppNavigator::navigatorKey();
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
    close->setText(QStringLiteral("✕"));
    bar->addWidget(close);
    bar->addWidget(new QLabel(pickText("添加角色", "Add role"), menu), 1);
    column->addLayout(bar);
    auto entry = [menu, column](const QString& icon, const QString& title, const QString& subtitle, const char* name) {
        auto* b = new QPushButton(icon + QStringLiteral("  ") + title + QStringLiteral("\n") + subtitle, menu);
        b->setObjectName(QString::fromLatin1(name));
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 12px; border-radius: 12px;"));
        column->addWidget(b);
        return b;
    };
    auto* create = entry(QStringLiteral("+"), pickText("创建", "Create"),
                         pickText("手动创建一个新的角色", "Create a new role manually"), "addRoleCreate");
    auto* notice =
        entry(QStringLiteral("ⓘ"), pickText("使用须知", "Usage notice"),
              pickText("请在遵守当地法律和角色卡作者意愿的前提下使用本软件",
                       "Please use this software in accordance with local laws and the wishes of the role card author"),
              "addRoleNotice");
    notice->setEnabled(false);
    column->addStretch();
    QPointer<RoleListPage> self(this);
    connect(close, &QToolButton::clicked, menu, [nav] {
        if (nav) nav->pop();
    });
    connect(create, &QPushButton::clicked, menu, [nav, self] {
        if (nav) nav->pop();
        if (self) fireAndForget(self->handleCreateRole());
    });
    nav->push(menu, QStringLiteral("/add_role_menu"));
}

}  // namespace vorel
