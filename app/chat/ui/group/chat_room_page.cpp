/*
 * Presents a group chat room as a page: message list, input box and a title bar floating above the
 * list. The page owns a shared GroupChatRoom and acts as its host; the room's signals refresh the
 * widgets, and user actions go back to the room as coroutines. Construction wires everything up,
 * the first show starts the room and restores the draft, and dispose saves the draft and closes
 * the room. Coroutines that touch the page after a wait hold a QPointer to it and check it,
 * because the page may be destroyed while they are suspended.
 */
#include "chat/ui/group/chat_room_page.h"

#include "chat/group/group_chat_room.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/group/group_chat_input_box.h"
#include "chat/ui/group/group_chat_message_list.h"
#include "chat/ui/group/group_chat_settings_page.h"
#include "chat/ui/group/group_context_dialog.h"
#include "chat/ui/session_dialogs.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/hold_action.h"
#include "core/ui/one_line_label.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/message_manager.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

namespace vorel {
namespace {

constexpr int kAppBarHeight = 56;
constexpr int kBackgroundMaxSide = 1600;  // the picture is scaled to this before blurring, once

// The picture blurred with `sigma` (a Gaussian on both axes); the same picture for 0.
QImage blurred(const QImage& source, double sigma) {
    if (sigma <= 0 || source.isNull()) return source;
    QGraphicsScene scene;
    // The scene takes ownership of the item, and the item of its effect, so both go when the scene
    // leaves scope.
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    // A sigma of 4 gives a radius of 10.
    blur->setBlurRadius(sigma * 2.5);  // the effect's radius spans about two and a half sigmas
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Only the picture's own rectangle is rendered, so blur that spreads past the edges is cut off
    // and the result keeps the source's size.
    scene.render(&p, QRectF(out.rect()), QRectF(source.rect()));
    return out;
}

}  // namespace

ChatRoomPage::ChatRoomPage(ChatServices services, const Json& chatRecord, Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("chatRoomPage"));
    setFocusPolicy(Qt::StrongFocus);
    m_room =
        std::make_shared<GroupChatRoom>(chatRecord, std::move(services), m_options.serviceBuilder, m_options.clock);
    // The room reports notices and asks its questions through this page, see notify and choose.
    m_room->setHost(this);
    // The widgets must exist before the connections and the first refresh below, whose handlers
    // use m_list and m_input directly.
    buildWidgets();

    GroupChatRoom* room = m_room.get();
    connect(room, &GroupChatRoom::stateChanged, this, &ChatRoomPage::applyState);
    connect(room, &GroupChatRoom::recordChanged, this, &ChatRoomPage::applyState);
    connect(room, &GroupChatRoom::inputTaken, this, [this] { m_input->field()->clear(); });
    // Returned text goes before whatever was typed meanwhile, so neither is lost: "first" returned
    // over a typed "second" gives "first", a line with "---", then "second".
    connect(room, &GroupChatRoom::textReturned, this, [this](const QString& text) {
        const QString typed = inputText();
        setInputText(typed.isEmpty() ? text : text + QStringLiteral("\n---\n") + typed);
    });
    connect(room, &GroupChatRoom::scrollToEndRequested, this, &ChatRoomPage::scrollToBottom);
    connect(&room->manager(), &MessageManager::messageChanged, this,
            [this](const QString&, const QString& id, MessageManager::Change) { onMessageChanged(id); });
    connect(&room->manager(), &MessageManager::windowReplaced, this, [this](const QString&) { onWindowReplaced(); });

    m_popTimer.setSingleShot(true);
    m_popTimer.setInterval(kBackArmMs);
    // When the time runs out the first back press is forgotten, and leaving takes two presses
    // again.
    connect(&m_popTimer, &QTimer::timeout, this, [this] { m_popAttempted = false; });
    // Fills the list and the input box from the room's present state, since no signal has reached
    // the page yet.
    onWindowReplaced();
    applyState();
}

// The child widgets still exist in this body, as QWidget's destructor deletes them later, so
// dispose can still read the input field.
ChatRoomPage::~ChatRoomPage() { dispose(); }

