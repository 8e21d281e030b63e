// The chat page's layers and input: backgrounds and role videos, the message column with its
// display-ratio spacer, faded list and status bar, the greeting chooser, the input area, the
// jump-to-newest button, the loading cover, the app bar and the back guard.
#include "chat/continue_marker.h"
#include "chat/ui/chat_detail_page.h"

#include "chat/chat_environment.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_event_progress.h"
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/detail/alternate_greetings_chooser.h"
#include "chat/ui/detail/greeting_controller.h"
#include "chat/ui/detail/message_edit_actions.h"
#include "chat/ui/detail/role_video_layers.h"
#include "chat/ui/detail/streamed_pieces.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/chat_status_bar.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/background_image.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/elided_label.h"
#include "core/ui/painted_icon.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vorel {

namespace {

constexpr int kAppBarHeight = 56;
constexpr int kStatusBarGap = 30;
constexpr int kGreetingLine = 60;
constexpr int kGreetingMax = 300;
constexpr int kJumpButton = 44;

double recordReal(const Json& record, const char* key, double fallback) {
    const Json* value = jsonMember(record, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

}  // namespace

void ChatDetailPage::buildWidgets() {
    setAttribute(Qt::WA_StyledBackground, true);
    // The page's own ground, as the Chat Record and the topic views have it: a user's bubble (black
    // by default) stands out from it alike in all three.
    setStyleSheet(
        QStringLiteral("#chatDetailPage { background: %1; }").arg(AppTheme::cssRgba(AppTheme::scheme().surface)));
    setFocusPolicy(Qt::StrongFocus);

    m_videoLayers = new RoleVideoLayers(m_wiring.videoCache, this);
    m_roleBackground = new BackgroundImage(this);
    m_roleBackground->setViews(new QWidget(), new QWidget());
    m_roleBackground->hide();
    m_eventBackground = new BackgroundImage(this);
    m_eventBackground->setViews(new QWidget(), new QWidget());
    m_eventBackground->hide();

    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("chatColumn"));
    m_column->installEventFilter(this);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);

    m_spacer = new QWidget(m_column);
    m_spacer->setObjectName(QStringLiteral("displayRatioSpacer"));
    m_spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_columnLayout->addWidget(m_spacer, 50);

    m_messageArea = new QWidget(m_column);
    m_messageArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_messageArea->installEventFilter(this);
    m_list = new ChatMessageList(m_messageArea);
    // The messages fade out over the list's top 50 and bottom 32 pixels.
    m_list->setEdgeFade(50, 32);
    m_statusBar = new ChatStatusBar(m_messageArea);
    m_statusBar->hide();
    m_columnLayout->addWidget(m_messageArea, 50);

