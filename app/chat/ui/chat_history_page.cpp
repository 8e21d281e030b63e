/*
 * Lists the archived topics of one chat and carries out what the user asks of them: open, delete,
 * retitle, load back or clear. Data flows one way. Writes go to the store, the store's notice
 * reaches m_list, and the follower's rules lead to rebuildRows(), which makes the row widgets
 * anew; the actions themselves do not edit the list. The actions are coroutines that can outlive
 * the page, so those that touch it after a wait hold a QPointer and test it first. Topics are
 * addressed by their "id" string, because both rows and snapshots may be replaced while a dialog
 * is open.
 */
#include "chat/ui/chat_history_page.h"

#include "chat/ui/chat_routes.h"
#include "chat/ui/page_app_bar.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"
#include "storage/record_clock.h"
#include "storage/stores/chat_history_store.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace vorel {

namespace {

// The values double as page indexes of m_body, so they must match the order in which the
// constructor inserts the three pages.
enum HistoryBody { HistoryLoading = 0, HistoryEmpty = 1, HistoryRows = 2 };

// One archived topic in the list. Dragged sideways it slides over a strip that says what letting
// go does: a red one with a delete mark at the left, a black one with an edit mark at the right.
class HistoryRow final : public QWidget {
public:
    HistoryRow(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chatHistoryRow"));
        setCursor(Qt::PointingHandCursor);
        // The card is placed by hand and not by a layout, which would put it back whenever
        // setDrag() moved it.
        m_card = new QWidget(this);
        auto* column = new QVBoxLayout(m_card);
        column->setContentsMargins(16, 10, 16, 10);
        column->setSpacing(2);
        auto* titleLabel = plainLabel(title, m_card);
        titleLabel->setObjectName(QStringLiteral("chatHistoryRowTitle"));
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        auto* subtitleLabel = plainLabel(subtitle, m_card);
        subtitleLabel->setObjectName(QStringLiteral("chatHistoryRowSubtitle"));
        QPalette faint = subtitleLabel->palette();
        faint.setColor(QPalette::WindowText, AppTheme::scheme().onSurfaceVariant);
        subtitleLabel->setPalette(faint);
        column->addWidget(titleLabel);
        column->addWidget(subtitleLabel);
        // Presses pass through the card and its labels to the row, which handles the release
        // itself and is the widget the swipe gesture is attached to.
        m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a layout on the row nothing else derives its height from the card, so the
        // minimum is set here and sizeHint() answers for the card too.
        setMinimumHeight(m_card->sizeHint().height());
    }

    std::function<void()> onTap;

    // Positive dx moves the card to the right and negative to the left; 0 puts it back at rest.
    // The repaint draws the strip that the move uncovers.
    void setDrag(int dx) {
        m_dx = dx;
        m_card->move(dx, 0);
        update();
    }
    QSize sizeHint() const override { return m_card->sizeHint(); }

protected:
    // Keeps the current offset, so a resize in the middle of a drag does not snap the card back.
    void resizeEvent(QResizeEvent*) override { m_card->setGeometry(m_dx, 0, width(), height()); }
    // A tap counts on release and only inside the row, so the user can still back out by moving
    // off it before letting go.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) onTap();
    }
    // Paints only the uncovered part, beneath the card. In a row 400 wide, dx = -60 gives a strip
    // from x = 340 to 400, and dx = 60 gives one from 0 to 60.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const PaintedIcon mark = m_dx > 0 ? PaintedIcon::trash : PaintedIcon::edit;
        if (m_dx > 0) {
            p.fillRect(QRect(0, 0, m_dx, height()), QColor(0xF4, 0x43, 0x36));
        } else if (m_dx < 0) {
            QPainterPath strip;
            strip.addRoundedRect(QRectF(width() + m_dx, 0, -m_dx, height()), 8, 8);
            p.fillPath(strip, Qt::black);
        }
        if (m_dx != 0) {
            const QPixmap icon = paintedIconPixmap(mark, 24, Qt::white, devicePixelRatioF());
            // Leaves 20 pixels between the 24 pixel mark and the row's edge on either side: on the
            // right, width - 44 + 24 ends at width - 20.
            const int x = m_dx > 0 ? 20 : width() - 44;
            p.drawPixmap(x, (height() - 24) / 2, icon);
        }
        // The divider shifts by the same offset as the card, so it seems to belong to it. The half
        // pixel centres the one pixel pen on the last pixel row, which keeps the line sharp.
        p.setPen(QPen(AppTheme::scheme().outlineVariant, 1));
        p.drawLine(QPointF(m_dx, height() - 0.5), QPointF(width() + m_dx, height() - 0.5));
    }

