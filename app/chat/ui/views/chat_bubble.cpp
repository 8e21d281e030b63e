#include "chat/ui/views/chat_bubble.h"

#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vorel {

namespace {
constexpr int kTagOverlap = 16;
constexpr int kFrameRadius = 12;
// The widest a name in the tag gets: the tag fits a bubble in a window as narrow as a phone.
constexpr int kTagNameWidth = 200;
}  // namespace

ChatBubble::ChatBubble(ChatBubbleArgs args, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)), m_maxWidth(std::max(80, m_args.maxBubbleWidth)) {
    m_synced = m_args.cloudSyncEnabled && isMessageSynced(m_args.message);
    if (m_args.isSystem || m_args.isPendingReply)
        buildSimple();
    else
        buildFull();
    // A reply that grows by a line paints that line, not the whole bubble again: the bubble and
    // its text keep what they drew when they grow (the box repaints its rounded bottom itself).
    setAttribute(Qt::WA_StaticContents);
    m_frame->setAttribute(Qt::WA_StaticContents);
    if (m_text) m_text->setAttribute(Qt::WA_StaticContents);
}

bool ChatBubble::isMessageSynced(const Json& message) {
    if (!message.is_object()) return false;
    auto it = message.find("is_synced");
    if (it == message.end()) it = message.find("Is_synced");
    if (it == message.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<qint64>() != 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return !s.empty() && s != "0";
    }
    return false;
}

void ChatBubble::buildSimple() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_frame = new QWidget(this);
    m_frame->installEventFilter(this);
    auto* inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(12, 8, 12, 8);
    if (m_args.isPendingReply) {
        m_bubbleColor = m_args.display.bubbleColor(false);
        inner->addWidget(new BusySpinner(20, 2, Qt::white, m_frame));
    } else {
        m_bubbleColor = AppTheme::scheme().onSurfaceVariant;
        m_text = new MarkdownBubbleText(m_frame);
        m_text->setStyleInputs(m_args.display.markdownStyle(m_args.isUser, m_args.fontSize));
        m_text->setLivePageContext({m_args.chatId, m_args.chatEnvironment, m_args.api, {}, m_args.livePages});
        m_text->setMaxTextWidth(m_maxWidth);
        m_text->setContent(jsonText(m_args.message, "content"));
        inner->addWidget(m_text);
    }
    if (m_args.isUser) row->addStretch(1);
    row->addWidget(m_frame);
    if (!m_args.isUser) row->addStretch(1);
}