void ChatRoomPage::buildWidgets() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new GroupChatMessageList(this);
    column->addWidget(m_list, 1);
    m_input = new GroupChatInputBox(this);
    column->addWidget(m_input);

    GroupChatMessageListArgs args;
    args.onEdit = [this](const Json& m) { fireAndForget(editMessage(m)); };
    args.onDelete = [this](const Json& m) { fireAndForget(m_room->deleteMessage(m)); };
    args.onMention = [this](const QString& name) { insertAtRoleName(name); };
    args.onLoadMore = [this] { fireAndForget(loadMoreMessages()); };
    args.speech = m_options.speech;
    args.livePages = m_options.livePages;
    m_list->setArgs(std::move(args));

    connect(m_input, &GroupChatInputBox::sendRequested, this, [this] { fireAndForget(send()); });
    connect(m_input, &GroupChatInputBox::regenerateRequested, this, [this] { fireAndForget(m_room->regenerate()); });
    connect(m_input, &GroupChatInputBox::mentionRequested, this, &ChatRoomPage::insertAtRoleName);
    connect(m_input, &GroupChatInputBox::textEdited, this, [this](const QString& text) {
        // The draft follows every edit; nothing waits for it.
        if (text.isEmpty())
            m_room->stores().preferences().deleteDraftMessage(m_room->chatId());
        else
            m_room->stores().preferences().saveDraftMessage(m_room->chatId(), text);
    });
    // The filter sees Escape before the text field does, so the key leaves the room even while the
    // user is typing.
    m_input->field()->installEventFilter(this);

    // The bar is not added to the column layout: it lies over the top of the list, and resizeEvent
    // gives it its place.
    m_appBar = new QWidget(this);
    m_appBar->setObjectName(QStringLiteral("groupAppBar"));
    // eventFilter paints the bar's gradient, which saves a widget subclass just for that.
    m_appBar->installEventFilter(this);
    auto* bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(4, 0, 4, 0);
    auto makeButton = [this](const char* name, PaintedIcon icon, const QString& tip) {
        auto* b = new QToolButton(m_appBar);
        b->setObjectName(QLatin1String(name));
        b->setIcon(paintedIcon(icon, Qt::white));
        b->setIconSize(QSize(24, 24));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 8px; }"));
        return b;
    };
    m_back = makeButton("groupBackButton", PaintedIcon::back, pickText("返回", "Back"));
    connect(m_back, &QToolButton::clicked, this, [this] { fireAndForget(handleBack()); });
    m_title = new OneLineLabel({}, m_appBar);
    m_title->setObjectName(QStringLiteral("groupTitle"));
    m_title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; background: transparent;"));
    m_more = makeButton("groupMoreButton", PaintedIcon::more, pickText("群聊设置", "Group chat settings"));
    connect(m_more, &QToolButton::clicked, this, &ChatRoomPage::openSettings);
    // The button carries two actions: a click opens the settings, while the HoldAction's trigger
    // shows the last context.
    auto* context = new HoldAction(m_more, pickText("最后消息上下文", "Last context"));
    connect(context, &HoldAction::triggered, this, &ChatRoomPage::showContextDialog);
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_more);
    m_appBar->raise();

    // One animation serves both scrollToBottom and onBottomInsetChanged. Each stops it and sets
    // its own duration and end points before starting it, so two scrolls never compete for the
    // bar.
    m_scrollAnim = new QVariantAnimation(this);
    m_scrollAnim->setDuration(300);
    m_scrollAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_list->verticalScrollBar()->setValue(v.toInt()); });
}

// ---- lifecycle ----

void ChatRoomPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the page reappears, but the room must be started only once.
    if (m_started) return;
    m_started = true;
    fireAndForget(start());
}

// Starts the room, puts the saved draft into the input box and sets the messages loading. The
// local copy of the shared pointer keeps the room alive across the wait even if the page is
// destroyed.
QCoro::Task<void> ChatRoomPage::start() {
    QPointer<ChatRoomPage> self(this);
    if (m_options.livePages) m_options.livePages->clear();
    const auto room = m_room;
    auto starting = room->start();
    co_await std::move(starting);
    if (!self) co_return;
    const QString draft = room->stores().preferences().getDraftMessage(room->chatId());
    // An empty draft is skipped, so it does not wipe text already in the field.
    if (!draft.isEmpty()) setInputText(draft);
    applyState();
    auto loading = room->loadMessages();
    // Loading is not awaited: the settings page below can open before the messages have arrived,
    // and the list fills through the manager's signals.
    fireAndForget(std::move(loading));
    m_startDone = true;
    if (m_options.openSettingsOnStart)
        QTimer::singleShot(0, this, [self] {
            if (self) self->openSettings();
        });
}

