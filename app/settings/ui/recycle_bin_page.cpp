/*
 * Shows deleted conversations and roles in two tabs, where they can be restored or removed for
 * good. The user's actions share one shape: ask, call RecycleBinService, show a toast, then read
 * the lists again and rebuild both tabs, so cards are not patched one by one. A restore also hands
 * the service a callback that writes the record back to its store and settles an id clash. These
 * coroutines can outlive the page, so they hold a QPointer to it and check it before the reload.
 */
#include "settings/ui/recycle_bin_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/time_ago_utils.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "storage/chat_meta_manager.h"
#include "storage/record_clock.h"
#include "storage/recycle_bin_service.h"
#include "storage/storage_error.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace vorel {

namespace {

// The user chose Cancel at the id conflict: the entry stays in the bin as it was.
struct RestoreCancelled : std::runtime_error {
    // Thrown inside the save callbacks to break off a restore. It is also a std::exception, so its
    // handler has to stand before the general one; otherwise a cancel would be shown as a failed
    // restore.
    RestoreCancelled() : std::runtime_error("restore cancelled") {}
};

// The values are the button positions in askConflict, so the two must be reordered together.
enum Conflict { Cancel = 0, Replace = 1, KeepBoth = 2 };

// Asks what to do when the id of a restored entry is taken, and gives back a Conflict value. The
// navigator comes as a QPointer, which turns null if the navigator is destroyed in the meantime.
QCoro::Task<int> askConflict(QPointer<AppNavigator> nav, bool role) {
    const QString question =
        role ? pickText("已存在相同ID的角色。您希望如何处理？",
                        "A role with the same ID already exists. What would you like to do?")
             : pickText("已存在相同ID的对话。您希望如何处理？",
                        "A conversation with the same ID already exists. What would you like to do?");
    auto ask = ChoiceDialog::ask(
        nav, pickText("ID冲突检测", "ID Conflict Detected"), question,
        {{pickText("取消", "Cancel")},
         {role ? pickText("替换现有角色", "Replace Existing") : pickText("替换现有对话", "Replace Existing")},
         {role ? pickText("保留两个角色", "Keep Both") : pickText("保留两个对话", "Keep Both")}});
    const int answer = co_await std::move(ask);
    // A negative answer means that no button was chosen and counts as Cancel, so -1 becomes 0.
    co_return answer < 0 ? int(Cancel) : answer;
}

// The texts are taken by value because a coroutine keeps its value parameters in its own frame;
// references to the caller's temporaries could dangle once it suspends.
QCoro::Task<bool> confirm(QPointer<AppNavigator> nav, QString title, QString question, QString action,
                          bool destructive) {
    auto ask = ChoiceDialog::ask(nav, title, question,
                                 {{pickText("取消", "Cancel")}, {action, destructive}});
    const int answer = co_await std::move(ask);
    // Button 1 is the action. Both Cancel (0) and a negative answer give false.
    co_return answer == 1;
}

}  // namespace