void ChatBubble::buildFull() {
    const bool user = m_args.isUser;
    m_bubbleColor = m_args.display.bubbleColor(user);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    if (user) row->addStretch(1);
    if (!user && m_args.showRoleAvatar)
        row->addWidget(new AvatarWidget(jsonText(m_args.role, "avatar"), 30, true, this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_frame = new QWidget(this);
    m_frame->installEventFilter(this);
    m_frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);

    // Name tag: a role message shows one for its name or when it can be read aloud; a user
    // message for its name. The synced mark rides on the tag, or stands alone at the corner.
    const bool canSpeak =
        !user && !jsonText(m_args.api, "speechModel").isEmpty() && m_args.role.is_object() &&
        m_args.role.contains("language_params") && !m_args.role["language_params"].is_null() &&
        !(m_args.role["language_params"].is_string() && m_args.role["language_params"].get<std::string>().empty()) &&
        !(m_args.role["language_params"].is_object() && m_args.role["language_params"].empty());
    const bool tagged = m_args.showRoleName || canSpeak;
    QStringList parts;
    QString fullName;
    QString shownName;
    if (tagged) {
        if (m_args.showRoleName) {
            QString name;
            if (user) {
                name = jsonText(m_args.message, "user_mask");
                if (name.isEmpty()) name = jsonText(m_args.mask, "name");
                if (name.isEmpty()) name = pickText("我", "ME");
            } else {
                name = jsonText(m_args.role, "name");
                if (name.isEmpty()) name = pickText("助手", "Assistant");
            }
            // A long name is cut so the tag stays inside a bubble on a phone-wide window.
            QFont tagFont = font();
            tagFont.setPixelSize(12);
            const QString shown = QFontMetrics(tagFont).elidedText(name, Qt::ElideRight, kTagNameWidth);
            if (shown != name) fullName = name;
            // Plain text draws a name in the Latin letters exactly as the rich text did; a name in
            // another script may be drawn from a fallback font, whose line a rich text places a
            // pixel lower, and stays rich text.
            if (std::all_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() < 0x250; }))
                shownName = shown;
            parts << shown.toHtmlEscaped();
        }
        if (canSpeak) parts << paintedIconHtml(PaintedIcon::volume, 14, Qt::white);
    }
    if (m_synced) parts << paintedIconHtml(PaintedIcon::cloudDone, 12);
    if (!parts.isEmpty()) {
        m_tag = new QLabel(m_frame);
        m_tag->setObjectName(tagged ? QStringLiteral("nameTag") : QStringLiteral("syncedMark"));
        // A name alone is plain text; the marks are pictures, which need a rich text (a document of
        // its own for every bubble, laid out to measure the tag).
        if (parts.size() == 1 && !shownName.isEmpty()) {
            m_tag->setTextFormat(Qt::PlainText);
            m_tag->setText(shownName);
        } else {
            m_tag->setTextFormat(Qt::RichText);
            m_tag->setText(parts.join(QStringLiteral(" ")));
        }
        if (tagged) {
            m_tag->setStyleSheet(
                QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 1px 8px; font-size: 12px;")
                    .arg(AppTheme::cssRgba(m_args.display.nameTagColor(user))));
        }
        if (!fullName.isEmpty()) m_tag->setToolTip(plainToolTip(fullName));
        m_tag->adjustSize();
        m_tag->installEventFilter(this);
        if (m_args.onSpeak) m_tag->setCursor(Qt::PointingHandCursor);
    }

    auto* inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(12, (tagged ? kTagOverlap + 8 : 8), 12, 8);
    m_text = new MarkdownBubbleText(m_frame);
    m_text->setStyleInputs(m_args.display.markdownStyle(user, m_args.fontSize));
    m_text->setLivePageContext({m_args.chatId, m_args.chatEnvironment, m_args.api, {}, m_args.livePages});
    m_text->setMaxTextWidth(m_maxWidth - 24);
    m_text->setContent(jsonText(m_args.message, "content"));
    connect(m_text, &MarkdownBubbleText::tapped, this, &ChatBubble::toggleActionBar);
    inner->addWidget(m_text);
    if (m_tag) m_tag->raise();

    column->addWidget(m_frame, 0, user ? Qt::AlignRight : Qt::AlignLeft);
    // The action bar is built the first time it is asked for: most bubbles never open theirs, and
    // a chat opens with a screen of them. Until then its closed place takes the column's spacing
    // that the bar (zero pixels high) would leave under the frame.
    m_column = column;
    column->addSpacing(column->spacing());
    row->addLayout(column);

    const QString maskAvatar = jsonText(m_args.mask, "avatar");
    if (user && m_args.showMaskAvatar && !maskAvatar.isEmpty())
        row->addWidget(new AvatarWidget(maskAvatar, 30, true, this), 0, Qt::AlignTop);
    if (!user) row->addStretch(1);

    if (m_args.onEdit || m_args.onDelete) {
        std::vector<SwipeGesture::Action> actions;
        if (m_args.onEdit)
            actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                               [this](QPoint) { m_args.onEdit(m_args.message); }});
        if (m_args.onDelete)
            actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"), [this](QPoint) {
                                   auto task = confirmDelete();
                                   fireAndForget(std::move(task));
                               }});
        m_swipe = new SwipeGesture(m_frame, std::move(actions));
        connect(m_swipe, &SwipeGesture::dragged, this, [this, row](QPoint, int dx) {
            m_dragOffset = dx;
            row->setContentsMargins(8 + std::max(0, dx), 4, 8 + std::max(0, -dx), 4);
            update();
        });
    }
}

QWidget* ChatBubble::actionBar() {
    if (m_bar || !m_column) return m_bar;
    // In place of the spacing it stood for.
    const int at = m_column->count() - 1;
    delete m_column->takeAt(at);
    m_bar = buildActionBar();
    m_column->insertWidget(at, m_bar, 0, m_args.isUser ? Qt::AlignRight : Qt::AlignLeft);
    m_bar->show();
    return m_bar;
}

