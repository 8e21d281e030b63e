/*
 * Lays out the entry area of a chat: a strip of picked pictures, a row with the text field and its
 * buttons, and a folding list of suggested replies. The owner pushes a ChatInputState in through
 * setState(), and what the user does goes out through the ChatInputActions callbacks. Which
 * buttons show and work follows from the last state together with the text in the field, so
 * rebuild() runs after a new state as well as after an edit. The quick button's action is one
 * process-wide record shared by the boxes and read from the preferences on first need. The event
 * filter paints the row's frame and catches the send shortcut.
 */
#include "chat/ui/views/chat_input_box.h"

#include "chat/ui/views/processing_border_overlay.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/picture_bytes.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/hold_action.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "storage/stores/preference_value_store.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace vorel {

namespace {
// The preference under which the quick button's action id is kept; with another key, choices
// already saved would no longer be found.
const QString kQuickKey = QStringLiteral("concise_left_action_id");
// Marks a press of the Cancel button in newTopicWithTitle(): nullopt is already taken there by a
// title left empty, which still starts a topic.
const QString kCancel = QStringLiteral("__CANCEL__");

// The action now on the quick button, held outside the box so that a newly built box shows the
// same one. The id decides what a click runs; the position only tells cycling where to go on from.
struct QuickState {
    QString id = QStringLiteral("more");
    // Index into the list availableQuickActions() gave when the action was last set. That list
    // grows and shrinks with the state, so the index must be wrapped before it is used again.
    int position = 0;
    // Set at the first look into the preferences, even when nothing is stored, so later rebuilds
    // do not read them again.
    bool read = false;
};
// A function-local static: built on first use and shared by the boxes of the process. Another box
// shows a changed action only at its own next rebuild().
QuickState& quick() {
    static QuickState s;
    return s;
}

// Unknown ids fall through to the "more" icon, just as labelForId() falls back to its label and
// pressQuickAction() to its menu.
PaintedIcon iconFor(const QString& id) {
    if (id == QStringLiteral("image")) return PaintedIcon::image;
    if (id == QStringLiteral("new_topic")) return PaintedIcon::plus;
    if (id == QStringLiteral("regenerate")) return PaintedIcon::refresh;
    if (id == QStringLiteral("suggestions")) return PaintedIcon::sparkle;
    return PaintedIcon::more;
}

// Makes the 80 by 80 rounded picture shown for one picked image, which may be a data URL, a file
// URL, a plain path or a web address. Web addresses are not loaded here; they leave the image null
// and get a placeholder, as a failed decode does.
QPixmap thumbnail(const QString& source) {
    QImage img;
    if (source.startsWith(QStringLiteral("data:image/"))) {
        const qsizetype comma = source.indexOf(u',');
        // The payload of a data URL starts after its first comma. Without a comma, or with
        // malformed base64, the image stays null and the broken-picture mark is drawn.
        if (comma > 0)
            if (auto bytes = QByteArray::fromBase64Encoding(source.mid(comma + 1).toLatin1()))
                img = PictureBytes::decode(*bytes);
    } else if (!source.startsWith(QStringLiteral("http"))) {
        PictureBytes::Decoding thumb;
        thumb.coverSide = 80;
        img = PictureBytes::decodeFile(
            source.startsWith(QStringLiteral("file://")) ? QUrl(source).toLocalFile() : source, thumb);
    }
    QPixmap out(80, 80);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 80, 80), 8, 8);
    // Must be set before anything is drawn, since the clip is what rounds the corners of the
    // picture and of the grey placeholder alike.
    p.setClipPath(clip);
    if (img.isNull()) {
        // Web pictures and failures: a grey square with a white mark.
        p.fillRect(out.rect(), QColor(0x9E, 0x9E, 0x9E));
        // The prefix "http" also covers https, so a web picture gets the download mark and any
        // other source that gave no image gets the broken one.
        const PaintedIcon mark =
            source.startsWith(QStringLiteral("http")) ? PaintedIcon::fileDownload : PaintedIcon::brokenImage;
        // The 32 px mark is centred in the 80 px square: (80 - 32) / 2 = 24.
        p.drawPixmap(QPointF(24, 24), paintedIconPixmap(mark, 32, Qt::white));
    } else {
        // Expanding fills the square and lets the longer side overflow, which the negative offset
        // below then centres. A 400 by 200 picture becomes 160 by 80 and is drawn at x = (80 -
        // 160) / 2 = -40, so its middle shows.
        const QImage cover = img.scaled(80, 80, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPointF((80 - cover.width()) / 2.0, (80 - cover.height()) / 2.0), cover);
    }
    return out;
}
}  // namespace