private:
    QWidget* m_card;
    int m_dx = 0;
};

// Builds a line such as "2024-03-05 14:07 · Message count: 12". A time that cannot be parsed is
// shown just as it was stored, and the count is left out when it is missing or null.
QString subtitleOf(const Json& snapshot) {
    const QString stored = jsonText(snapshot, "created_at");
    const QDateTime at = RecordClock::parseIso(stored);
    QString text = (at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : stored) + QStringLiteral(" · ");
    const Json* count = jsonMember(snapshot, "message_count");
    if (count && !count->is_null()) text += pickText("消息数: ", "Message count: ") + jsonAsText(*count);
    return text;
}

}  // namespace

// Members are initialised in the order the class declares them, and that order matters: m_clearAll
// is made from m_bar, and m_empty takes m_body as its parent. The rules given to m_list capture
// the page while it is still being built, so they must not run before m_rows and the other widgets
// exist.
ChatHistoryPage::ChatHistoryPage(ChatHistoryStore& histories, QString chatId, MessageManagerRegistry& messages,
                                 QWidget* parent)
    : QWidget(parent), m_historyStore(histories), m_chatId(std::move(chatId)), m_messages(messages),
      m_list(this, listRules()), m_bar(new PageAppBar(pickText("历史聊天记录", "Archived conversations"), this)),
      m_clearAll(PageAppBar::iconButton(m_bar, "chatHistoryClearAll", paintedIcon(PaintedIcon::trash),
                                        pickText("清空所有历史", "Clear all history"))),
      m_body(new QStackedWidget(this)), m_empty(new QLabel(pickText("暂无历史记录", "No history record"), m_body)) {
    setObjectName(QStringLiteral("chatHistoryPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Stays hidden until rebuildRows() knows that there is something to clear.
    m_clearAll->hide();
    connect(m_clearAll, &QToolButton::clicked, this, [this] { fireAndForget(showClearAllDialog()); });
    m_bar->addTrailing(m_clearAll);
    // Going back closes with an invalid QVariant, which a caller can tell from the true that
    // follows a load-back.
    connect(m_bar, &PageAppBar::backRequested, this, [this] { close(QVariant()); });
    column->addWidget(m_bar);

    auto* loading = new QWidget(m_body);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new BusySpinner(32, 3, AppTheme::scheme().primary, loading), 0, Qt::AlignCenter);
    m_empty->setObjectName(QStringLiteral("chatHistoryEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch holds the rows at the top and must stay the last item: rebuildRows() clears down
    // to it and inserts in front of it.
    m_rows->addStretch();
    scroll->setWidget(list);
    // Inserted in ascending order, since QStackedWidget appends when the index is beyond its end.
    // Being a child of m_body alone does not make m_empty a page.
    m_body->insertWidget(HistoryLoading, loading);
    m_body->insertWidget(HistoryEmpty, m_empty);
    m_body->insertWidget(HistoryRows, scroll);
    column->addWidget(m_body, 1);

    // Connected before the first load starts, so a change made while that load is running still
    // reaches the list. Notices about other chats are dropped.
    connect(&m_historyStore, &ChatHistoryStore::historyChanged, this,
            [this](const QString& chatId, const QString& historyId, StoreChanges kinds) {
                if (chatId == m_chatId) m_list.note(historyId, kinds);
            });
    fireAndForget(loadChatHistories());
}

// Tells the follower how to identify, read, order and show snapshots. The lambdas that capture the
// page rely on m_list being its member.
ListFollower<Json>::Rules ChatHistoryPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& snapshot) { return jsonText(snapshot, "id"); };
    rules.readAll = [this] { return rowsWhenRead(m_historyStore.getChatHistories(m_chatId)); };
    rules.read = [this](std::vector<QString> ids) {
        // Captures the store and a copy of the chat id instead of the page, so these reads do not
        // depend on the page staying alive. The store must outlive them.
        return readEach<Json>(std::move(ids), [&histories = m_historyStore, chatId = m_chatId](const QString& id) {
            return histories.getChatHistory(chatId, id);
        });
    };
    // The store's order: newest first, a snapshot without a readable time last.
    rules.before = [](const Json& a, const Json& b) {
        // When just one time is readable, that snapshot goes first; when both are, the later one
        // does. Two unreadable times tie, since neither comes before the other, and that keeps
        // this a valid ordering for sorting.
        const QDateTime x = RecordClock::parseIso(jsonText(a, "created_at"));
        const QDateTime y = RecordClock::parseIso(jsonText(b, "created_at"));
        if (x.isValid() != y.isValid()) return x.isValid();
        return x > y;
    };
    rules.shown = [this](const std::vector<QString>&) { rebuildRows(); };
    // The rows are rebuilt after an error as well, so what is shown again matches what the list
    // holds, including a row that was hidden ahead of its deletion.
    rules.failed = [this](const QString& error) {
        ToastUtils::showError(pickText("加载历史记录失败: ", "Loading the archived conversations failed: ") + error);
        rebuildRows();
    };
    return rules;
}

// Emits first, then pops only if this page is on top, so a page used outside a navigator, or
// covered by another one, removes nothing else. The page is still used after the signal, so a
// handler must not delete it directly; deleteLater() is fine.
void ChatHistoryPage::close(const QVariant& result) {
    emit finished(result);
    AppNavigator* nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop(result);
}

// The pointer leads into the list's own data and may dangle after the next change. Use it before
// any co_await, or copy the snapshot.
const Json* ChatHistoryPage::find(const QString& historyId) const { return m_list.find(historyId); }

// Matches the property that rebuildRows() sets on each row. The closing stretch has no widget and
// is skipped. Look the row up again after a wait, because a rebuild replaces the widgets.
QWidget* ChatHistoryPage::rowOf(const QString& historyId) const {
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget* w = m_rows->itemAt(i)->widget(); w && w->property("historyId").toString() == historyId) return w;
    return nullptr;
}