// Builds the bar and a stack with two pages, the spinner and the tabs, then starts the first load.
// The two stores are held by reference and must live longer than the page.
RecycleBinPage::RecycleBinPage(ChatStore& chats, std::shared_ptr<ChatMetaManager> chatList, RoleStore& roles,
                               QWidget* parent)
    : QWidget(parent), m_chats(chats), m_chatList(std::move(chatList)), m_roles(roles),
      m_emptyAction(new QToolButton(this)), m_body(new QStackedWidget(this)), m_tabs(new QTabWidget(m_body)),
      m_conversationsTab(new QWidget()), m_rolesTab(new QWidget()) {
    setObjectName(QStringLiteral("recycleBinPage"));
    // A QWidget subclass paints a background from a style sheet only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("recycleBinBack"));
    setPaintedIcon(back, PaintedIcon::back);
    back->setAutoRaise(true);
    // The navigator is looked up at the click, when the page has been placed; without one the
    // click does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
    auto* title = new QLabel(pickText("回收站", "Recycle Bin"), bar);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setBold(true);
    title->setFont(tf);
    m_emptyAction->setObjectName(QStringLiteral("recycleBinEmpty"));
    m_emptyAction->setIcon(paintedIcon(PaintedIcon::trash));
    m_emptyAction->setToolTip(pickText("清空回收站", "Empty Recycle Bin"));
    m_emptyAction->setAutoRaise(true);
    // Hidden until rebuildLists finds something to empty.
    m_emptyAction->setVisible(false);
    connect(m_emptyAction, &QToolButton::clicked, this, [this] { fireAndForget(emptyRecycleBin()); });
    barRow->addWidget(back);
    barRow->addWidget(title, 1);
    barRow->addWidget(m_emptyAction);
    column->addWidget(bar);

    auto* spinner = new QWidget(m_body);
    auto* spinnerColumn = new QVBoxLayout(spinner);
    auto* progress = new QProgressBar(spinner);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    spinnerColumn->addWidget(progress, 0, Qt::AlignCenter);
    m_tabs->setObjectName(QStringLiteral("recycleBinTabs"));
    m_tabs->addTab(m_conversationsTab, pickText("对话", "Conversations"));
    m_tabs->addTab(m_rolesTab, pickText("角色", "Roles"));
    // fillTab takes these layouts from the tabs with an unchecked cast, so they must exist before
    // the first load and stay QVBoxLayouts.
    new QVBoxLayout(m_conversationsTab);
    new QVBoxLayout(m_rolesTab);
    // The first widget added to a QStackedWidget becomes the current one, so the spinner shows
    // until rebuildLists switches to the tabs.
    m_body->addWidget(spinner);
    m_body->addWidget(m_tabs);
    column->addWidget(m_body, 1);

    TimeAgoUtils::initialize();
    // Comes last because a QCoro task starts running at once and may get as far as rebuildLists
    // before it returns here; the tabs and their layouts have to be ready by then.
    fireAndForget(loadDeletedItems());
}

// Reads both lists into locals and moves them into the members only after the page is known to
// exist still. It serves the first load and each reload after an action.
QCoro::Task<void> RecycleBinPage::loadDeletedItems() {
    QPointer<RecycleBinPage> self(this);
    Json conversations = Json::array();
    Json roles = Json::array();
    try {
        auto& bin = RecycleBinService::instance();
        auto listConversations = bin.getDeletedConversations();
        conversations = co_await std::move(listConversations);
        auto listRoles = bin.getDeletedRoles();
        roles = co_await std::move(listRoles);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error loading deleted items: ") + errorText(e));
        // The first read may have succeeded before the second one threw. With 3 conversations read
        // and the roles failing, both lists are emptied, so the page does not show half a result.
        conversations = Json::array();
        roles = Json::array();
    }
    // The page may have been closed during the reads; from here on members are used.
    if (!self) co_return;
    // Anything but an array is replaced by an empty one, so that fillTab iterates over entries and
    // not over the fields of an object.
    m_deletedConversations = conversations.is_array() ? std::move(conversations) : Json::array();
    m_deletedRoles = roles.is_array() ? std::move(roles) : Json::array();
    m_isLoading = false;
    rebuildLists();
}

void RecycleBinPage::rebuildLists() {
    // One entry in either list is enough: 0 conversations and 2 roles still show the button.
    m_emptyAction->setVisible(!m_deletedConversations.empty() || !m_deletedRoles.empty());
    fillTab(m_conversationsTab, m_deletedConversations, false);
    fillTab(m_rolesTab, m_deletedRoles, true);
    m_body->setCurrentWidget(m_tabs);
}