    m_chooserBox = new QWidget(m_column);
    m_chooserBox->setFixedHeight(0);
    auto* chooserLayout = new QVBoxLayout(m_chooserBox);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    m_chooser = new AlternateGreetingsChooser(m_chooserBox);
    chooserLayout->addWidget(m_chooser);
    m_chooserFade = new QGraphicsOpacityEffect(m_chooser);
    m_chooserFade->setOpacity(0.0);
    m_chooser->setGraphicsEffect(m_chooserFade);
    m_columnLayout->addWidget(m_chooserBox, 0);
    m_chooserHeightAnim = new QVariantAnimation(this);
    m_chooserHeightAnim->setDuration(300);
    m_chooserHeightAnim->setEasingCurve(QEasingCurve::OutQuart);
    connect(m_chooserHeightAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_chooserBox->setFixedHeight(v.toInt()); });
    m_chooserOpacityAnim = new QVariantAnimation(this);
    m_chooserOpacityAnim->setDuration(400);
    m_chooserOpacityAnim->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_chooserOpacityAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_chooserFade->setOpacity(v.toDouble()); });
    connect(m_chooser, &AlternateGreetingsChooser::greetingChosen, this,
            [this](const QString& greeting) { fireAndForget(m_greetings->selectAlternateGreeting(greeting)); });

    m_inputArea = new QWidget(m_column);
    auto* inputLayout = new QVBoxLayout(m_inputArea);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(0);
    m_pinnedRow = new QWidget(m_inputArea);
    m_pinnedRow->setFixedHeight(36);
    m_pinnedRowLayout = new QHBoxLayout(m_pinnedRow);
    m_pinnedRowLayout->setContentsMargins(12, 0, 12, 0);
    m_pinnedRow->hide();
    inputLayout->addWidget(m_pinnedRow);

    ChatInputActions actions;
    actions.onSend = [this] {
        // Only the page a person sees sends: a page covered by another, or on its way out, does not.
        if (!m_open || !isVisible()) return;
        fireAndForget(m_session->send(inputText()));
    };
    actions.onRegenerate = [this] { fireAndForget(m_session->regenerate()); };
    actions.onNewTopic = [this](std::optional<QString> title) { fireAndForget(m_session->newTopic(std::move(title))); };
    actions.onGenerateSuggestions = [this] { fireAndForget(m_session->generateSuggestions()); };
    actions.onSuggestionSelected = [this](const QString& text, bool focus) { selectSuggestedReply(text, focus); };
    actions.onChanged = [this](const QString& text) { onTextChanged(text); };
    actions.onPickImages = [this] { fireAndForget(selectImages()); };
    actions.onRemoveImage = [this](int index) { removeImage(index); };
    m_inputBox = new ChatInputBox(std::move(actions), &m_state.stores->preferences(), m_inputArea);
    m_inputBox->installEventFilter(this);
    m_inputBox->field()->installEventFilter(this);
    inputLayout->addWidget(m_inputBox);
    m_columnLayout->addWidget(m_inputArea, 0);

    m_scrollButton = new QToolButton(this);
    m_scrollButton->setObjectName(QStringLiteral("scrollToBottomButton"));
    m_scrollButton->setFixedSize(kJumpButton, kJumpButton);
    m_scrollButton->setIcon(paintedIcon(PaintedIcon::arrowDown, Qt::white));
    m_scrollButton->setIconSize(QSize(24, 24));
    m_scrollButton->setToolTip(pickText("回到底部", "Scroll to bottom"));
    m_scrollButton->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(0,0,0,77); color: white; border: none; border-radius: 22px; font-size: 20px; }"));
    m_scrollButton->hide();
    connect(m_scrollButton, &QToolButton::clicked, this, [this] { scrollToBottom(); });

    m_cover = new QWidget(this);
    m_cover->setObjectName(QStringLiteral("loadingCover"));
    m_cover->setAttribute(Qt::WA_StyledBackground, true);
    m_cover->setStyleSheet(QStringLiteral("#loadingCover { background: rgba(0,0,0,204); }"));
    auto* coverLayout = new QVBoxLayout(m_cover);
    coverLayout->addWidget(new BusySpinner(36, 3, Qt::white, m_cover), 0, Qt::AlignCenter);

    m_appBar = new QWidget(this);
    m_appBar->setObjectName(QStringLiteral("chatAppBar"));
    m_appBar->setAttribute(Qt::WA_StyledBackground, true);
    auto* bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(4, 0, 8, 0);
    m_backButton = new QToolButton(m_appBar);
    m_backButton->setObjectName(QStringLiteral("chatBackButton"));
    m_backButton->setIcon(paintedIcon(PaintedIcon::back, Qt::white));
    m_backButton->setIconSize(QSize(24, 24));
    m_backButton->setToolTip(pickText("返回", "Back"));
    m_backButton->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: transparent; border: none; font-size: 22px; padding: 6px; }"));
    connect(m_backButton, &QToolButton::clicked, this, [this] { fireAndForget(handleBack()); });
    bar->addWidget(m_backButton);
    // One line, cut with an ellipsis: the title gives way to the pinned actions, so the strip and
    // the more button always fit.
    m_title = new ElidedLabel({}, 1, m_appBar);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setColor(Qt::white);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    m_title->setFont(titleFont);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_title, 1, Qt::AlignVCenter);
    // The chat's actions: the pinned buttons and the more menu.
    m_actions = new ChatActionBar(m_appBar);
    connect(m_actions, &ChatActionBar::actionChosen, this, [this](const QString& id) { runAction(id); });
    connect(m_actions, &ChatActionBar::pinToggled, this, [this](const QString& id) { fireAndForget(togglePin(id)); });
    bar->addWidget(m_actions);

    QScrollBar* vbar = m_list->verticalScrollBar();
    connect(vbar, &QScrollBar::valueChanged, this, [this] { updateScrollToBottomVisibility(); });
    connect(vbar, &QScrollBar::rangeChanged, this, [this] { updateScrollToBottomVisibility(); });
    connect(vbar, &QScrollBar::sliderPressed, this, [this] { setUserScrolling(true); });
    connect(vbar, &QScrollBar::sliderReleased, this, [this] { setUserScrolling(false); });
    m_list->viewport()->installEventFilter(this);
    m_wheelIdle.setSingleShot(true);
    m_wheelIdle.setInterval(200);
    connect(&m_wheelIdle, &QTimer::timeout, this, [this] { setUserScrolling(false); });

    m_scrollAnim = new QVariantAnimation(this);
    m_scrollAnim->setDuration(300);
    m_scrollAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_list->verticalScrollBar()->setValue(v.toInt()); });
    connect(m_scrollAnim, &QVariantAnimation::finished, this, [this] {
        // The list may have grown while the animation ran: finish with a jump.
        afterNextFrame([this] {
            if (!m_open) return;
            QScrollBar* b = m_list->verticalScrollBar();
            if (b->maximum() - b->value() > 1) m_list->scrollToBottom();
        });
    });

    m_popTimer.setSingleShot(true);
    m_popTimer.setInterval(kBackArmMs);
    connect(&m_popTimer, &QTimer::timeout, this, [this] { resetPopAttempt(); });
    layoutLayers();
}