// Builds the widgets once; later changes only show, hide, enable or refill them. Each callback in
// the actions may be empty, which is why it is tested before every call.
ChatInputBox::ChatInputBox(ChatInputActions actions, PreferenceValueStore* preferences, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_preferences(preferences) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 8, 8, 36);
    m_column->setSpacing(8);

    m_images = new QWidget(this);
    m_images->setFixedHeight(88);
    m_images->hide();  // shown while pictures are picked
    m_imagesRow = new QHBoxLayout(m_images);
    m_imagesRow->setContentsMargins(0, 0, 0, 0);
    m_imagesRow->setSpacing(8);
    m_column->addWidget(m_images);

    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("chatInputRow"));
    // The row is a plain QWidget without a class of its own, so its frame is painted, and its
    // overlay resized, from this box's eventFilter().
    m_row->installEventFilter(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    m_newTopic = makeButton(QStringLiteral("newTopicButton"), PaintedIcon::plus, pickText("新话题", "New topic"));
    m_regenerate = makeButton(QStringLiteral("regenerateButton"), PaintedIcon::refresh, pickText("重写", "Regenerate"));
    m_image = makeButton(QStringLiteral("imageButton"), PaintedIcon::image, pickText("选择图片", "Select image"));
    m_quick = makeButton(QStringLiteral("quickActionButton"), PaintedIcon::more, QString());
    m_field = new QTextEdit(m_row);
    m_field->setObjectName(QStringLiteral("chatInputField"));
    m_field->setAcceptRichText(false);
    m_field->setPlaceholderText(pickText("输入消息...", "Type a message..."));
    m_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The field is as tall as its text, from one line up to 150 px (then it scrolls): a tall empty
    // field would push the conversation up and leave a gap above the input.
    auto fitField = [this] {
        // The document's height is fractional. Rounding down would leave the field a fraction too
        // short for its text and bring up the scroll bar.
        const int text = int(std::ceil(m_field->document()->size().height()));
        const int frame =
            m_field->frameWidth() * 2 + m_field->contentsMargins().top() + m_field->contentsMargins().bottom();
        // A text of 20 px with 2 px of frame gives 22 and is held at 40, the least height of the
        // buttons beside it; a text of 300 px is held at 150.
        m_field->setFixedHeight(std::clamp(text + frame, 40, 150));
    };
    // The layout reports a new size when lines are added or removed and also when a changed width
    // wraps the text anew, which textChanged alone would miss.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fitField);
    fitField();
    m_field->installEventFilter(this);
    m_send = makeButton(QStringLiteral("sendButton"), PaintedIcon::send, pickText("发送", "Send"));
    m_suggest = makeButton(QStringLiteral("suggestButton"), PaintedIcon::sparkle,
                           pickText("获取建议回复", "Get Reply Suggestions"));
    // Aligned to the bottom, the buttons stay beside the last line while the field grows upward,
    // instead of being centred against it.
    for (QWidget* w : {static_cast<QWidget*>(m_newTopic), static_cast<QWidget*>(m_regenerate),
                       static_cast<QWidget*>(m_image), static_cast<QWidget*>(m_quick)})
        row->addWidget(w, 0, Qt::AlignBottom);
    row->addWidget(m_field, 1);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    row->addWidget(m_suggest, 0, Qt::AlignBottom);
    m_column->addWidget(m_row);

    m_suggestionsBox = new QWidget(this);
    auto* sugOuter = new QVBoxLayout(m_suggestionsBox);
    sugOuter->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_suggestionsBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    m_suggestionsList = new QVBoxLayout(listHost);
    m_suggestionsList->setContentsMargins(0, 0, 0, 0);
    m_suggestionsList->setSpacing(8);
    scroll->setWidget(listHost);
    sugOuter->addWidget(scroll);
    // A maximum height of 0 is the closed state. The animation moves this one property between 0
    // and 120, and the column's layout follows it.
    m_suggestionsBox->setMaximumHeight(0);
    m_column->addWidget(m_suggestionsBox);
    // The list is hidden while the box is closed: the busy marks of suggestions still coming would
    // otherwise spin, unseen, a few times a second for as long as the page is open.
    m_suggestionsScroll = scroll;
    scroll->hide();
    m_suggestionsAnim = new QPropertyAnimation(m_suggestionsBox, "maximumHeight", this);
    m_suggestionsAnim->setDuration(300);
    m_suggestionsAnim->setEasingCurve(QEasingCurve::InOutCubic);
    // The scroll area is hidden only once the closing animation has run out, so the list stays
    // visible while it folds. The state is asked again here because the same signal also ends an
    // opening.
    connect(m_suggestionsAnim, &QPropertyAnimation::finished, this, [this] {
        if (!m_state.showSuggestions) m_suggestionsScroll->hide();
    });

    // The quick button runs its action on a click; holding it, or its menu entry, switches the action.
    m_quickSwitch = new HoldAction(m_quick, QString());
    connect(m_quickSwitch, &HoldAction::triggered, this, [this] { cycleQuickAction(); });
    connect(m_quick, &QToolButton::clicked, this, [this] { pressQuickAction(); });

    // The owner hears of the text first, then the buttons are worked out again, since the first
    // character typed can replace the suggestion button with the send button.
    connect(m_field, &QTextEdit::textChanged, this, [this] {
        if (m_actions.onChanged) m_actions.onChanged(m_field->toPlainText());
        rebuild();
    });
    connect(m_newTopic, &QToolButton::clicked, this, [this] {
        if (m_actions.onNewTopic) m_actions.onNewTopic(std::nullopt);
    });
    connect(m_regenerate, &QToolButton::clicked, this, [this] {
        if (m_actions.onRegenerate) m_actions.onRegenerate();
    });
    connect(m_image, &QToolButton::clicked, this, [this] {
        if (m_actions.onPickImages) m_actions.onPickImages();
    });
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (m_actions.onSend) m_actions.onSend();
    });
    connect(m_suggest, &QToolButton::clicked, this, [this] {
        if (m_actions.onGenerateSuggestions) m_actions.onGenerateSuggestions();
    });
    // Has to come last: it touches every button, the quick switch and the field, all of which must
    // exist by then.
    rebuild();
}

