/*
 * Shows and edits the event book state of one chat. The page keeps little state itself:
 * ChatEventData holds the record, the books and the progress, while the page remembers which tiles
 * are unfolded. A control calls an action method, run() passes the change to the model, and the
 * model's onChanged callback leads to render(), which builds the content anew from the model. A
 * failed store ends as a toast and a log line. Work already started may outlast the page, so the
 * model is shared and later steps first check that the page still exists.
 */
#include "worldinfo/ui/chat_event_book_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "core/ui/toggle_switch.h"
#include "platform/log.h"
#include "prompt/event_progress.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/chat_event_data.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_event.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

void eventBookLog(const QString& line) { logLine(QStringLiteral("[EventBook] ") + line); }

// Both parameters are taken by value and so live in the coroutine frame: the model and the values
// captured by the change last until the store has finished, even when the page is gone by then.
// Exceptions stop here because the callers start this without waiting for it, so no one further up
// could report them.
QCoro::Task<void> runHeld(std::shared_ptr<ChatEventData> data,
                          std::function<QCoro::Task<void>(ChatEventData&)> change) {
    try {
        auto changing = change(*data);
        co_await std::move(changing);
    } catch (const std::exception& e) {
        // The model has taken the change back; the page shows what the chat still has.
        eventBookLog(QStringLiteral("保存事件数据失败: ") + errorText(e));
        ToastUtils::showError(EventBookUi::saveFailedText() + QStringLiteral(": ") + errorText(e));
    }
}

// A label with a switch beside it, and an optional line under the label.
QWidget* switchRow(const QString& text, const QString& subtitle, bool on, bool compact, const char* name,
                   QWidget* parent, ToggleSwitch** created) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(plainLabel(text, row));
    if (!subtitle.isEmpty()) {
        auto* sub = new ElidedLabel(subtitle, 0, row);
        sub->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(sub);
    }
    // The stretch gives the text all spare width and keeps the switch at the far end of the row.
    line->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(row, compact);
    toggle->setObjectName(QLatin1String(name));
    // Set before the caller connects to toggled, so building a row for an option that is on does
    // not run a change.
    toggle->setChecked(on);
    toggle->setAccessibleName(text);
    line->addWidget(toggle);
    *created = toggle;
    return row;
}

}  // namespace

ChatEventBookSettingsPage::ChatEventBookSettingsPage(Json chatRecord, EventBookStore& books, ChatStore& chats,
                                                     QWidget* parent)
    : QWidget(parent), m_data(std::make_shared<ChatEventData>(books, chats, std::move(chatRecord))) {
    setObjectName(QStringLiteral("appPage"));
    // A QWidget subclass paints a background from a style sheet only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageTitleBar(pickText("事件书设置", "Event book settings"), "chatEventBookBack", PaintedIcon::back,
                             pickText("返回", "Back"), this);
    m_reset = m_bar->addIconButton("chatEventBookReset", PaintedIcon::restore,
                                   pickText("重置事件记录", "Reset event record"));
    column->addWidget(m_bar);
    // The order of the pages matters: render() picks index 0 for the busy indicator and index 1
    // for the scroll area.
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(EventBookUi::busyIndicator(m_stack));
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("chatEventBookBody"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->addWidget(m_scroll);
    column->addWidget(m_stack, 1);
    connect(m_reset, &QToolButton::clicked, this, [this] { fireAndForget(confirmReset()); });

    // The model can outlive the page, so its callback holds a guarded pointer instead of `this`.
    // It is set before load() starts, so the load cannot report a change that goes unseen.
    QPointer<ChatEventBookSettingsPage> self(this);
    m_data->onChanged = [self] {
        if (self) self->render();
    };
    // Draws the model's present state once before the load begins; later draws come from onChanged
    // or from folding a tile.
    render();
    fireAndForget(runHeld(m_data, [](ChatEventData& data) { return data.load(); }));
}

ChatEventBookSettingsPage::~ChatEventBookSettingsPage() {
    // A store still under way holds the model; it must not reach back into a closed page.
    m_data->onChanged = nullptr;
}

bool ChatEventBookSettingsPage::isLoading() const { return m_data->isLoading(); }