// Replaces the content of one tab with either a placeholder or a scrolling list of cards. The flag
// selects the texts, the icon, the restore method and the keys that are read: name and desp for
// roles, title and last_message for conversations.
void RecycleBinPage::fillTab(QWidget* tab, const Json& entries, bool roles) {
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    // takeAt returns null once the layout is empty, which ends the loop. It only detaches the
    // item, so the widget and the item are both deleted here; the cards go with their scroll area.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (entries.empty()) {
        auto* empty = new QWidget(tab);
        empty->setObjectName(QStringLiteral("recycleBinEmptyState"));
        auto* column = new QVBoxLayout(empty);
        column->addStretch();
        auto* icon = new QLabel(empty);
        icon->setPixmap(
            paintedIconPixmap(roles ? PaintedIcon::person : PaintedIcon::trash, 64, {}, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        auto* text = plainLabel(roles ? pickText("回收站中没有角色", "No deleted roles in recycle bin")
                                      : pickText("回收站为空", "Recycle bin is empty"),
                                empty);
        text->setObjectName(QStringLiteral("recycleBinEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: grey;"));
        column->addWidget(icon);
        column->addWidget(text);
        column->addStretch();
        layout->addWidget(empty);
        return;
    }
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    // Taken once, so the ages on all cards are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const Json& entry : entries) {
        auto* card = new QFrame(list);
        card->setObjectName(QStringLiteral("recycleBinCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* row = new QHBoxLayout(card);
        auto* texts = new QVBoxLayout();
        const QString titleText = roles ? jsonText(entry, "name", QStringLiteral("Unnamed Role"))
                                        : jsonText(entry, "title", QStringLiteral("Untitled"));
        auto* title = plainLabel(titleText, card);
        title->setObjectName(QStringLiteral("recycleBinCardTitle"));
        texts->addWidget(title);
        const QString detail = jsonText(entry, roles ? "desp" : "last_message");
        if (!detail.isEmpty()) {
            auto* line = plainLabel(detail, card);
            line->setStyleSheet(QStringLiteral("color: grey;"));
            line->setWordWrap(true);
            // Limits the detail to about two lines: with a line spacing of 16 pixels the label
            // gets at most 34. Longer text is cut off there without an ellipsis.
            line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(line);
        }
        // When the stored time cannot be parsed, the card shows the "Deleted at" prefix with
        // nothing after it.
        const QDateTime deleted = RecordClock::parseIso(jsonText(entry, "deleted_at"));
        auto* when = plainLabel(pickText("删除时间", "Deleted at") + QStringLiteral(": ") +
                                    (deleted.isValid() ? TimeAgoUtils::format(deleted, now) : QString()),
                                card);
        QFont small = when->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        when->setFont(small);
        when->setStyleSheet(QStringLiteral("color: grey;"));
        texts->addWidget(when);
        row->addLayout(texts, 1);
        auto* restore = new QToolButton(card);
        restore->setObjectName(QStringLiteral("recycleBinRestore"));
        setPaintedIcon(restore, PaintedIcon::restore);
        restore->setToolTip(roles ? pickText("恢复角色", "Restore Role")
                                  : pickText("恢复对话", "Restore Conversation"));
        auto* remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("recycleBinDelete"));
        setPaintedIcon(remove, PaintedIcon::close);
        remove->setStyleSheet(QStringLiteral("color: #e53935;"));
        remove->setToolTip(pickText("永久删除", "Delete Permanently"));
        row->addWidget(restore);
        row->addWidget(remove);
        // The entry is captured as a copy, because a reload replaces the list that the loop
        // reference points into. With the page as context, the connection ends when the page is
        // destroyed.
        connect(restore, &QToolButton::clicked, this,
                [this, entry, roles] { fireAndForget(roles ? restoreRole(entry) : restoreConversation(entry)); });
        connect(remove, &QToolButton::clicked, this,
                [this, entry, roles] { fireAndForget(deletePermanently(entry, roles)); });
        rows->addWidget(card);
    }
    rows->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll);
}

