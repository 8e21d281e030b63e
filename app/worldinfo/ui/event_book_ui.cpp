/*
 * Builds the small widgets, texts and dialogs that event-book screens share, plus a search bar
 * that slides open and shut. The builders work on the JSON records or texts passed in and hand
 * back widgets parented to the caller's widget, so Qt's parent ownership frees them. Object names
 * set along the way let style sheets and lookups find the parts. The confirmation and file-picking
 * helpers are coroutines: they suspend while the user decides and then return a plain answer. The
 * search bar only emits signals for typing and for its close button; its owner applies the query
 * and calls setOpen.
 */
#include "worldinfo/ui/event_book_ui.h"

#include "browser/ui/url_image_preview.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/plain_text.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"
#include "prompt/event_checker.h"
#include "worldinfo/event_book_event.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {
constexpr int kIconSize = 18;
constexpr int kAnimationMs = 200;
}  // namespace

QWidget* EventBookUi::iconLine(PaintedIcon icon, const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    auto* picture = new QLabel(line);
    // The pixmap gets the widget's pixel ratio while the label's fixed size stays in logical
    // pixels, so the icon takes 18 by 18 on a scaled screen too.
    picture->setPixmap(paintedIconPixmap(icon, kIconSize, {}, line->devicePixelRatioF()));
    picture->setFixedSize(kIconSize, kIconSize);
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* label = new ElidedLabel(text, 0, line);
    label->setObjectName(QStringLiteral("iconLineText"));
    row->addWidget(label, 1);
    return line;
}

// Both condition texts come from EventChecker, which is given the whole event list along with the
// event. The background preview is added only when the event has a non-empty "backgroundImage".
QWidget* EventBookUi::eventDetails(const Json& event, const Json& events, QWidget* parent) {
    auto* details = new QWidget(parent);
    details->setObjectName(QStringLiteral("eventDetails"));
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    const struct {
        PaintedIcon icon;
        QString text;
        const char* name;
    } lines[] = {
        {PaintedIcon::lockOpen,
         pickText("解锁条件: ", "Unlock Condition: ") + EventChecker::getUnlockConditionText(event, events),
         "eventUnlockCondition"},
        {PaintedIcon::checkCircle,
         pickText("完成条件: ", "Completion condition: ") + EventChecker::getCompleteConditionText(event, events),
         "eventCompleteCondition"},
    };
    for (const auto& line : lines) {
        QWidget* shown = iconLine(line.icon, line.text, details);
        // This names the whole line; the label inside keeps the name "iconLineText" from iconLine,
        // so both can be looked up separately.
        shown->setObjectName(QLatin1String(line.name));
        column->addWidget(shown);
    }
    const QString background = jsonString(event, "backgroundImage");
    if (!background.isEmpty()) {
        auto* preview = new UrlImagePreview(background, 28, pickText("背景图片:", "Background Image:"), details);
        column->addWidget(preview);
    }
    return details;
}

QString EventBookUi::idOf(const Json& record) { return jsonString(record, "id"); }

QLineEdit* EventBookUi::labelledField(QVBoxLayout* form, const QString& label, const QString& hint, const QString& text,
                                      const char* name, QWidget* parent) {
    form->addWidget(plainLabel(label, parent));
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    form->addWidget(field);
    return field;
}

// Number 3 with the title "Gate" gives "#3 Gate"; an empty title leaves the number and a trailing
// space.
QString EventBookUi::eventLabel(const Json& event) {
    return QLatin1Char('#') + QString::number(EventBookEvent::numberOf(event)) + QLatin1Char(' ') +
           jsonText(event, "title");
}

// Hands back two things: the scroll area as the result and, through `rows`, the layout to which
// the caller adds its rows. `rows` is written unconditionally, so it must not be null.
QScrollArea* EventBookUi::rowList(const QString& name, QWidget* parent, QVBoxLayout** rows) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the row width the same whether or not the list overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(scroll);
    *rows = new QVBoxLayout(list);
    (*rows)->setContentsMargins(12, 8, 12, 8);
    (*rows)->setSpacing(8);
    // QScrollArea needs the layout to be on the widget before this call; a layout added afterwards
    // would leave the content invisible.
    scroll->setWidget(list);
    return scroll;
}

// The prefix keeps object names distinct between pages: "book" gives "bookSelectBar",
// "bookSelectedCount" and "bookDeleteSelected". The count label starts empty and the button
// unconnected, so the caller fills in both.
EventBookUi::SelectionBar EventBookUi::selectionBar(const QString& prefix, QWidget* parent) {
    SelectionBar made{};
    made.bar = new QWidget(parent);
    made.bar->setObjectName(prefix + QStringLiteral("SelectBar"));
    made.bar->setAttribute(Qt::WA_StyledBackground, true);
    // Selecting by object name keeps the background off the label and button inside. The colour is
    // read once here, so a bar already built does not follow a later scheme change.
    made.bar->setStyleSheet(QStringLiteral("#%1 { background: %2; }")
                                .arg(made.bar->objectName(), AppTheme::scheme().surfaceContainer.name()));
    auto* row = new QHBoxLayout(made.bar);
    row->setContentsMargins(16, 6, 8, 6);
    made.count = new QLabel(made.bar);
    made.count->setObjectName(prefix + QStringLiteral("SelectedCount"));
    made.remove = new QPushButton(pickText("删除", "Delete"), made.bar);
    made.remove->setObjectName(prefix + QStringLiteral("DeleteSelected"));
    made.remove->setProperty("role", QStringLiteral("text"));
    row->addWidget(made.count, 1);
    row->addWidget(made.remove);
    return made;
}

