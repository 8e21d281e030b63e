/*
 * Lays out one message row, then answers the gestures made on it. The constructor picks the
 * bubble's colour, builds the avatar and the text or spinner, and adds the name tag and swipes
 * where they apply. It keeps the arguments in m_args, which the later actions read, so the edit
 * and delete callbacks get the message the row was built from. The frame and the tag are plain
 * widgets: eventFilter paints the one, places the other and catches the voice tap. Speech and
 * deletion are coroutines that the gestures start with fireAndForget, so they can still be running
 * after the handler has returned.
 */
#include "chat/ui/group/group_chat_bubble.h"

#include "core/ui/avatar_widget.h"
#include "core/ui/busy_spinner.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/hold_action.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "platform/log.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace vorel {
namespace {

constexpr int kAvatar = 36;
constexpr int kTagRoom = 16;  // room above the bubble for the name tag

QColor orElse(QColor c, QColor fallback) { return c.isValid() ? c : fallback; }

QColor alpha80(QColor c) { return AppTheme::withAlpha(c, 0.8); }

}  // namespace

GroupChatBubble::GroupChatBubble(GroupChatBubbleArgs args, QWidget* parent) : QWidget(parent), m_args(std::move(args)) {
    const ColorScheme& scheme = AppTheme::scheme();
    // A simple bubble gets no name tag, no room above it for one and no swipes, so m_tag and
    // m_swipe stay null for it. Code that touches either must allow for that.
    const bool simple = m_args.isSystem || m_args.isPendingReply;
    if (m_args.isSystem)
        m_color = alpha80(orElse(scheme.onSurfaceVariant, scheme.onSurface));
    else if (m_args.isUser)
        m_color = alpha80(Qt::black);
    else
        m_color = alpha80(orElse(scheme.primaryContainer, scheme.primary));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    m_avatar = buildAvatar();

    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("bubbleHolder"));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, simple ? 0 : kTagRoom, 0, 0);
    m_frame = new QWidget(holder);
    m_frame->setObjectName(QStringLiteral("groupBubble"));
    m_frame->installEventFilter(this);
    // The Maximum policy keeps the frame from growing past its size hint, so a short message gets
    // a narrow bubble instead of one stretched over the row.
    m_frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    auto* inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(12, 8, 12, 8);
    if (m_args.isPendingReply) {
        inner->addWidget(new BusySpinner(20, 2, Qt::white, m_frame));
    } else {
        m_text = new MarkdownBubbleText(m_frame);
        m_text->setSelectable(false);
        // The 24 is the frame's left and right inner margin, 12 each. With the initial m_maxWidth
        // of 600 the text may take 576 until setMaxBubbleWidth is called.
        m_text->setMaxTextWidth(m_maxWidth - 24);
        m_text->setLivePageContext({{}, {}, m_args.api, {}, m_args.livePages});
        m_text->setContent(jsonText(m_args.message, "content"));
        inner->addWidget(m_text);
    }
    holderLayout->addWidget(m_frame, 0, m_args.isUser ? Qt::AlignRight : Qt::AlignLeft);

    if (!simple) {
        auto* tag = new QWidget(holder);
        tag->setObjectName(QStringLiteral("nameTag"));
        tag->setAttribute(Qt::WA_StyledBackground, true);
        // The test groups as (canSpeak or not the user): only a user without a voice gets the dark
        // tag, and all others get the onPrimary colour.
        const QColor tagColor = m_args.canSpeak || !m_args.isUser ? scheme.onPrimary : alpha80(Qt::black);
        tag->setStyleSheet(QStringLiteral("#nameTag { background: %1; border-radius: 8px; }").arg(AppTheme::cssRgba(tagColor)));
        auto* tagRow = new QHBoxLayout(tag);
        tagRow->setContentsMargins(8, 1, 8, 1);
        tagRow->setSpacing(4);
        auto* name = plainLabel(m_args.displayName, tag);
        name->setObjectName(QStringLiteral("nameLabel"));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("color: white; font-size: 12px; background: transparent;"));
        tagRow->addWidget(name);
        if (m_args.canSpeak) {
            auto* voice = new QLabel(tag);
            voice->setObjectName(QStringLiteral("voiceIcon"));
            voice->setPixmap(paintedIconPixmap(PaintedIcon::volume, 12, Qt::white, devicePixelRatioF()));
            tagRow->addWidget(voice);
            tag->setCursor(Qt::PointingHandCursor);
            // Only a tag with a voice is watched, which is why eventFilter can start speech on a
            // release without testing canSpeak again.
            tag->installEventFilter(this);
        }
        // The tag is in no layout, as it has to overlap the frame, so nothing else gives it a
        // size. eventFilter needs its width and height to place it.
        tag->adjustSize();
        m_tag = tag;

        std::vector<SwipeGesture::Action> actions;
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"), [this](QPoint) {
                               if (m_args.onEdit) m_args.onEdit(m_args.message);
                           }});
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"), [this](QPoint) {
                               auto asking = confirmDelete();
                               fireAndForget(std::move(asking));
                           }});
        m_swipe = new SwipeGesture(m_frame, std::move(actions));
        // The row follows the drag through its margins. A dx of 30 gives a left margin of 30 and a
        // right one of 0, and -30 gives the reverse, so neither turns negative.
        connect(m_swipe, &SwipeGesture::dragged, this, [row](QPoint, int dx) {
            row->setContentsMargins(std::max(0, dx), 4, std::max(0, -dx), 4);
        });
    }

    if (m_args.isUser) {
        row->addStretch(1);
        row->addWidget(holder);
        row->addWidget(m_avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(m_avatar, 0, Qt::AlignTop);
        row->addWidget(holder);
        row->addStretch(1);
    }
}