QToolButton* ChatInputBox::makeButton(const QString& name, PaintedIcon icon, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setIcon(paintedIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tip);
    b->setMinimumSize(40, 40);
    return b;
}

bool ChatInputBox::canStartNewTopic(const ChatInputState& s) {
    return s.allowNewTopic && !s.isSending && !s.hasNoMessages && s.messageCount > 0;
}
bool ChatInputBox::canRegenerate(const ChatInputState& s) {
    return s.messageCount >= 2 && s.hasRegenerate && !s.isSending && !s.isRequesting;
}
// Suggestions are for an untouched input: any text, even a single space, or any picked picture
// rules them out.
bool ChatInputBox::canSuggest(const ChatInputState& s, const QString& text) {
    return !s.isSending && !s.isGeneratingSuggestions && s.rolePlayEnabled && text.isEmpty() &&
           s.selectedImages.isEmpty() && !s.hasNoMessages;
}
// A picture alone is enough to send, but white space alone is not. Since showsSendButton() tests
// the untrimmed text, a field holding only spaces shows the send button disabled.
bool ChatInputBox::canSend(const ChatInputState& s, const QString& text) {
    return !s.isSending && !s.isRequesting && (!text.trimmed().isEmpty() || !s.selectedImages.isEmpty());
}
bool ChatInputBox::showsSendButton(const ChatInputState& s, const QString& text) {
    return s.conciseInputMode || !s.rolePlayEnabled || !text.isEmpty() || !s.selectedImages.isEmpty() ||
           s.hasNoMessages;
}

// The order of this list is the order in which holding the quick button steps through the actions.
// With a vision model and nothing else possible it is "more", "image".
QStringList ChatInputBox::availableQuickActions(const ChatInputState& s, const QString& text) {
    // "more" is always in the list and always first, so the list is never empty, which the modulo
    // in cycleQuickAction() relies on, and position 0 always means "more".
    QStringList ids{QStringLiteral("more")};
    if (s.hasVisionModel && !s.isSending) ids << QStringLiteral("image");
    if (canStartNewTopic(s)) ids << QStringLiteral("new_topic");
    if (canRegenerate(s)) ids << QStringLiteral("regenerate");
    if (canSuggest(s, text)) ids << QStringLiteral("suggestions");
    return ids;
}