// Asks first, then lets the service restore the entry with the callback built below. The entry is
// a value parameter, so it stays in the coroutine frame even when a reload deletes the card that
// was clicked.
QCoro::Task<void> RecycleBinPage::restoreConversation(Json entry) {
    QPointer<RecycleBinPage> self(this);
    try {
        auto ask = confirm(AppNavigator::of(this), pickText("恢复对话", "Restore Conversation"),
                           pickText("确认恢复这个对话吗？", "Are you sure you want to restore this conversation?"),
                           pickText("恢复对话", "Restore Conversation"), false);
        // Declining ends here, without a toast or a reload, since nothing has changed.
        if (!(co_await std::move(ask))) co_return;
        // The entry leaves the bin only once the conversation is stored again.
        // The stores outlive the page, which may close while the restore asks.
        ChatStore* chats = &m_chats;
        // Captures what it needs instead of the page: a store pointer, a shared hold on the chat
        // list and a guarded navigator. Captures live in the callable and not in the coroutine
        // frame, so the callable has to exist until its task has finished.
        RecycleBinService::SaveRestored save = [chats, list = m_chatList, nav = QPointer<AppNavigator>(AppNavigator::of(this))](Json record) -> QCoro::Task<void> {
            auto& meta = *list;
            auto read = chats->getChatConfigs();
            // The conversations are read at the moment of saving, so the clash check does not rest
            // on data from when the page was opened.
            const Json existing = co_await std::move(read);
            const QString id = jsonText(record, "id");
            bool taken = false;
            for (const Json& c : existing)
                if (jsonText(c, "id") == id) taken = true;
            if (taken) {
                auto ask = askConflict(nav, false);
                const int answer = co_await std::move(ask);
                if (answer == Cancel) throw RestoreCancelled();
                if (answer == Replace) {
                    auto remove = meta.deleteChatRecord(id);
                    // The existing conversation must be out of the way before the restored one is
                    // added under the same id. A false result stops here, before addChatRecord is
                    // reached.
                    if (!(co_await std::move(remove)))
                        throw std::runtime_error("the existing conversation could not be moved to the recycle bin");
                } else {
                    // Keep both: the restored record gets a fresh id, and the stored conversation
                    // keeps its own.
                    record["id"] = toStd(RecordClock::uniqueMillisId());
                }
            }
            auto add = meta.addChatRecord(std::move(record));
            co_await std::move(add);
        };
        // The file path is what identifies the entry to the service; the record itself comes back
        // through the callback.
        auto restore = RecycleBinService::instance().restoreConversation(jsonText(entry, "file_path"), std::move(save));
        co_await std::move(restore);
        ToastUtils::showInfo(pickText("数据已恢复", "Data restored"));
    } catch (const RestoreCancelled&) {
        // Nothing changed; the entry stays where it was.
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error restoring conversation: ") + errorText(e));
        ToastUtils::showError(pickText("恢复失败: ", "Restore failed: ") + errorText(e));
        co_return;
    }
    // Reached after a success and also after a cancelled conflict, whose handler falls through to
    // here. A failure has already returned and leaves the cards as they are.
    if (self) co_await loadDeletedItems();
}