QWidget* ChatBubble::buildActionBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bubbleActionBar"));
    auto* lay = new QHBoxLayout(bar);
    lay->setContentsMargins(0, 4, 0, 4);
    lay->setSpacing(6);
    const QColor onPrimary = [] {
        QColor c = AppTheme::scheme().onPrimary;
        c.setAlphaF(0.8f);
        return c;
    }();
    auto pill = [&](const QString& label, PaintedIcon icon, const QColor& bg, std::function<void()> act) {
        auto* b = new QPushButton(label, bar);
        b->setIcon(paintedIcon(icon, Qt::white));
        b->setIconSize(QSize(14, 14));
        b->setProperty("actionLabel", label);
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; font-weight: 700; font-size: 12px; "
                           "border: none; border-radius: 14px; padding: 4px 10px; min-height: 20px; }")
                .arg(AppTheme::cssRgba(bg)));
        connect(b, &QPushButton::clicked, this, std::move(act));
        lay->addWidget(b);
    };
    const QColor copyBg = m_args.isUser ? QColor(0, 0, 0, 204) : onPrimary;
    pill(pickText("复制", "Copy"), PaintedIcon::copy, copyBg, [this] {
        QGuiApplication::clipboard()->setText(jsonText(m_args.message, "content"));
        ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
    });
    if (!m_args.isUser && m_args.onUndoOrBacktrack) {
        pill(m_args.isLastMessage ? pickText("撤销", "Undo") : pickText("回溯", "Backtrack"),
             m_args.isLastMessage ? PaintedIcon::undo : PaintedIcon::history, onPrimary, [this] {
                 const QString id = jsonText(m_args.message, "id");
                 if (!id.isEmpty()) m_args.onUndoOrBacktrack(id);
             });
        if (m_args.onContinue) {
            pill(pickText("继续", "Continue"), PaintedIcon::forward, onPrimary, [this] {
                if (m_barOpen) toggleActionBar();
                m_args.onContinue();
            });
        }
    }
    bar->setMaximumHeight(0);
    m_barAnim = new QPropertyAnimation(bar, "maximumHeight", this);
    m_barAnim->setDuration(300);
    m_barAnim->setEasingCurve(QEasingCurve::InOutCubic);
    return bar;
}

QStringList ChatBubble::actionLabels() {
    QStringList out;
    QWidget* bar = actionBar();
    if (!bar) return out;
    for (auto* b : bar->findChildren<QPushButton*>()) out << b->property("actionLabel").toString();
    return out;
}

void ChatBubble::triggerAction(const QString& label) {
    QWidget* bar = actionBar();
    if (!bar) return;
    for (auto* b : bar->findChildren<QPushButton*>())
        if (b->property("actionLabel").toString() == label) b->click();
}

void ChatBubble::toggleActionBar() {
    if (m_args.isSystem || m_args.isPendingReply || !actionBar()) return;
    m_barOpen = !m_barOpen;
    m_barAnim->stop();
    m_barAnim->setStartValue(m_bar->maximumHeight());
    m_barAnim->setEndValue(m_barOpen ? 40 : 0);
    m_barAnim->start();
    if (m_barOpen) {
        QPointer<ChatBubble> self(this);
        QTimer::singleShot(320, this, [self] {
            if (self && self->m_barOpen) Q_EMIT self->actionBarOpened(self->m_bar);
        });
    }
}

void ChatBubble::setContent(const QString& content) {
    m_args.message["content"] = toStd(content);
    if (m_text) m_text->setContent(content);
}

bool ChatBubble::appendContent(const QString& piece) {
    Json& content = m_args.message["content"];
    if (!content.is_string()) content = std::string();
    content.get_ref<std::string&>() += toStd(piece);
    if (!m_text) return false;
    const QSize before = m_text->sizeHint();
    m_text->appendContent(piece);
    if (m_text->sizeHint() == before) return false;
    // The layouts above the text learn of its new size now (they would on later turns of the event
    // loop, one at a time), without placing anything yet.
    m_text->updateGeometry();
    m_frame->updateGeometry();
    if (m_column) m_column->invalidate();
    return true;
}

void ChatBubble::setMaxBubbleWidth(int width) {
    m_maxWidth = std::max(80, width);
    if (!m_text) return;
    m_text->setMaxTextWidth(m_maxWidth - 24);
    if (m_frame && !(m_args.isSystem || m_args.isPendingReply)) m_frame->setMaximumWidth(m_maxWidth);
}