// Runs its steps once, however often it is called. The flag is set first, so signals the room
// sends while closing find the handlers that test m_disposed already inactive.
void ChatRoomPage::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    m_popTimer.stop();
    const QString text = inputText();
    // An empty field writes nothing here, since the textEdited handler deletes the draft when the
    // text becomes empty.
    if (!text.isEmpty()) m_room->stores().preferences().saveDraftMessage(m_room->chatId(), text);
    // Both the speech object and its stop function are optional.
    if (m_options.speech && m_options.speech->stop) fireAndForget(m_options.speech->stop());
    m_room->close();
}

// ---- state ----

void ChatRoomPage::applyState() {
    if (m_disposed) return;
    const Json& record = m_room->record();
    const QString title = jsonText(record, "title");
    m_title->setText(title.isEmpty() ? pickText("群聊", "Group chat") : title);
    m_input->setState(m_room->isLoading(), m_room->messages().empty(), m_room->roles());
    m_list->setChatRecord(record, m_room->roles());
    m_list->setPaging(offersOlder(), m_isLoadingMore);
    applyBackground();
}

// Before the first window is read the manager only guesses that older messages exist: an empty
// room would show the load-more row while it opens.
bool ChatRoomPage::offersOlder() const { return m_room->manager().hasLoadedOnce() && m_room->hasMore(); }

// Loads and blurs the picture only when its stored path or blur differs from what is shown.
// Opacity is not part of that test, because paintEvent reads it from the room at each paint; the
// update in the unchanged case is what makes a new opacity visible.
void ChatRoomPage::applyBackground() {
    const QString stored = m_room->backgroundImage();
    const double blur = m_room->backgroundBlur();
    if (stored == m_shownBackground && blur == m_shownBlur) {
        update();
        return;
    }
    m_shownBackground = stored;
    m_shownBlur = blur;
    m_background = QImage();
    m_backgroundFailed = false;
    if (!stored.isEmpty()) {
        QString path;
        try {
            path = PathUtils::getAbsolutePath(stored);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ChatRoomPage - the background path failed: ") + errorText(e));
        }
        // If resolving the path threw, `path` is still empty and the image is null, so that case
        // ends in the same failed state as an unreadable file.
        QImage picture(path);
        if (picture.isNull()) {
            m_backgroundFailed = true;
        } else {
            // A 4000 by 3000 picture becomes 1600 by 1200; smaller ones keep their size. Scaling
            // comes first to bound the cost of the blur, so sigma counts in pixels of the reduced
            // picture.
            if (std::max(picture.width(), picture.height()) > kBackgroundMaxSide)
                picture = picture.scaled(kBackgroundMaxSide, kBackgroundMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            m_background = blurred(picture, blur);
        }
    }
    update();
}

// Used when the manager swaps its whole set of loaded messages; a change to one message goes
// through onMessageChanged, which also hands the list that message's id.
void ChatRoomPage::onWindowReplaced() {
    if (m_disposed) return;
    m_list->setMessages(m_room->messages());
    m_list->setPaging(offersOlder(), m_isLoadingMore);
    // The input box is told whether the room has messages, so it has to follow each change of the
    // list as well.
    m_input->setState(m_room->isLoading(), m_room->messages().empty(), m_room->roles());
}

void ChatRoomPage::onMessageChanged(const QString& messageId) {
    if (m_disposed) return;
    m_list->setMessages(m_room->messages(), messageId);
    m_input->setState(m_room->isLoading(), m_room->messages().empty(), m_room->roles());
}

void ChatRoomPage::scrollToBottom(bool onlyWhenNear) {
    if (m_disposed) return;
    // Nearness is measured now, not in the delayed call, where rows added in between would already
    // have moved the end away from the reader.
    if (onlyWhenNear && !m_list->isNearEnd(150)) return;
    QPointer<ChatRoomPage> self(this);
    // After the list has placed the new rows.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        QScrollBar* bar = self->m_list->verticalScrollBar();
        self->m_scrollAnim->stop();
        // The duration is set again because onBottomInsetChanged leaves 220 behind.
        self->m_scrollAnim->setDuration(300);
        self->m_scrollAnim->setStartValue(bar->value());
        self->m_scrollAnim->setEndValue(bar->maximum());
        self->m_scrollAnim->start();
    });
}