// An unlocked event that is neither completed nor active gives "Unlocked | Pending | Pending"; one
// with all three flags set gives "Unlocked | Completed | In progress". The flags are independent,
// so "Locked | Completed | In progress" is possible too.
QString ChatEventBookSettingsPage::statusLine(bool unlocked, bool complete, bool active) {
    const QString done = complete ? pickText("已完成", "Completed") : pickText("待进行", "Pending");
    return (unlocked ? pickText("已解锁", "Unlocked") : pickText("未解锁", "Locked")) + QStringLiteral(" | ") + done +
           QStringLiteral(" | ") + (active ? pickText("进行中", "In progress") : done);
}

// Starts the change and returns without a result; a failure is reported by runHeld(), so the
// action methods below need no error handling of their own.
void ChatEventBookSettingsPage::run(Change change) { fireAndForget(runHeld(m_data, std::move(change))); }

void ChatEventBookSettingsPage::toggleEventBookEnabled(bool value) {
    run([value](ChatEventData& data) { return data.toggleEventBookEnabled(value); });
}

void ChatEventBookSettingsPage::toggleAutoDetect(bool value) {
    run([value](ChatEventData& data) { return data.toggleAutoDetect(value); });
}

void ChatEventBookSettingsPage::selectEventBook(std::optional<QString> bookId) {
    run([bookId](ChatEventData& data) { return data.selectEventBook(bookId); });
}

// The lambda copies the id and the key because it runs inside a coroutine that can last longer
// than the references passed in here.
void ChatEventBookSettingsPage::updateEventStatus(const QString& eventId, const QString& statusKey, bool value) {
    run([eventId, statusKey, value](ChatEventData& data) { return data.updateEventStatus(eventId, statusKey, value); });
}

// remove() answers whether the id was in the set, so one call folds an open tile and a miss
// unfolds it. The ids are kept apart from the widgets, which is how tiles stay unfolded when
// render() replaces them.
void ChatEventBookSettingsPage::toggleExpand(const QString& eventId) {
    if (!m_expanded.remove(eventId)) m_expanded.insert(eventId);
    render();
}

QCoro::Task<void> ChatEventBookSettingsPage::confirmReset() {
    QPointer<ChatEventBookSettingsPage> self(this);
    const std::optional<QString>& selected = m_data->selectedEventBookId();
    // The default name stands in when no book is selected or the selected id is not among the
    // loaded books.
    QString name = EventBook::defaultName();
    if (selected)
        if (const auto book = EventBook::findById(m_data->eventBooks(), *selected)) name = EventBook::nameOf(*book);
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    const QString ask = pickText("请输入\"reset\"以确认重置", "Please enter \"reset\" to confirm reset");
    const ConfirmWordDialog::Texts texts{
        pickText("确认重置", "Confirm Reset"),
        pickText("您即将重置事件书", "You are about to reset all event records for event book ") + quoted +
            pickText("的所有事件记录，重置后进度将会丢失", ", resetting will result in lost progress") +
            QLatin1Char('\n') + ask,
        ask, pickText("重置", "Reset"), pickText("输入不正确", "The word is not correct")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("reset"), texts);
    const bool confirmed = co_await std::move(asking);
    // The page may have been closed while the dialog was open, so the guard is tested before run()
    // touches a member.
    if (!self || !confirmed) co_return;
    run([](ChatEventData& data) { return data.resetEventBookStatus(); });
}