// Puts the page back into its loading state, then reads everything. rebuildRows() ends that state
// through the list's rules, so nothing here touches the page after the wait and no guard is
// needed.
QCoro::Task<void> ChatHistoryPage::loadChatHistories() {
    m_bar->setTitle(pickText("历史聊天记录", "Archived conversations"));
    m_clearAll->hide();
    m_body->setCurrentIndex(HistoryLoading);
    auto loading = m_list.loadAll();
    co_await std::move(loading);
}

void ChatHistoryPage::rebuildRows() {
    // Stops at one item, the stretch. takeAt() hands over the layout item but not its widget, so
    // the two are disposed of separately. The widget goes through deleteLater() because the
    // rebuild may have been set off while one of its own handlers is still running.
    while (m_rows->count() > 1) {
        QLayoutItem* item = m_rows->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();  // gone from the next frame, not only once it is deleted
            w->deleteLater();
        }
        delete item;
    }
    // Until the list has settled, the loading page stays in front and "no history" is not claimed
    // too early.
    if (!m_list.settled()) return;
    m_bar->setTitle(pickText("聊天记录", "Chat History"));
    const std::vector<Json>& histories = m_list.rows();
    m_clearAll->setVisible(!histories.empty());
    m_body->setCurrentIndex(histories.empty() ? HistoryEmpty : HistoryRows);
    // Counts up from 0, so three topics land at 0, 1 and 2 and the stretch moves to 3.
    int at = 0;
    for (const Json& snapshot : histories) {
        const QString id = jsonText(snapshot, "id");
        const Json* title = jsonMember(snapshot, "title");
        auto* row = new HistoryRow(
            title && !title->is_null() ? jsonText(snapshot, "title") : pickText("历史记录", "History record"),
            subtitleOf(snapshot), m_body);
        row->setProperty("historyId", id);
        // Keeps the id and not the snapshot, so a tap opens the topic as the list holds it at that
        // moment and does nothing if it is gone. The coroutine takes its own copy of the snapshot.
        row->onTap = [this, id] {
            if (const Json* s = find(id)) fireAndForget(viewHistoryDetails(*s));
        };
        auto* swipe = new SwipeGesture(row, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                              [this, id](QPoint) { fireAndForget(confirmDelete(id)); }},
                                             {SwipeGesture::Direction::Left, pickText("编辑标题", "Edit title"),
                                              [this, id](QPoint) { fireAndForget(editTitle(id)); }}});
        // Feeds each movement of the gesture to the row, which slides the card and picks the strip
        // by the sign of dx.
        connect(swipe, &SwipeGesture::dragged, row, [row](QPoint, int dx) { row->setDrag(dx); });
        m_rows->insertWidget(at++, row);
    }
}