// Keeps the reader's place when the bottom inset grows while the input field has focus. The inset
// is remembered before the early return, so shrinking or unfocused changes still count towards the
// next difference.
void ChatRoomPage::onBottomInsetChanged(int inset) {
    const int delta = inset - m_lastInset;
    m_lastInset = inset;
    if (delta <= 0 || !m_input->field()->hasFocus()) return;
    QScrollBar* bar = m_list->verticalScrollBar();
    const int max = bar->maximum();
    const int offset = max - bar->value();  // distance from the newest end
    // The range before the inset grew is taken as the present maximum less the growth, and the
    // distance from the end is scaled from that range to the new one. With max 1000, the bar at
    // 900 and a growth of 300, offset is 100, oldMax 700 and target 142, so the list scrolls to
    // 858. Within 16 pixels of the end it goes fully to the end, and with an old range of 0 the
    // distance is kept.
    const int oldMax = std::max(max - delta, 0);
    int target = offset <= 16 ? 0 : (oldMax > 0 ? int(double(offset) / oldMax * max) : offset);
    target = std::clamp(target, 0, max);
    m_scrollAnim->stop();
    m_scrollAnim->setDuration(220);
    m_scrollAnim->setStartValue(bar->value());
    m_scrollAnim->setEndValue(max - target);
    m_scrollAnim->start();
}

// ---- input ----

QString ChatRoomPage::inputText() const { return m_input->field()->toPlainText(); }