// The qualifier picks the namespace function; without it the name would resolve to this member and
// recurse.
void EventBookUi::clearLayout(QLayout* layout) { vorel::clearLayout(layout); }

QWidget* EventBookUi::busyIndicator(QWidget* parent) { return busyIndicatorArea(parent); }

namespace {

// Parameters are taken by value so that they live in the coroutine frame while the dialog is open.
// `owner` is read only before the suspension, so the widget may be destroyed while the question
// waits.
QCoro::Task<bool> askConfirmation(QPointer<QWidget> owner, EventBookConfirmation question) {
    AppNavigator* nav = AppNavigator::of(owner.data());
    auto asking = ChoiceDialog::ask(nav, question.title, question.lines.join(QLatin1Char('\n')),
                                    {{question.cancelLabel}, {question.confirmLabel}});
    // Choices are indexed in the order given: 0 is cancel and 1 is confirm. Any result other than
    // 1 counts as a refusal.
    co_return co_await std::move(asking) == 1;
}

}  // namespace

// The returned function may outlive `context`, since it holds a QPointer that turns null when the
// widget is destroyed. The lambda is no coroutine itself: it copies its capture into
// askConfirmation's frame, so the function object may go away while an answer is pending.
EventBookConfirm EventBookUi::confirmer(QWidget* context) {
    QPointer<QWidget> owner(context);
    return [owner](EventBookConfirmation question) { return askConfirmation(owner, std::move(question)); };
}

// An absent picker and an empty selection both give nullopt, so callers cannot tell them apart. If
// several files come back, only the first is used.
QCoro::Task<std::optional<QString>> EventBookUi::pickJsonFile(QString title) {
    auto* picker = plugin<FilePicker>();
    if (!picker) co_return std::nullopt;
    FilePicker::PickOptions options;
    options.title = std::move(title);
    options.type = FilePicker::FileType::Custom;
    options.extensions = {QStringLiteral("json")};
    auto picking = picker->pickFiles(std::move(options));
    const QStringList files = co_await std::move(picking);
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

void EventBookUi::warnInvalidId() { ToastUtils::showWarning(pickText("无效的事件书ID", "Invalid event book id")); }

QString EventBookUi::saveFailedText() { return pickText("保存失败", "Save failed"); }

QString EventBookUi::deleteFailedText() { return pickText("删除失败", "Delete failed"); }

EventBookSearchBar::EventBookSearchBar(const QString& hint, const char* name, QWidget* parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_animation(new QPropertyAnimation(this, "maximumHeight", this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 6);
    m_field->setObjectName(QLatin1String(name));
    m_field->setPlaceholderText(hint);
    m_field->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    QAction* close = m_field->addAction(paintedIcon(PaintedIcon::close), QLineEdit::TrailingPosition);
    close->setObjectName(QLatin1String(name) + QStringLiteral("Close"));
    close->setToolTip(pickText("关闭", "Close"));
    row->addWidget(m_field);
    m_animation->setDuration(kAnimationMs);
    // The closed state is zero height and hidden, which is also where the closing animation ends.
    setMaximumHeight(0);
    hide();
    connect(m_field, &QLineEdit::textChanged, this, &EventBookSearchBar::queryChanged);
    connect(close, &QAction::triggered, this, &EventBookSearchBar::closeRequested);
    // The signal comes at the end of opening as well as closing, so m_open decides. Hiding waits
    // until here because hiding at the start would cut the slide short.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (!m_open) hide();
    });
}

// A repeated call with the same state does nothing, so it neither restarts the slide nor clears
// the text.
void EventBookSearchBar::setOpen(bool open) {
    if (open == m_open) return;
    m_open = open;
    m_animation->stop();
    if (open) {
        show();
        // Starting from the current height lets a reversal continue smoothly: reopened when
        // closing has reached 20, the bar grows from 20 instead of jumping to 0.
        m_animation->setStartValue(maximumHeight());
        m_animation->setEndValue(sizeHint().height());
        m_animation->start();
        m_field->setFocus();
    } else {
        // Clearing a non-empty field emits queryChanged with an empty string, so a listener drops
        // its filter as the bar starts to close. An already empty field emits nothing.
        m_field->clear();
        m_animation->setStartValue(maximumHeight());
        m_animation->setEndValue(0);
        m_animation->start();
    }
}

}  // namespace vorel