void ChatDetailPage::readScreenSettings() {
    const Json& record = m_state.chatRecord;
    m_showStatusBar = isOn(record, chat_switches::showStatusBar);
    m_showTopIcons = isOn(record, chat_switches::showTopIcons);
    m_chatDisplayRatio = recordReal(record, "chat_display_ratio", 50.0);
}

void ChatDetailPage::rebuild() {
    if (!m_open || m_rebuildQueued) return;
    // A send's request goes out before the page builds the rows of the person's message and the
    // reply's place: the person sees them a few milliseconds later, and the model starts sooner.
    if (m_state.preparingRequest) {
        m_rebuildHeld = true;
        return;
    }
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        applyState();
    });
}

int ChatDetailPage::greetingChooserHeight() const {
    const GreetingController& g = *m_greetings;
    if (!g.showAlternateGreetings() || g.alternateGreetings().isEmpty()) return 0;
    int lines = 0;
    for (const QString& greeting : g.alternateGreetings())
        lines += 1 + int(greeting.count(u'\n')) + int(greeting.count(QStringLiteral("|||")));
    return std::min(kGreetingMax, lines * kGreetingLine);
}

void ChatDetailPage::applyState() {
    if (!m_open) return;
    const Json& record = m_state.chatRecord;
    m_title->setText(jsonText(record, "title"));
    // A style sheet set again polishes the bar and everything on it anew, even when it is the same.
    const QString barSheet = m_showTopIcons ? QStringLiteral(
                                                  "#chatAppBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                                  "stop:0 rgba(0,0,0,255), stop:1 rgba(0,0,0,0)); }")
                                            : QStringLiteral("#chatAppBar { background: transparent; }");
    if (m_appBar->styleSheet() != barSheet) m_appBar->setStyleSheet(barSheet);
    applyActionBar();

    // Backgrounds: role videos, else the role's picture; the active event's picture over both.
    const Json role = record.contains("role") && record["role"].is_object() ? record["role"] : Json();
    const QString background = role.is_object() ? jsonText(role, "background") : QString();
    const double opacity = recordReal(record, "background_opacity", 1.0);
    const bool hasVideo = RoleVideoLayers::hasVideoBackground(role);
    const QString roleBackgroundKey = toQ(role.dump()) + QString::number(opacity);
    if (roleBackgroundKey != m_shownBackground) {
        m_shownBackground = roleBackgroundKey;
        m_videoLayers->setRole(role, background);
        if (!background.isEmpty() && !hasVideo) {
            m_roleBackground->setImagePath(background, opacity);
            m_roleBackground->show();
        } else {
            m_roleBackground->hide();
        }
    }
    const std::optional<Json> event = m_session->engine().events().getActiveEvent();
    const QString eventPicture = event && event->is_object() ? jsonText(*event, "backgroundImage") : QString();
    // With no picture or video behind them, the messages stand on the page's plain ground: the list
    // draws it itself, so a streamed reply repaints its bubble alone.
    m_list->setBackdrop(!hasVideo && background.isEmpty() && eventPicture.isEmpty() ? AppTheme::scheme().surface
                                                                                    : QColor());
    if (eventPicture != m_shownEventBackground) {
        m_shownEventBackground = eventPicture;
        if (!eventPicture.isEmpty()) {
            m_eventBackground->setImagePath(eventPicture, opacity);
            m_eventBackground->show();
        } else {
            m_eventBackground->hide();
        }
    }

    // The display ratio splits the column between the area that shows the picture behind the chat
    // (the role's background, its standing or talking video, the active event's picture) and the
    // messages. With no picture there is nothing to show above them: the messages take the whole
    // height, and the stored ratio applies again as soon as there is a picture.
    const bool pictureBehind = hasVideo || !background.isEmpty() || !eventPicture.isEmpty();
    const int ratio = pictureBehind ? int(std::clamp(m_chatDisplayRatio, 0.0, 100.0)) : 100;
    m_spacer->setVisible(ratio < 100);
    m_columnLayout->setStretch(0, ratio < 100 ? 100 - ratio : 0);
    m_columnLayout->setStretch(1, std::max(ratio, 1));

    applyListArgs();
    const bool statusShown = m_showStatusBar && !m_state.statusBarFields.isEmpty();
    if (statusShown) {
        TextMap fields;
        for (auto it = m_state.statusBarFields.cbegin(); it != m_state.statusBarFields.cend(); ++it)
            fields.set(it.key(), it.value());
        m_statusBar->setFields(fields, 0.8);
    }
    if (statusShown != m_statusBar->isVisible()) {
        m_statusBar->setVisible(statusShown);
        layoutLayers();
    }

    // Greeting chooser.
    m_chooser->setGreetings(m_greetings->alternateGreetings());
    const int target = greetingChooserHeight();
    if (target != m_chooserTarget) {
        m_chooserTarget = target;
        m_chooserHeightAnim->stop();
        m_chooserHeightAnim->setStartValue(m_chooserBox->height());
        m_chooserHeightAnim->setEndValue(target);
        m_chooserHeightAnim->start();
        m_chooserOpacityAnim->stop();
        m_chooserOpacityAnim->setStartValue(m_chooserFade->opacity());
        m_chooserOpacityAnim->setEndValue(target > 0 ? 1.0 : 0.0);
        m_chooserOpacityAnim->start();
    }

    const Json& messages = m_state.messages();
    ChatInputState input;
    input.isSending = m_state.isSending;
    input.isRequesting = m_state.isRequesting;
    const bool rolePlay = isOn(record, chat_switches::rolePlay);
    input.allowNewTopic = isOn(record, chat_switches::allowNewTopic, !rolePlay);
    input.rolePlayEnabled = rolePlay;
    input.hasNoMessages = messages.empty();
    input.messageCount = int(messages.size());
    input.isGeneratingSuggestions = m_state.isGeneratingSuggestions;
    input.showSuggestions = m_state.showSuggestions;
    input.suggestions = m_state.suggestedReplies;
    input.selectedImages = m_state.selectedImages;
    input.hasVisionModel = m_session->engine().driver().hasVisionModel();
    input.conciseInputMode = isOn(record, chat_switches::conciseInputMode);
    input.hasRegenerate = !messages.empty() && jsonText(messages.back(), "role") == QLatin1String("assistant");
    m_inputBox->setState(input);

    m_scrollButton->setVisible(m_showScrollToBottom);
    m_cover->setVisible(m_isInitialLoading);
    layoutLayers();
}