QString ChatInputBox::labelForId(const QString& id) {
    if (id == QStringLiteral("image")) return pickText("选择图片", "Select image");
    if (id == QStringLiteral("new_topic")) return pickText("新话题", "New topic");
    if (id == QStringLiteral("regenerate")) return pickText("重写", "Regenerate");
    if (id == QStringLiteral("suggestions")) return pickText("获取建议回复", "Get Reply Suggestions");
    return pickText("更多选项", "More options");
}

QString ChatInputBox::currentQuickAction() { return quick().id; }
void ChatInputBox::resetQuickActionState() { quick() = QuickState{}; }

void ChatInputBox::setState(const ChatInputState& state) {
    // The comparisons need the old state, so they come before the assignment; the two partial
    // rebuilds read the new one, so they come after it. Skipping them when nothing changed saves
    // decoding the thumbnails again and restarting the animation.
    const bool suggestionsChanged =
        state.suggestions != m_state.suggestions || state.showSuggestions != m_state.showSuggestions;
    const bool imagesChanged = state.selectedImages != m_state.selectedImages;
    m_state = state;
    if (imagesChanged) rebuildImages();
    if (suggestionsChanged) rebuildSuggestions();
    rebuild();
}

// Takes over the saved action if it is available in the present state and with the present text;
// otherwise "more" replaces it, in the store as well.
void ChatInputBox::readStoredQuickAction() {
    QuickState& q = quick();
    if (q.read) return;
    q.read = true;
    const auto stored = m_preferences ? m_preferences->getString(kQuickKey) : std::nullopt;
    if (!stored) return;
    const QStringList available = availableQuickActions(m_state, m_field->toPlainText());
    const int at = int(available.indexOf(*stored));
    if (at >= 0) {
        q.id = *stored;
        q.position = at;
    } else {
        q.id = QStringLiteral("more");
        q.position = 0;
        // The store cannot be null here: a stored value was found, and that comes only from a
        // store that exists.
        m_preferences->setString(kQuickKey, q.id);
    }
}

// Derives the buttons' visibility and state from m_state and the field's text. It keeps no memory
// of earlier runs except the overlay, so it may be called as often as needed.
void ChatInputBox::rebuild() {
    const ChatInputState& s = m_state;
    const QString text = m_field->toPlainText();
    const bool concise = s.conciseInputMode;
    // Must run before the quick button's icon and tooltip are set below, or the first rebuild
    // would show the default action rather than the saved one.
    if (concise) readStoredQuickAction();

    m_newTopic->setVisible(!concise && s.allowNewTopic);
    m_newTopic->setEnabled(!s.isSending && !s.hasNoMessages);
    m_regenerate->setVisible(!concise && (s.messageCount > 0 || !s.allowNewTopic));
    m_regenerate->setEnabled(canRegenerate(s));
    m_image->setVisible(!concise && s.hasVisionModel);
    m_image->setEnabled(!s.isSending);
    m_quick->setVisible(concise);
    m_quick->setIcon(paintedIcon(iconFor(quick().id)));
    m_quick->setToolTip(labelForId(quick().id));
    m_quickSwitch->setLabel(pickText("切换快捷按钮", "Switch the quick button"));
    m_quick->setEnabled(!s.isSending);

    const bool send = showsSendButton(s, text);
    m_send->setVisible(send);
    m_send->setEnabled(canSend(s, text));
    m_suggest->setVisible(!send);
    // Two conditions of canSuggest() suffice: this button is visible only when showsSendButton()
    // is false, and that already means role play is on, there are messages, and neither text nor
    // pictures are present.
    m_suggest->setEnabled(!s.isSending && !s.isGeneratingSuggestions);

    // The overlay exists exactly as long as a request runs. The null test keeps repeated rebuilds
    // during one request from stacking up further overlays.
    if (s.isRequesting && !m_overlay) {
        m_overlay = new ProcessingBorderOverlay(8, m_row);
        m_overlay->setGeometry(m_row->rect());
        m_overlay->show();
        m_overlay->raise();
    } else if (!s.isRequesting && m_overlay) {
        m_overlay->deleteLater();
        // Cleared at once, although the widget itself goes later, so that a resize in between
        // leaves it alone and the next request makes a new one.
        m_overlay = nullptr;
    }
    // The frame looks different while a request runs, and it is drawn only when the row gets a
    // paint event.
    m_row->update();
}