QDialog* ChatBubble::createDeleteConfirmation(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirmDeleteDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pickText("确认删除", "Confirm Delete"));
    auto* lay = new QVBoxLayout(dialog);
    auto* title = new QLabel(pickText("确认删除", "Confirm Delete"), dialog);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    lay->addWidget(title);
    lay->addWidget(
        plainLabel(pickText("确定要删除这条消息吗？", "Are you sure you want to delete this message?"), dialog));
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* confirm = buttons->addButton(pickText("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    lay->addWidget(buttons);
    return dialog;
}

QCoro::Task<void> ChatBubble::confirmDelete() {
    QPointer<ChatBubble> self(this);
    QDialog* dialog = createDeleteConfirmation(window());
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (!self || result != QDialog::Accepted) return;
        self->hide();  // the row goes away first, then the message
        self->m_args.onDelete(self->m_args.message);
    });
    if (AppNavigator* nav = AppNavigator::of(this)) {
        auto shown = nav->showDialog(dialog);
        co_await std::move(shown);
    } else {
        dialog->open();
    }
}

void ChatBubble::paintBox(const QRect& box, const QRegion& region) {
    QPainter p(m_frame);
    p.setPen(Qt::NoPen);
    p.setBrush(m_bubbleColor);
    // A streamed reply's box is thousands of pixels tall and repaints a strip at a time: the rows
    // between the rounded ends are filled where the paint asks, and each rounded end is drawn from
    // a box just tall enough for both ends, clipped to its rows (the ends come out as the whole
    // box's do). Filling the whole outline for each strip cost more than the strip.
    const int ends = 2 * kFrameRadius + 2;
    if (box.height() <= ends) {
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(box), kFrameRadius, kFrameRadius);
        return;
    }
    const QRect middle = box.adjusted(0, kFrameRadius, 0, -kFrameRadius);
    const QRect topEnd(box.left(), box.top(), box.width(), kFrameRadius);
    const QRect bottomEnd(box.left(), middle.bottom() + 1, box.width(), kFrameRadius);
    const QRectF topBox(box.left(), box.top(), box.width(), ends);
    const QRectF bottomBox(box.left(), box.bottom() + 1 - ends, box.width(), ends);
    for (const QRect& part : region) {
        if (const QRect rows = part & middle; !rows.isEmpty()) p.fillRect(rows, m_bubbleColor);
        for (const auto& [rows, shape] : {std::pair{part & topEnd, topBox}, std::pair{part & bottomEnd, bottomBox}}) {
            if (rows.isEmpty()) continue;
            p.save();
            p.setClipRect(rows, Qt::IntersectClip);
            p.setRenderHint(QPainter::Antialiasing);
            p.drawRoundedRect(shape, kFrameRadius, kFrameRadius);
            p.restore();
        }
    }
}

bool ChatBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_frame) {
        if (event->type() == QEvent::Paint) {
            const int top = (m_tag && m_tag->objectName() == QStringLiteral("nameTag")) ? kTagOverlap / 2 + 2 : 0;
            paintBox(m_frame->rect().adjusted(0, top, 0, 0), static_cast<QPaintEvent*>(event)->region());
            return false;
        }
        if (event->type() == QEvent::Resize) {
            // The frame keeps what it drew (static contents): a change of height moves the rounded
            // bottom, a change of width the rounded right edge (a streamed reply's widest line
            // comes and goes by a few pixels while its last line fills). Only they are painted again.
            const auto* resize = static_cast<QResizeEvent*>(event);
            const QSize was = resize->oldSize();
            const QSize now = resize->size();
            if (!was.isValid()) {
                m_frame->update();
            } else {
                QRegion moved;
                if (was.width() != now.width()) {
                    const int from = std::min(was.width(), now.width()) - kFrameRadius - 1;
                    moved += QRect(from, 0, now.width() - from, now.height());
                }
                if (was.height() != now.height()) {
                    const int from = std::min(was.height(), now.height()) - kFrameRadius - 1;
                    moved += QRect(0, from, now.width(), std::abs(now.height() - was.height()) + kFrameRadius + 1);
                }
                if (!moved.isEmpty()) m_frame->update(moved);
            }
        }
        if (event->type() == QEvent::Resize && m_tag) {
            const int x = m_args.isUser ? m_frame->width() - m_tag->width() -
                                              (m_tag->objectName() == QStringLiteral("syncedMark") ? 4 : 8)
                                        : 8;
            m_tag->move(x, m_tag->objectName() == QStringLiteral("syncedMark") ? 4 : 0);
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_dragOffset == 0)
            toggleActionBar();
    }
    if (watched == m_tag && event->type() == QEvent::MouseButtonRelease && m_args.onSpeak) {
        m_args.onSpeak(m_args.message);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vorel