// The list's frame (record, switches, paging row) is compared on every redraw; its messages are
// handed over again only when the window changed shape. A message whose text changed, or a reply
// streaming in, reaches its own bubble directly (onMessageChanged, onStreamedText).
void ChatDetailPage::applyListArgs() {
    ChatMessageListArgs args;
    args.hasTopicHistories = m_hasChatHistories;
    args.chatRecord = ChatSession::recordAsDrawn(m_state.chatRecord);
    args.showRoleAvatar = isOn(m_state.chatRecord, chat_switches::showRoleAvatar);
    args.showMaskAvatar = isOn(m_state.chatRecord, chat_switches::showMaskAvatar);
    args.showRoleName = isOn(m_state.chatRecord, chat_switches::showRoleName);
    if (auto it = m_state.chatRecord.find("font_size"); it != m_state.chatRecord.end() && it->is_number())
        args.fontSize = it->get<double>();
    args.hasMore = m_hasMoreMessages;
    args.isLoadingMore = m_isLoadingMore;
    args.cloudSyncEnabled = m_state.stores && m_state.stores->preferences().getCloudChatSyncEnabled();
    args.livePages = m_wiring.livePages;

    const ChatMessageListArgs& old = m_list->args();
    const bool sameFrame = old.hasTopicHistories == args.hasTopicHistories && old.chatRecord == args.chatRecord &&
                           old.showRoleAvatar == args.showRoleAvatar && old.showMaskAvatar == args.showMaskAvatar &&
                           old.showRoleName == args.showRoleName && old.fontSize == args.fontSize &&
                           old.hasMore == args.hasMore && old.isLoadingMore == args.isLoadingMore &&
                           old.cloudSyncEnabled == args.cloudSyncEnabled && old.onLoadMore;
    if (sameFrame && !m_listDirty) return;
    // Pieces gathered for the next frame reach the shown list before it is compared.
    if (m_streamed) m_streamed->flush();
    m_listDirty = false;
    // A window loaded again as it was (the first load and the refresh after it) keeps its bubbles;
    // it is compared where it lies, as a copy of a reply megabytes long costs more than the check.
    const bool streaming = !m_state.streamingMessageId.isEmpty();
    if (sameFrame && !streaming && sameVisibleMessages(old.messages, m_state.messages())) return;
    args.messages = withoutContinueMessages(m_state.messages());
    // A reply that is streaming in shows what arrived so far, ahead of its stored copy.
    if (streaming) {
        for (size_t i = args.messages.size(); i-- > 0;) {
            if (jsonText(args.messages[i], "id") != m_state.streamingMessageId) continue;
            if (const auto text = m_session->streamingText(m_state.streamingMessageId))
                args.messages[i]["content"] = toStd(*text);
            break;
        }
    }
    // With a reply streaming in, the list is compared with the copy that carries its text so far.
    if (sameFrame && streaming && old.messages == args.messages) return;
    args.onEdit = [this](const Json& m) { fireAndForget(m_edits->editMessage(m)); };
    args.onDelete = [this](const Json& m) { fireAndForget(m_edits->deleteMessage(m)); };
    args.onSpeak = [this](const Json& m) {
        if (m_wiring.readAloud)
            m_wiring.readAloud(this, m);
        else
            logLine(QStringLiteral("ChatDetailPage - reading aloud is not available"));
    };
    args.onUndoOrBacktrack = [this](const QString& id) { fireAndForget(m_session->undoOrBacktrack(id)); };
    args.onContinue = [this] { fireAndForget(m_session->continueChat()); };
    args.onOpenChatManagement = [this] { openChatManagement(); };
    args.onLoadMore = [this] { fireAndForget(loadMoreMessages()); };
    m_list->setArgs(std::move(args));
}