// Follows the same steps as restoreConversation, but the role store is called directly, without
// awaiting, and replacing needs no separate deletion: putRoleConfig is given the role under the
// existing id.
QCoro::Task<void> RecycleBinPage::restoreRole(Json entry) {
    QPointer<RecycleBinPage> self(this);
    try {
        auto ask = confirm(AppNavigator::of(this), pickText("恢复角色", "Restore Role"),
                           pickText("确认恢复这个角色吗？", "Are you sure you want to restore this role?"),
                           pickText("恢复角色", "Restore Role"), false);
        if (!(co_await std::move(ask))) co_return;
        RoleStore* store = &m_roles;
        RecycleBinService::SaveRestored save = [store, nav = QPointer<AppNavigator>(AppNavigator::of(this))](
                                                   Json role) -> QCoro::Task<void> {
            // The role goes into the list as it is stored when the answer comes, by id: a role
            // written elsewhere while the question was open stays.
            const QString id = jsonText(role, "id");
            // With a free id there is no suspension between this check and putRoleConfig, so no
            // other coroutine on this thread can take the id in between.
            if (store->getRoleConfig(id)) {
                auto ask = askConflict(nav, true);
                const int answer = co_await std::move(ask);
                if (answer == Cancel) throw RestoreCancelled();
                // Replace: the restored role takes the stored one's place; keep both: it joins at
                // the end under a new id.
                if (answer != Replace) role["id"] = toStd(RecordClock::uniqueMillisId());
            }
            // The callback's task carries no value, so a refused write has to be reported as an
            // exception.
            if (!store->putRoleConfig(role))
                throw StorageError(pickText("角色列表无法读取", "The role list cannot be read"));
        };
        auto restore = RecycleBinService::instance().restoreRole(jsonText(entry, "file_path"), std::move(save));
        co_await std::move(restore);
        ToastUtils::showInfo(pickText("数据已恢复", "Data restored"));
    } catch (const RestoreCancelled&) {
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error restoring role: ") + errorText(e));
        ToastUtils::showError(pickText("恢复失败: ", "Restore failed: ") + errorText(e));
        co_return;
    }
    if (self) co_await loadDeletedItems();
}

// Serves both tabs. The flag only chooses the wording; the service is given nothing but the file
// path.
QCoro::Task<void> RecycleBinPage::deletePermanently(Json entry, bool role) {
    QPointer<RecycleBinPage> self(this);
    try {
        auto ask = confirm(AppNavigator::of(this), 
            pickText("永久删除", "Delete Permanently"),
            role ? pickText("确认永久删除这个角色吗？此操作无法撤销。",
                            "Are you sure you want to permanently delete this role? This action cannot be undone.")
                 : pickText("确认永久删除这个对话吗？此操作无法撤销。",
                            "Are you sure you want to permanently delete this conversation? This action "
                            "cannot be undone."),
            pickText("永久删除", "Delete Permanently"), true);
        if (!(co_await std::move(ask))) co_return;
        auto remove = RecycleBinService::instance().deletePermanently(jsonText(entry, "file_path"));
        co_await std::move(remove);
        ToastUtils::showInfo(role ? pickText("角色已永久删除", "Role permanently deleted")
                                  : pickText("对话已永久删除", "Conversation permanently deleted"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error permanently deleting conversation: ") + errorText(e));
        ToastUtils::showError(pickText("永久删除失败: ", "Permanent deletion failed: ") + errorText(e));
        co_return;
    }
    if (self) co_await loadDeletedItems();
}

// Works on the bin as a whole, whichever tab is in front, since the service call takes no
// selection.
QCoro::Task<void> RecycleBinPage::emptyRecycleBin() {
    QPointer<RecycleBinPage> self(this);
    try {
        auto ask = confirm(AppNavigator::of(this), pickText("清空回收站", "Empty Recycle Bin"),
                           pickText("确认清空回收站吗？此操作将永久删除所有回收站中的对话，无法撤销。",
                                    "Are you sure you want to empty the recycle bin? This will permanently delete all "
                                    "conversations in the recycle bin and cannot be undone."),
                           pickText("清空回收站", "Empty Recycle Bin"), true);
        if (!(co_await std::move(ask))) co_return;
        auto empty = RecycleBinService::instance().emptyRecycleBin();
        co_await std::move(empty);
        ToastUtils::showInfo(pickText("回收站已清空", "Recycle bin emptied"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error emptying recycle bin: ") + errorText(e));
        ToastUtils::showError(pickText("清空回收站失败: ", "Failed to empty recycle bin: ") + errorText(e));
        co_return;
    }
    // Reads the bin again instead of clearing the members, so the page shows what is really left.
    // If both lists come back empty, the button disappears and both tabs show their placeholder.
    if (self) co_await loadDeletedItems();
}

}  // namespace vorel