void ChatInputBox::rebuildImages() {
    clearLayout(m_imagesRow);
    for (int i = 0; i < m_state.selectedImages.size(); ++i) {
        auto* cell = new QLabel(m_images);
        // The cell is 8 px larger than the 80 px thumbnail, which sits at its lower left. That
        // leaves a margin at the top and right for the remove button to stick out over the
        // picture's corner.
        cell->setFixedSize(88, 88);
        cell->setPixmap(thumbnail(m_state.selectedImages[i]));
        cell->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        auto* remove = new QToolButton(cell);
        remove->setObjectName(QStringLiteral("removeImageButton"));
        remove->setIcon(paintedIcon(PaintedIcon::close, Qt::white));
        remove->setIconSize(QSize(14, 14));
        remove->setFixedSize(20, 20);
        remove->setStyleSheet(
            QStringLiteral("QToolButton { background: #E53935; color: white; border-radius: 10px; padding: 0; }"));
        // 68 + 20 = 88 puts the button flush with the cell's upper right corner.
        remove->move(68, 0);
        // The index stays right because the whole strip is rebuilt whenever the list of pictures
        // changes.
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (m_actions.onRemoveImage) m_actions.onRemoveImage(i);
        });
        m_imagesRow->addWidget(cell);
    }
    m_imagesRow->addStretch(1);
    m_images->setVisible(!m_state.selectedImages.isEmpty());
}

void ChatInputBox::rebuildSuggestions() {
    clearLayout(m_suggestionsList);
    for (const QString& suggestion : m_state.suggestions) {
        // An empty suggestion stands for one still being generated and gets a spinner in its
        // place.
        if (suggestion.isEmpty()) {
            auto* holder = new QWidget;
            auto* lay = new QHBoxLayout(holder);
            lay->addWidget(new BusySpinner(16, 2, Qt::white, holder), 0, Qt::AlignCenter);
            m_suggestionsList->addWidget(holder);
            continue;
        }
        auto* item = new QPushButton(suggestion);
        item->setObjectName(QStringLiteral("suggestionItem"));
        item->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgba(0,0,0,153); color: white; font-size: 16px; text-align: left; "
            "border: 1px solid rgba(255,255,255,51); border-radius: 8px; padding: 8px; }"));
        // The text is captured by value, as the list in m_state may be replaced while the button
        // lives. The selection is reported before the send, so the owner has the text when asked
        // to send it.
        connect(item, &QPushButton::clicked, this, [this, suggestion] {
            if (m_actions.onSuggestionSelected) m_actions.onSuggestionSelected(suggestion, false);
            if (m_actions.onSend) m_actions.onSend();
        });
        // Holding a suggestion, or its menu entry, puts the text up for editing instead of sending.
        auto* edit = new HoldAction(item, pickText("编辑后发送", "Edit before sending"));
        connect(edit, &HoldAction::triggered, this, [this, suggestion] {
            if (m_actions.onSuggestionSelected) m_actions.onSuggestionSelected(suggestion, true);
        });
        m_suggestionsList->addWidget(item);
    }
    m_suggestionsList->addStretch(1);
    // Stopping first and starting from the present height lets a change of mind run on smoothly:
    // closed again at 60 px, the box goes from 60 to 0 without jumping to 120.
    m_suggestionsAnim->stop();
    // Shown before the animation starts, since an opening box would otherwise unfold with nothing
    // in it.
    if (m_state.showSuggestions) m_suggestionsScroll->show();
    m_suggestionsAnim->setStartValue(m_suggestionsBox->maximumHeight());
    m_suggestionsAnim->setEndValue(m_state.showSuggestions ? 120 : 0);
    m_suggestionsAnim->start();
}