void ChatDetailPage::layoutLayers() {
    const QRect all = rect();
    for (QWidget* layer : {static_cast<QWidget*>(m_videoLayers), static_cast<QWidget*>(m_roleBackground),
                           static_cast<QWidget*>(m_eventBackground), m_cover})
        if (layer) layer->setGeometry(all);
    // The messages start below the app bar: scrolled up, they fade out under its edge instead of
    // running behind the title and the actions.
    if (m_column) m_column->setGeometry(all.adjusted(0, kAppBarHeight, 0, 0));
    if (m_appBar) m_appBar->setGeometry(0, 0, width(), kAppBarHeight);
    if (m_actions) m_actions->fitStrip();
    if (m_scrollButton) {
        const int bottom = computeScrollButtonBottomOffset();
        m_scrollButton->move(width() - 8 - kJumpButton, height() - bottom - kJumpButton);
    }
    // Stacking, bottom to top.
    m_videoLayers->lower();
    m_roleBackground->raise();
    m_eventBackground->raise();
    m_column->raise();
    m_scrollButton->raise();
    m_appBar->raise();
    m_cover->raise();
    if (m_messageArea) {
        const QRect area = m_messageArea->rect();
        const int gap = m_statusBar->isVisible() ? kStatusBarGap : 0;
        const QRect listRect(0, 0, area.width(), std::max(0, area.height() - gap));
        if (m_list->geometry() != listRect) m_list->setGeometry(listRect);
        if (m_statusBar->isVisible()) {
            const QSize hint = m_statusBar->sizeHint();
            const int w = std::min(area.width(), hint.width());
            m_statusBar->setGeometry((area.width() - w) / 2, area.height() - hint.height(), w, hint.height());
            m_statusBar->raise();
        }
    }
}

void ChatDetailPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A window resize only lays the layers out again; services and the draft stay as they are.
    layoutLayers();
}

void ChatDetailPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}

void ChatDetailPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The page left the screen another way (a page opened over it, the window minimised, the page
    // closed from elsewhere): the guard ends, and its toast goes with it rather than saying "press
    // again" over a screen where ← does something else.
    m_popTimer.stop();
    if (std::exchange(m_popAttempted, false)) hideBackToast();
}

bool ChatDetailPage::eventFilter(QObject* watched, QEvent* event) {
    if (!m_list || !m_inputBox) return QWidget::eventFilter(watched, event);
    if (watched == m_messageArea && event->type() == QEvent::Resize) {
        layoutLayers();
    } else if (watched == m_inputBox && event->type() == QEvent::Resize) {
        updateInputContainerHeight();
    } else if (watched == m_list->viewport() && event->type() == QEvent::Wheel) {
        // A wheel turn is the desktop's drag: the user scrolls until the wheel rests.
        setUserScrolling(true);
        m_wheelIdle.start();
    } else if (watched == m_column && event->type() == QEvent::MouseButtonRelease) {
        handleBlankTap();
    } else if (m_inputBox && watched == m_inputBox->field() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            fireAndForget(handleBack());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatDetailPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Back)) {
        fireAndForget(handleBack());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatDetailPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        fireAndForget(handleBack());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

int ChatDetailPage::computeScrollButtonBottomOffset() const {
    // A desktop window has no keyboard inset.
    if (m_inputContainerHeight) return *m_inputContainerHeight + 56;
    return 120;
}

void ChatDetailPage::updateInputContainerHeight() {
    if (!m_open || !m_inputBox) return;
    const int h = m_inputBox->height();
    if (h <= 0 || m_inputContainerHeight == h) return;
    m_inputContainerHeight = h;
    layoutLayers();
}

void ChatDetailPage::rebuildPinnedLivePageRow() {
    while (QLayoutItem* item = m_pinnedRowLayout->takeAt(0)) {
        // The old buttons leave at once: a deferred delete alone would keep them findable (and
        // clickable) among the row's children until the event loop runs again.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    QList<QPair<QString, QString>> pinned;  // slug, icon
    for (const Json& config : ChatEnvironment::pinnedRowConfigs(m_pinnedLivePageSlugs, m_livePageConfigs))
        pinned.append({jsonText(config, "slug"), jsonText(config, "icon").trimmed()});
    for (qsizetype i = 0; i < pinned.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("•"), m_pinnedRow);
            dot->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
            m_pinnedRowLayout->addWidget(dot);
        }
        auto* button = new QToolButton(m_pinnedRow);
        button->setObjectName(QStringLiteral("pinnedLivePage"));
        // A page without an icon of its own gets the page icon, so pinning it always shows.
        if (pinned[i].second.isEmpty()) {
            button->setIcon(paintedIcon(PaintedIcon::article, Qt::white));
            button->setIconSize(QSize(20, 20));
        } else {
            button->setText(pinned[i].second);
        }
        button->setToolTip(pinned[i].first);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QToolButton { font-size: 18px; border: none; background: transparent; }"));
        connect(button, &QToolButton::clicked, this, [this, slug = pinned[i].first] { openSavedLivePage(slug); });
        m_pinnedRowLayout->addWidget(button);
    }
    m_pinnedRowLayout->addStretch(1);
    m_pinnedRow->setVisible(!pinned.isEmpty());
}