QCoro::Task<void> ChatHistoryPage::confirmDelete(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("确认删除", "Confirm delete"),
        pickText("确定要删除这条历史记录吗？", "Are you sure you want to delete this history record?"),
        {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    // The answer is the index of the chosen button: 0 is cancel and 1 is delete. Anything other
    // than 1 leaves the topic alone.
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // Hidden before the store has answered, so the row goes at once; deleteHistory() shows it
    // again if the deletion fails.
    if (QWidget* row = rowOf(historyId)) row->hide();
    co_await deleteHistory(historyId);
}

// On success the row is not removed here, as that follows from the store's notice. On failure it
// is looked up by id, because the widget hidden by confirmDelete() may have been replaced
// meanwhile.
QCoro::Task<void> ChatHistoryPage::deleteHistory(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    try {
        co_await m_historyStore.deleteChatHistory(m_chatId, historyId);
        if (!self) co_return;
        ToastUtils::showInfo(pickText("历史记录已删除", "History record deleted"));
    } catch (const std::exception& e) {
        if (!self) co_return;
        if (QWidget* row = rowOf(historyId)) row->show();
        ToastUtils::showError(pickText("删除历史记录失败: ", "Deleting the archived conversation failed: ") + errorText(e));
    }
}

// The dialog is owned by this coroutine's frame and lives until DialogRunner::run() returns. A
// topic that has left the list since the swipe opens no dialog.
QCoro::Task<void> ChatHistoryPage::editTitle(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    const Json* snapshot = find(historyId);
    if (!snapshot) co_return;
    auto dialog = std::make_unique<QDialog>(DialogRunner::host(this));
    dialog->setObjectName(QStringLiteral("chatHistoryTitleDialog"));
    dialog->setWindowTitle(pickText("编辑标题", "Edit title"));
    dialog->setMinimumWidth(420);
    auto* column = new QVBoxLayout(dialog.get());
    auto* heading = new QLabel(pickText("编辑标题", "Edit title"), dialog.get());
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    column->addWidget(heading);
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("标题", "Title");
    options.hintText = pickText("请输入新的标题", "Please enter new title");
    auto* field = new TextareaWithFullScreen(options, dialog.get());
    field->setObjectName(QStringLiteral("chatHistoryTitleField"));
    // The last use of the snapshot pointer, before the coroutine waits; from then on only the id
    // is used.
    field->setText(jsonText(*snapshot, "title"));
    column->addWidget(field);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.get());
    cancel->setProperty("role", QStringLiteral("text"));
    auto* save = new QPushButton(pickText("保存", "Save"), dialog.get());
    save->setObjectName(QStringLiteral("chatHistoryTitleSave"));
    save->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    QDialog* raw = dialog.get();
    connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
    // Saving runs while the dialog is open; it closes with whether the title was stored.
    connect(save, &QPushButton::clicked, raw, [this, raw, field, historyId] {
        fireAndForget(saveTitle(QPointer<QDialog>(raw), field->text(), historyId));
    });
    co_await DialogRunner::run(raw);
}