void ChatInputBox::cycleQuickAction() {
    if (m_state.isSending) return;
    QuickState& q = quick();
    const QStringList available = availableQuickActions(m_state, m_field->toPlainText());
    // The modulo wraps at the end and also copes with a list that has shrunk. With three actions,
    // position 2 goes to 0; from position 4 with only four left, (4 + 1) % 4 gives 1.
    q.position = (q.position + 1) % int(available.size());
    q.id = available[q.position];
    if (m_preferences) m_preferences->setString(kQuickKey, q.id);
    ToastUtils::showInfo(pickText("        快捷按钮已切换为 ", "        Quick button switched to ") + labelForId(q.id));
    rebuild();
}

// Runs the action by its id, not its position, because the position belongs to a list that may
// have changed since.
void ChatInputBox::pressQuickAction() {
    if (m_state.isSending) return;
    const QString id = quick().id;
    if (id == QStringLiteral("image")) {
        if (m_actions.onPickImages) m_actions.onPickImages();
    } else if (id == QStringLiteral("new_topic")) {
        auto task = newTopicWithTitle();
        fireAndForget(std::move(task));
    } else if (id == QStringLiteral("regenerate")) {
        if (m_actions.onRegenerate) m_actions.onRegenerate();
    } else if (id == QStringLiteral("suggestions")) {
        if (m_actions.onGenerateSuggestions) m_actions.onGenerateSuggestions();
    } else {
        openMoreOptions();
    }
}

// Builds the menu afresh each time, so its entries reflect the state and text at the moment of
// opening. Picture and new topic entries are left out when they do not apply; regenerate and
// suggestions are always listed, greyed out when impossible.
void ChatInputBox::openMoreOptions() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("moreOptionsSheet"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString text = m_field->toPlainText();
    auto add = [&](PaintedIcon icon, const QString& label, bool enabled, std::function<void()> act) {
        QAction* a = menu->addAction(paintedIcon(icon), label);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, std::move(act));
    };
    if (m_state.hasVisionModel)
        add(iconFor(QStringLiteral("image")), labelForId(QStringLiteral("image")), !m_state.isSending, [this] {
            if (m_actions.onPickImages) m_actions.onPickImages();
        });
    if (m_state.allowNewTopic && m_state.messageCount > 0)
        add(iconFor(QStringLiteral("new_topic")), labelForId(QStringLiteral("new_topic")), canStartNewTopic(m_state),
            [this] {
                if (m_actions.onNewTopic) m_actions.onNewTopic(std::nullopt);
            });
    add(iconFor(QStringLiteral("regenerate")), labelForId(QStringLiteral("regenerate")), canRegenerate(m_state),
        [this] {
            if (m_actions.onRegenerate) m_actions.onRegenerate();
        });
    add(iconFor(QStringLiteral("suggestions")), labelForId(QStringLiteral("suggestions")), canSuggest(m_state, text),
        [this] {
            if (m_actions.onGenerateSuggestions) m_actions.onGenerateSuggestions();
        });
    popupInsideWindow(menu, m_quick->mapToGlobal(QPoint(0, 0)), m_quick);
}