// ---- input ----

void ChatDetailPage::onTextChanged(const QString& text) {
    if (!m_open) return;
    if (!text.isEmpty()) m_session->hideSuggestions();
    // Every keystroke keeps the draft: an empty input removes it.
    try {
        AppStores& stores = *m_state.stores;
        if (!text.isEmpty())
            stores.preferences().saveDraftMessage(m_chatId, text);
        else
            stores.preferences().deleteDraftMessage(m_chatId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - keeping the draft failed: ") + QString::fromUtf8(e.what()));
    }
    rebuild();
}

void ChatDetailPage::handleBlankTap() {
    if (m_inputBox && m_inputBox->field()->hasFocus()) unfocusInput();
}

QCoro::Task<void> ChatDetailPage::selectImages() {
    QPointer<ChatDetailPage> self(this);
    FilePicker* picker = pluginRegistry().get<FilePicker>();
    if (!picker) {
        logLine(QStringLiteral("ChatDetailPage - no file picker to choose pictures"));
        co_return;
    }
    QStringList picked;
    try {
        FilePicker::PickOptions options;
        options.title = pickText("选择图片", "Select images");
        options.type = FilePicker::FileType::Image;
        options.allowMultiple = true;
        auto picking = picker->pickFiles(options);
        picked = co_await std::move(picking);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - picking pictures failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || !m_open || picked.isEmpty()) co_return;
    m_session->pickImages(picked);
}

void ChatDetailPage::removeImage(int index) { m_session->removePickedImage(index); }

void ChatDetailPage::selectSuggestedReply(const QString& text, bool requestFocus) {
    setInputText(text);
    m_session->hideSuggestions();
    if (requestFocus) focusInput();
    rebuild();
}

// ---- back guard ----

void ChatDetailPage::setPopAttempt() {
    if (m_open) m_popAttempted = true;
    m_popTimer.start();
}

void ChatDetailPage::resetPopAttempt() {
    if (!m_open) return;
    m_popAttempted = false;
    hideBackToast();
}

void ChatDetailPage::hideBackToast() {
    if (ToastUtils::rememberedText() == backToastText()) ToastUtils::hideCurrentSnackBar();
}

QString ChatDetailPage::backToastText() { return pickText("再按一次退出聊天", "Press again to exit chat"); }

QCoro::Task<void> ChatDetailPage::handleBack() {
    if (!m_open) co_return;
    if (m_state.isRequesting) {
        ToastUtils::showWarning(pickText("正在处理请求，请等待完成后再退出",
                                         "Processing request, please wait for completion before exiting"));
        co_return;
    }
    if (!m_popAttempted) {
        setPopAttempt();
        // On screen for as long as the second press leaves: a person who missed it would not know
        // why ← did nothing.
        ToastUtils::showInfo(backToastText(), kBackArmMs);
        co_return;
    }
    // Leaving: the draft is kept from the input as it is now.
    const QString text = inputText();
    if (!text.isEmpty()) {
        try {
            m_state.stores->preferences().saveDraftMessage(m_chatId, text);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ChatDetailPage - keeping the draft failed: ") + QString::fromUtf8(e.what()));
        }
    }
    m_popTimer.stop();
    hideBackToast();
    QPointer<ChatDetailPage> self(this);
    emit left();
    if (!self) co_return;
    if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
}

}  // namespace vorel