// Replaces the whole content on each call, so no control has to be updated in place. While the
// model loads, only the busy indicator shows and the title bar with its back and reset buttons is
// hidden.
void ChatEventBookSettingsPage::render() {
    const ChatEventData& data = *m_data;
    if (data.isLoading()) {
        m_bar->hide();
        m_stack->setCurrentIndex(0);
        return;
    }
    m_bar->show();
    // A reset works on the selected book, so without a selection the button has nothing to act on.
    m_reset->setVisible(data.selectedEventBookId().has_value());
    // Read before the old content is taken out, since the bar's range, and with it the value,
    // follows the content.
    const int scrolled = m_scroll->verticalScrollBar()->value();

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("chatEventBookContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    ToggleSwitch* enabled = nullptr;
    column->addWidget(switchRow(pickText("启用事件书", "Enable event book"), QString(), data.isEnabled(), false,
                                "chatEventBookEnabled", content, &enabled));
    connect(enabled, &ToggleSwitch::toggled, this, [this](bool on) { toggleEventBookEnabled(on); });

    // While event processing is off the page ends after the first switch. Leaving out the
    // detection switch, the book choice and the tiles changes nothing in the model.
    if (data.isEnabled()) {
        ToggleSwitch* detect = nullptr;
        column->addWidget(switchRow(
            pickText("AI检测事件完成", "Let the AI detect completed events"),
            pickText("调用总结模型判断，会多一次AI调用", "The summary model judges it: one more AI call per reply"),
            data.autoDetect(), false, "chatEventBookAutoDetect", content, &detect));
        connect(detect, &ToggleSwitch::toggled, this, [this](bool on) { toggleAutoDetect(on); });

        const Json& books = data.eventBooks();
        if (books.empty()) {
            auto* none = new QLabel(ChatEventData::noEventBookText(), content);
            none->setObjectName(QStringLiteral("chatEventBookNoBooks"));
            none->setWordWrap(true);
            column->addWidget(none);
        } else {
            column->addWidget(new QLabel(pickText("选择事件书", "Select event book"), content));
            auto* choice = new QComboBox(content);
            choice->setObjectName(QStringLiteral("chatEventBookChoice"));
            for (const Json& book : books) {
                // Only a book with a text id can be found again by it.
                if (!book.is_object() || !book.contains("id") || !book["id"].is_string()) continue;
                choice->addItem(EventBook::nameOf(book), toQ(book["id"].get<std::string>()));
            }
            const std::optional<QString>& selected = data.selectedEventBookId();
            // findData() answers -1 for an id that is not in the list, the same index as for no
            // selection, so a book that has gone from the library leaves the box without a choice.
            choice->setCurrentIndex(selected ? choice->findData(*selected) : -1);
            // activated fires when the user picks an entry and not when the index is set by code,
            // so the line above does not store a selection on every render.
            connect(choice, &QComboBox::activated, this,
                    [this, choice](int at) { selectEventBook(choice->itemData(at).toString()); });
            column->addWidget(choice);
        }

        const std::optional<QString>& selected = data.selectedEventBookId();
        if (selected && !data.events().empty()) {
            // The selected book's progress by event id; missing entries read as all off.
            Json progress = Json::object();
            // Walks down eventData, "eventBooks", the book id and "events". With book b1 selected
            // and an entry e1 stored under it, `progress` becomes the object that holds e1. The id
            // is tested with contains() first, because a const JSON object must not be indexed by
            // a key it lacks.
            const Json* all = jsonMember(data.eventData(), "eventBooks");
            const std::string id = toStd(*selected);
            if (all && all->is_object() && all->contains(id)) {
                const Json* events = jsonMember((*all)[id], "events");
                if (events && events->is_object()) progress = *events;
            }
            for (const Json& event : data.events()) column->addWidget(buildEventTile(event, progress));
        }
    }
    // Takes the spare height, so a few rows stay together at the top.
    column->addStretch();
    // The old content may be inside the signal that led here (a switch being toggled).
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    // setWidget() takes ownership and would delete a previous widget at once, which is why the old
    // one had to be taken out first.
    m_scroll->setWidget(content);
    m_stack->setCurrentIndex(1);
    QPointer<QScrollArea> area(m_scroll);
    // The bar clamps a value to its range, and the range fits the new content only after its
    // layout has run. A position of 300 set right now could end up as 0; one turn of the event
    // loop later it can be restored.
    QTimer::singleShot(0, m_scroll, [area, scrolled] {
        if (area) area->verticalScrollBar()->setValue(scrolled);
    });
}

// Makes one event's tile from the event and its progress entry. The tile changes nothing by
// itself: switches go to the model and a tap goes to toggleExpand(), and the result comes back as
// a newly built tile.
QWidget* ChatEventBookSettingsPage::buildEventTile(const Json& event, const Json& progress) {
    const ColorScheme& colors = AppTheme::scheme();
    const QString id = jsonText(event, "id");
    // The id is tested first because `progress` is const; the empty object for an event without an
    // entry makes all three flags read as off.
    const Json entry = progress.contains(toStd(id)) ? progress[toStd(id)] : Json::object();
    const bool unlocked = EventProgress::isSet(entry, EventProgress::kUnlocked);
    const bool complete = EventProgress::isSet(entry, EventProgress::kComplete);
    const bool active = EventProgress::isSet(entry, EventProgress::kActive);
    const bool expanded = m_expanded.contains(id);

    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("chatEventTile"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The object name in the selector limits the background to the card; a bare rule would reach
    // its child widgets as well.
    card->setStyleSheet(QStringLiteral("#chatEventTile { background: %1; border-radius: 12px; }")
                            .arg(colors.surfaceContainerHigh.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 12, 10);
    column->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* badge = plainLabel(QLatin1Char('#') + QString::number(EventBookEvent::numberOf(event)), card);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 1px 6px; }")
                             .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name()));
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* title = new ElidedLabel(jsonText(event, "title"), 0, card);
    title->setObjectName(QStringLiteral("chatEventTitle"));
    QFont font = title->font();
    // Bold marks an event in progress and grey a completed one; an event that is both shows both.
    font.setBold(active);
    title->setFont(font);
    if (complete) title->setStyleSheet(QStringLiteral("color: grey;"));
    header->addWidget(title, 1);
    auto* indicator = new QLabel(card);
    indicator->setPixmap(
        paintedIconPixmap(expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {}, devicePixelRatioF()));
    header->addWidget(indicator, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* status = plainLabel(statusLine(unlocked, complete, active), card);
    status->setObjectName(QStringLiteral("chatEventStatus"));
    status->setStyleSheet(QStringLiteral("color: %1;").arg(active ? colors.primary.name() : QStringLiteral("grey")));
    column->addWidget(status);

    if (expanded) {
        auto* desp = new ElidedLabel(jsonText(event, "desp"), 0, card);
        desp->setObjectName(QStringLiteral("chatEventDesp"));
        column->addWidget(desp);
        // The details get the whole event list and not just this event, because its conditions
        // refer to other events by id.
        column->addWidget(EventBookUi::eventDetails(event, m_data->events(), card));
        auto* pair = new QHBoxLayout();
        ToggleSwitch* unlockSwitch = nullptr;
        ToggleSwitch* completeSwitch = nullptr;
        pair->addWidget(switchRow(pickText("已解锁", "Unlocked"), QString(), unlocked, true, "chatEventUnlocked", card,
                                  &unlockSwitch));
        pair->addSpacing(16);
        pair->addWidget(switchRow(pickText("已完成", "Completed"), QString(), complete, true, "chatEventCompleted",
                                  card, &completeSwitch));
        column->addLayout(pair);
        ToggleSwitch* activeSwitch = nullptr;
        column->addWidget(switchRow(pickText("进行中", "In progress"), QString(), active, true, "chatEventActive", card,
                                    &activeSwitch));
        // Connected after switchRow() has set the initial states. Each switch sends just its own
        // key; the status line above is not touched here and follows with the next render().
        connect(unlockSwitch, &ToggleSwitch::toggled, this,
                [this, id](bool on) { updateEventStatus(id, QLatin1String(EventProgress::kUnlocked), on); });
        connect(completeSwitch, &ToggleSwitch::toggled, this,
                [this, id](bool on) { updateEventStatus(id, QLatin1String(EventProgress::kComplete), on); });
        connect(activeSwitch, &ToggleSwitch::toggled, this,
                [this, id](bool on) { updateEventStatus(id, QLatin1String(EventProgress::kActive), on); });
    }
    // The empty action list leaves the row without swipe actions; here it serves to catch the tap.
    auto* row = new SwipeRow(card, {});
    row->setObjectName(QStringLiteral("chatEventRow"));
    row->setProperty("eventId", id);
    connect(row, &SwipeRow::tapped, this, [this, id] { toggleExpand(id); });
    return row;
}

}  // namespace vorel