// The parameters are taken by value so that they survive the wait. A failure shows its message and
// closes the dialog as rejected; if the dialog or the page is gone by then, closing is skipped.
// The new title reaches the row through the store's notice.
QCoro::Task<void> ChatHistoryPage::saveTitle(QPointer<QDialog> dialog, QString title, QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    bool stored = false;
    try {
        co_await m_historyStore.updateChatHistoryTitle(m_chatId, historyId, title);
        stored = true;
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("更新标题失败: ", "Changing the title failed: ") + errorText(e));
    }
    if (self && dialog) dialog->done(stored ? QDialog::Accepted : QDialog::Rejected);
}

QCoro::Task<void> ChatHistoryPage::viewHistoryDetails(Json snapshot) {
    QPointer<ChatHistoryPage> self(this);
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    QVariantMap arguments;
    // Route arguments travel as a QVariantMap, so the snapshot is passed as JSON text.
    arguments.insert(QLatin1String(routes::args::kSnapshot), dumpCompact(snapshot));
    const QVariant result = co_await nav->pushNamedForResult(QLatin1String(routes::kChatHistoryViewer), arguments);
    // The viewer closes with true when the user asked to load the topic back.
    if (!self || result != QVariant(true)) co_return;
    co_await loadHistoryMessages(jsonText(snapshot, "id"));
}

QCoro::Task<void> ChatHistoryPage::loadHistoryMessages(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    try {
        // The chat's own manager: the chat page, open underneath, shows the topic from its notice.
        const std::shared_ptr<MessageManager> manager = m_messages.instance(m_chatId);
        co_await manager->replaceWithChatHistory(historyId);
    } catch (const std::exception& e) {
        // Logged whether or not the page still exists; only the toast depends on it. After a
        // failure the page stays open for another try.
        logLine(QStringLiteral("加载历史记录失败: ") + errorText(e));
        if (self) ToastUtils::showError(pickText("加载历史记录失败: ", "Loading the archived conversations failed: ") + errorText(e));
        co_return;
    }
    // Reports true only once the conversation has really been replaced.
    if (self) close(QVariant(true));
}

// Turns failure into false, so the confirmation dialog receives a result and not an exception. The
// message is shown here, since the cause is no longer known to the caller.
QCoro::Task<bool> ChatHistoryPage::clearAllNow() {
    QPointer<ChatHistoryPage> self(this);
    try {
        co_await m_historyStore.clearAllChatHistories(m_chatId);
        co_return true;
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("清空历史记录失败: ", "Clearing the archived conversations failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<void> ChatHistoryPage::showClearAllDialog() {
    QPointer<ChatHistoryPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认清空", "Clear all");
    texts.message = pickText("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?");
    // The hint must name the same word that is passed to ask() below; it is "clean" in both
    // languages.
    texts.hint = pickText("请输入clean", "Please enter clean");
    texts.confirmLabel = pickText("清空", "Clear");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "The confirmation word is incorrect");
    // Clearing runs while the dialog is open: a failure keeps it open.
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("clean"), std::move(texts),
                                         [this] { return clearAllNow(); });
    // True means that the store has already been cleared, so only the notice to the user is left;
    // the rows go by way of the store's notices.
    const bool cleared = co_await std::move(asking);
    if (!self || !cleared) co_return;
    ToastUtils::showInfo(pickText("所有历史记录已清空", "All history records cleared"));
}

}  // namespace vorel