// Asks for a title and then starts the topic. The outcome is handled in the dialog's finished
// signal and not after the co_await, so it works the same with a navigator and with the plain
// open() below.
QCoro::Task<void> ChatInputBox::newTopicWithTitle() {
    QPointer<ChatInputBox> self(this);
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("newTopicTitleDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pickText("新话题标题", "New topic"));
    auto* lay = new QVBoxLayout(dialog);
    lay->addWidget(new QLabel(pickText("新话题标题", "New topic"), dialog));
    auto* edit = new QLineEdit(dialog);
    edit->setPlaceholderText(pickText("请输入标题（可留空）", "Please enter a topic title (it may be empty)"));
    lay->addWidget(edit);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* go = buttons->addButton(pickText("继续", "Continue"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    go->setObjectName(QStringLiteral("continueButton"));
    // Shared between the button handlers and the finished handler, which can outlive this
    // coroutine's frame when the dialog is opened without waiting.
    auto result = std::make_shared<std::optional<QString>>();
    connect(cancel, &QPushButton::clicked, dialog, [dialog, result] {
        *result = kCancel;
        dialog->reject();
    });
    // The result must be written before accept(), which emits finished and so has it read. " Trip
    // " becomes "Trip", while a title of spaces only becomes nullopt, a topic without a title.
    connect(go, &QPushButton::clicked, dialog, [dialog, edit, result] {
        const QString t = edit->text().trimmed();
        *result = t.isEmpty() ? std::optional<QString>() : std::optional<QString>(t);
        dialog->accept();
    });
    lay->addWidget(buttons);
    edit->setFocus();
    connect(dialog, &QDialog::finished, this, [self, result](int) {
        if (!self || (*result && **result == kCancel)) return;
        if (self->m_actions.onNewTopic) self->m_actions.onNewTopic(*result);
    });
    if (AppNavigator* nav = AppNavigator::of(this)) {
        auto shown = nav->showDialog(dialog);
        co_await std::move(shown);
    } else {
        dialog->open();
    }
}

// Return on the main keys or Enter on the keypad, together with Ctrl or Meta. Without a modifier
// the key stays with the field and starts a new line.
bool ChatInputBox::isSendShortcut(const QKeyEvent* key) {
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

void ChatInputBox::paintRowFrame(QPainter& p) {
    // While a request runs, its outline over the row repaints small parts of the row many times a
    // second, and stroking the frame's whole outline for each part cost more than the part. Each
    // shape of the frame is drawn once per size into a picture of its own; a picture of one shape
    // composes over what lies beneath exactly as drawing the shape there does.
    const QSize size = m_row->size();
    // Part of the cache test because a move to a screen with another scale keeps the logical size
    // but would leave the pictures blurred or too fine.
    const qreal ratio = m_row->devicePixelRatioF();
    if (m_frameLayers.empty() || size != m_frameSize || ratio != m_frameRatio ||
        m_state.isRequesting != m_frameRequesting) {
        m_frameSize = size;
        m_frameRatio = ratio;
        m_frameRequesting = m_state.isRequesting;
        m_frameLayers.clear();
        // Drawn in by 1 px so that the 2 px outline, which lies half outside its path, ends
        // exactly at the row's edge instead of being cut off.
        const QRectF box = QRectF(QRect(QPoint(), size)).adjusted(1, 1, -1, -1);
        const auto layer = [&](const QPen& pen, const QBrush& brush) {
            // Sized in device pixels but painted in logical ones: a row of 400 by 48 at a ratio of
            // 1.5 gets a picture of 600 by 72.
            QPixmap picture(size * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter shape(&picture);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.setPen(pen);
            shape.setBrush(brush);
            shape.drawRoundedRect(box, 8, 8);
            m_frameLayers.push_back(std::move(picture));
        };
        if (m_state.isRequesting) {
            for (auto [alpha, spread] : {std::pair{0.06, 6.0}, std::pair{0.12, 3.0}}) {
                QColor glow = Qt::white;
                glow.setAlphaF(float(alpha));
                layer(QPen(glow, spread), Qt::NoBrush);
            }
        }
        // The order of the layers is the order of painting: the glow lies under the dark fill and
        // the thin outline on top. A running request thus has four layers, an idle row just this
        // one.
        layer(Qt::NoPen, QColor(0, 0, 0, 77));
        if (m_state.isRequesting) layer(QPen(QColor(255, 255, 255, 64), 2), Qt::NoBrush);
    }
    for (const QPixmap& picture : m_frameLayers) p.drawPixmap(0, 0, picture);
}

bool ChatInputBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        // Swallowed only when sending is possible, so the field does not also act on the key;
        // otherwise the key goes on to the field.
        if (isSendShortcut(static_cast<QKeyEvent*>(event)) && canSend(m_state, m_field->toPlainText())) {
            if (m_actions.onSend) m_actions.onSend();
            return true;
        }
        return false;
    }
    if (watched == m_row) {
        if (event->type() == QEvent::Resize && m_overlay) m_overlay->setGeometry(m_row->rect());
        if (event->type() == QEvent::Paint) {
            // A painter on the row is allowed here because its paint event is being delivered. It
            // ends with this block, before the row handles the event itself, and the children are
            // painted afterwards on top of the frame.
            QPainter p(m_row);
            paintRowFrame(p);
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Fades from clear at the top to nearly opaque black at the bottom (230 of 255, about 115 halfway
// down), so that what lies behind the box shows through its upper part.
void ChatInputBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(1, QColor(0, 0, 0, 230));
    p.fillRect(rect(), g);
}

}  // namespace vorel