void ChatRoomPage::setInputText(const QString& text) {
    QPlainTextEdit* field = m_input->field();
    // setPlainText leaves the cursor at the start, so it is moved to the end for the user to type
    // on.
    field->setPlainText(text);
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

// Puts "@name " at the cursor when the field has focus, otherwise at the end of the text, then
// gives the field focus. For the name Ann, an unfocused field holding "hi" becomes "hi @Ann ".
void ChatRoomPage::insertAtRoleName(const QString& name) {
    QPlainTextEdit* field = m_input->field();
    const QString mention = u'@' + name + u' ';
    if (field->hasFocus()) {
        QTextCursor cursor = field->textCursor();
        // Moving to the anchor drops the selection; otherwise insertText would replace the
        // selected text.
        cursor.setPosition(cursor.anchor());
        cursor.insertText(mention);
        // textCursor returns a copy, so the moved cursor has to be set back on the field.
        field->setTextCursor(cursor);
        return;
    }
    const QString text = inputText();
    setInputText(text + (text.isEmpty() ? QString() : QStringLiteral(" ")) + mention);
    field->setFocus(Qt::OtherFocusReason);
}

// Does not clear the field itself: that happens when the room emits inputTaken, so text the room
// has not taken stays.
QCoro::Task<void> ChatRoomPage::send() {
    const auto room = m_room;
    auto sending = room->send(inputText());
    co_await std::move(sending);
}

QCoro::Task<void> ChatRoomPage::loadMoreMessages() {
    // The flag is set before the wait, so further requests from the list while one load runs end
    // here.
    if (!m_room->hasMore() || m_isLoadingMore) co_return;
    QPointer<ChatRoomPage> self(this);
    const auto room = m_room;
    m_isLoadingMore = true;
    m_list->setPaging(room->hasMore(), true);
    auto loading = room->loadMore();
    const bool loaded = co_await std::move(loading);
    if (!self) co_return;
    // The result makes no difference: the loading mark has to go and the list is refreshed whether
    // or not older messages came.
    Q_UNUSED(loaded);
    m_isLoadingMore = false;
    m_list->setMessages(room->messages());
    m_list->setPaging(room->hasMore(), false);
}

// The message is taken by value because the coroutine outlives the list's callback, whose
// reference may be gone by the time the dialog closes.
QCoro::Task<void> ChatRoomPage::editMessage(Json message) {
    QPointer<ChatRoomPage> self(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("editMessageDialog"));
    dialog->setWindowTitle(pickText("编辑消息", "Edit message"));
    dialog->setMinimumWidth(420);
    auto* lay = new QVBoxLayout(dialog);
    auto* title = new QLabel(pickText("编辑消息", "Edit message"), dialog);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    lay->addWidget(title);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("请输入消息内容", "Please enter message content");
    options.maxLines = 8;
    options.autofocus = true;
    auto* field = new TextareaWithFullScreen(options, dialog);
    field->setText(jsonText(message, "content"));
    lay->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(pickText("保存", "Save"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    lay->addWidget(buttons);
    auto shown = DialogRunner::run(dialog);
    const int result = co_await std::move(shown);
    if (!self) co_return;  // the dialog went with the page
    // The text is copied out before the dialog, which owns the field, is scheduled for deletion.
    // That deletion happens for Cancel too.
    const QString text = field->text();
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return;
    const auto room = m_room;
    auto editing = room->editMessage(std::move(message), text);
    co_await std::move(editing);
}

// ---- back ----

QCoro::Task<void> ChatRoomPage::handleBack() {
    if (m_disposed) co_return;
    if (m_room->isRequesting()) {
        ToastUtils::showWarning(pickText("正在处理请求，请稍候再退出...", "Please wait: a request is running"));
        co_return;
    }
    if (!m_popAttempted) {
        setPopAttempt();
        ToastUtils::showInfo(pickText("再次点击返回键退出群聊", "Click back again to leave the group chat"));
        co_return;
    }
    m_popTimer.stop();
    QPointer<ChatRoomPage> self(this);
    // A listener may delete the page in response, so nothing of it may be touched before the check
    // below.
    emit left();
    if (!self) co_return;
    // Pops only while this page is still on top; if a listener has already navigated, a pop here
    // would remove a different page.
    if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
}

void ChatRoomPage::setPopAttempt() {
    m_popAttempted = true;
    m_popTimer.start();
}

// ---- pages over the room ----

void ChatRoomPage::openSettings() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav || m_disposed) return;
    // The settings page gets the same room object, not a copy, so both pages work on one state.
    nav->push(new GroupChatSettingsPage(m_room), QLatin1String(routes::kGroupChatSettings));
}

void ChatRoomPage::showContextDialog() {
    auto* dialog = new GroupContextDialog(m_room->lastContext(), this);
    // The dialog deletes itself on closing, since no pointer to it is kept here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (AppNavigator* nav = AppNavigator::of(this))
        fireAndForget(nav->showDialog(dialog));
    else
        dialog->open();
}

// ---- host ----

void ChatRoomPage::notify(Notice kind, const QString& text, const QString& actionLabel) {
    SessionDialogs::notify(kind, text, actionLabel);
}

// The room waits on this for the user's answer; the question is shown over this page.
QCoro::Task<int> ChatRoomPage::choose(Question question) {
    auto asking = SessionDialogs::choose(this, std::move(question));
    co_return co_await std::move(asking);
}

// ---- events ----

void ChatRoomPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (m_backgroundFailed) {
        // A picture that could not be loaded is replaced by a nearly opaque black, which keeps a
        // dark ground behind the chat.
        p.fillRect(rect(), QColor(0, 0, 0, 222));
        return;
    }
    if (m_background.isNull()) return;
    // The picture covers the page, cut to its shape around the centre.
    const QSize scaled = m_background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    // A 1600 by 800 picture on an 800 by 600 page is scaled to 1200 by 600 and drawn from x =
    // -200, so 200 pixels are cut off on either side.
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    // The stored opacity is clamped to the range QPainter accepts; below 1 the window colour
    // filled in above shows through.
    p.setOpacity(std::clamp(m_room->backgroundOpacity(), 0.0, 1.0));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_background);
}

void ChatRoomPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bar is in no layout, so its width has to follow the page by hand.
    m_appBar->setGeometry(0, 0, width(), kAppBarHeight);
    m_appBar->raise();
}

void ChatRoomPage::keyPressEvent(QKeyEvent* event) {
    // Reached when the page itself has the key focus; Escape typed in the input field is handled
    // in eventFilter.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Back)) {
        fireAndForget(handleBack());
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ChatRoomPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_appBar && event->type() == QEvent::Paint) {
        QPainter p(m_appBar);
        QLinearGradient g(0, 0, 0, m_appBar->height());
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(m_appBar->rect(), g);
        // Returning false lets the bar go on with its own paint event; its buttons and title are
        // separate widgets drawn above the gradient.
        return false;
    }
    if (watched == m_input->field() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        fireAndForget(handleBack());
        // Returning true consumes the key, so it does not travel on to keyPressEvent and count as
        // a second back press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vorel