QWidget* GroupChatBubble::buildAvatar() {
    QWidget* view = nullptr;
    if (!m_args.hasAvatar) {
        // Even without a picture the row keeps a view one pixel wide: it holds the row's minimum
        // height and gives the mention action a widget to sit on.
        view = new QWidget(this);
        view->setFixedSize(1, kAvatar);
    } else {
        view = new AvatarWidget(m_args.avatar, kAvatar, true, this);
    }
    view->setObjectName(QStringLiteral("speakerAvatar"));
    auto* mention = new HoldAction(view, pickText("提及", "Mention"));
    connect(mention, &HoldAction::triggered, this, [this] {
        if (m_args.onAvatarLongPress) m_args.onAvatarLongPress();
    });
    view->installEventFilter(this);
    return view;
}

// Widths under 80 are raised to 80, which leaves 56 for the text; 400 leaves 376. A pending reply
// has no text view, hence the null test.
void GroupChatBubble::setMaxBubbleWidth(int width) {
    m_maxWidth = std::max(80, width);
    if (m_text) m_text->setMaxTextWidth(m_maxWidth - 24);
    if (m_frame) m_frame->setMaximumWidth(m_maxWidth);
}

QCoro::Task<void> GroupChatBubble::toggleSpeech() {
    if (!m_args.speech) {
        logLine(QStringLiteral("GroupChatBubble - no speech service to read the message with"));
        co_return;
    }
    // The speech functions and the text are copied into the coroutine before it first suspends.
    // The bubble may be deleted while the audio runs, so nothing after a co_await may read m_args.
    const ReadAloudToggle::Speech speech = *m_args.speech;
    const QString content = jsonText(m_args.message, "content");
    QPointer<GroupChatBubble> self(this);
    try {
        // Playback is recognised by the message's text, not by an id, so the same string has to be
        // passed to isPlaying and to speak.
        if (speech.isPlaying && speech.isPlaying(content)) {
            auto stopping = speech.stop();
            co_await std::move(stopping);
        } else if (speech.speak) {
            auto speaking = speech.speak(content, m_args.api.is_object() ? m_args.api : Json::object(),
                                         m_args.senderRole.is_object() ? m_args.senderRole : Json::object(),
                                         m_args.speechContentFilter);
            co_await std::move(speaking);
        }
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("语音合成失败：", "Speech synthesis failed: ") + errorText(e));
    }
}

QCoro::Task<void> GroupChatBubble::confirmDelete() {
    QPointer<GroupChatBubble> self(this);
    QDialog* dialog = ChatBubble::createDeleteConfirmation(window());
    // Connected before the dialog is shown, so the answer arrives here whichever way it is opened.
    // With the bubble as context, the connection ends when the bubble is destroyed. Any result
    // other than Accepted leaves the message alone.
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (!self || result != QDialog::Accepted) return;
        self->hide();  // the row goes first, then the message
        if (self->m_args.onDelete) self->m_args.onDelete(self->m_args.message);
    });
    // Without a navigator, open() returns at once and the coroutine ends before the user has
    // answered; its end therefore doesn't mean that anything was deleted.
    if (AppNavigator* nav = AppNavigator::of(this)) {
        auto shown = nav->showDialog(dialog);
        co_await std::move(shown);
    } else {
        dialog->open();
    }
}

bool GroupChatBubble::eventFilter(QObject* watched, QEvent* event) {
    // The background is drawn before the frame handles its own paint event, and the text or
    // spinner, being children, come on top. Returning false lets that normal painting go on.
    if (watched == m_frame && event->type() == QEvent::Paint) {
        QPainter p(m_frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(m_frame->rect()), 12, 12);
        return false;
    }
    if (m_tag && watched == m_frame && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // The tag overlaps the bubble's top edge, 8 px in from the avatar's side.
        const QRect f = m_frame->geometry();
        // right() is the last pixel inside the frame, hence the + 1. A frame at 100 with width 200
        // and a tag of 60 give 299 + 1 - 8 - 60 = 232, so the tag ends at 292, 8 short of the edge
        // at 300.
        const int x = m_args.isUser ? f.right() + 1 - 8 - m_tag->width() : f.left() + 8;
        m_tag->move(std::max(0, x), std::max(0, f.top() - m_tag->height() / 2 - 2));
        m_tag->raise();
    }
    if (watched == m_tag && event->type() == QEvent::MouseButtonRelease) {
        auto toggling = toggleSpeech();
        fireAndForget(std::move(toggling));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vorel
