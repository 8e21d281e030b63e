/*
 * Turns one stored event into editable fields and, on Save, turns the fields back into an event
 * for the owner's save callback. The constructor reads the event (or defaults for a new one) into
 * the widgets and builds a stack of condition pages for the unlock type and another for the
 * completion type. The chosen types live in m_unlockType and m_completeType: the combo boxes
 * change them, the show methods pick the matching page from them, and buildEvent() reads them to
 * decide which page's input is written. save() validates first, then builds, then waits for the
 * callback, so the form may be gone by the time it resumes.
 */
#include "worldinfo/ui/event_edit_dialog.h"

#include "browser/ui/url_image_preview.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/background_image.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "worldinfo/event_book.h"
#include "worldinfo/event_book_event.h"
#include "worldinfo/ui/event_book_ui.h"
#include "worldinfo/ui/event_selection_editor.h"
#include "worldinfo/ui/status_conditions_editor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Pause in typing, in milliseconds, after which the background preview is refreshed.
constexpr int kPreviewDelayMs = 300;
// Page positions inside both condition stacks. The constructor must add the pages in exactly this
// order, because the show methods select them by number. TextPage holds the keywords in the unlock
// stack and the prompt in the completion stack; NothingPage is a blank page for types with no
// editor.
enum StackPage { NonePage = 0, EventsPage = 1, StatusPage = 2, TextPage = 3, NothingPage = 4 };

// The label's font is copied, made bold and set again, so family and size stay those of the
// surrounding theme.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

TextareaWithFullScreen* textarea(const QString& label, const QString& hint, int lines, const QString& text,
                                 const char* name, QWidget* parent) {
    TextareaWithFullScreen::Options options;
    options.labelText = label;
    options.hintText = hint;
    options.maxLines = lines;
    auto* area = new TextareaWithFullScreen(options, parent);
    area->setObjectName(QLatin1String(name));
    area->setText(text);
    return area;
}

QLabel* centredNote(const QString& text, const char* name, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

// The type strings compared here are the stored values and must not be translated; only the
// returned label depends on the language.
QString unlockTypeText(const QString& type) {
    if (type == QLatin1String("none")) return pickText("无需解锁", "None");
    if (type == QLatin1String("events")) return pickText("其他事件完成后", "Other events completed");
    if (type == QLatin1String("status")) return pickText("状态值条件", "Status value condition");
    if (type == QLatin1String("keywords")) return pickText("关键词匹配", "Keyword matching");
    return pickText("未知类型", "Unknown type");
}

QString completeTypeText(const QString& type) {
    if (type == QLatin1String("none")) return pickText("无需完成", "None");
    if (type == QLatin1String("status")) return pickText("状态值条件", "Status value condition");
    if (type == QLatin1String("prompt")) return pickText("提示词识别", "Prompt recognition");
    return pickText("未知类型", "Unknown type");
}

// Each entry carries the stored type as its item data and the translated label as its text, so the
// handlers read the type back with itemData() whatever the language is.
QComboBox* typeChoice(const QStringList& values, QString (*label)(const QString&), const QString& current,
                      const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const QString& v : values) box->addItem(label(v), v);
    // A stored type the choice does not offer shows no entry.
    box->setCurrentIndex(box->findData(current));
    return box;
}

// The events a stored "events" condition names, found in the book in the order stored; ids that
// no event has are left out.
Json readEventSelection(const QString& text, const Json& events) {
    // With the text ["b","x","a"] and a book holding a and b, the result is the event b followed
    // by the event a. Text that does not parse, or parses to something other than a list, gives an
    // empty selection.
    Json picked = Json::array();
    const std::optional<Json> ids = parseJson(text);
    if (!ids || !ids->is_array()) return picked;
    for (const Json& id : *ids) {
        // Ids are compared as text, so a number or null in the list is passed over instead of
        // failing the whole selection.
        if (!id.is_string()) continue;
        for (const Json& e : events)
            if (e.is_object() && e.contains("id") && e["id"] == id) {
                // The whole event is kept, not only its id, because the selection editor shows its
                // number and title. The break makes the first event win when two share an id.
                picked.push_back(e);
                break;
            }
    }
    return picked;
}

// A stored status condition list; anything but a list of maps reads as empty.
Json readStatusConditions(const QString& text) {
    // One bad entry drops the whole list: [{...}, 3] reads as [], not as the one map in it.
    const std::optional<Json> list = parseJson(text);
    if (!list || !list->is_array()) return Json::array();
    for (const Json& c : *list)
        if (!c.is_object()) return Json::array();
    return *list;
}

}  // namespace

// The parameters are kept for the life of the form: save() needs the event list again for the
// number check and the callback for storing.
EventEditDialog::EventEditDialog(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    const bool isNew = !m_params.event.has_value();
    // For a new event this is an empty object, so the reads below work the same way for both cases
    // and find no stored keys.
    const Json event = m_params.event.value_or(Json::object());
    if (!isNew) {
        const QString id = EventBookUi::idOf(event);
        // m_editedId is set only for an event with a usable id. Without one the event is treated
        // like a new one from here on: it is not left out of the candidates, and buildEvent() asks
        // for a fresh id.
        if (!id.isEmpty()) m_editedId = id;
    }
    const Json& events = m_params.events;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(isNew ? pickText("添加事件", "Add Event") : pickText("编辑事件", "Edit Event"),
                                 "eventDialogClose", PaintedIcon::close, pickText("关闭", "Close"), this);
    m_saveButton = bar->addTextButton("eventDialogSave", pickText("保存", "Save"));
    m_saveButton->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 24);
    form->setSpacing(6);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // 1-2: number and title.
    const QString numberText =
        QString::number(isNew ? EventBookEvent::getNextEventNumber(events) : EventBookEvent::numberOf(event));
    // A new event starts with the number proposed for the book's list, an existing one with its
    // own. The field stays editable, so the number is checked again in save().
    m_number = EventBookUi::labelledField(form, pickText("事件编号", "Event Number"),
                                          pickText("请输入事件编号", "Please enter the event number"), numberText,
                                          "eventDialogNumber", body);
    // This is only a hint to on-screen keyboards and rejects no typed text, which is why save()
    // still runs the text through parseNumber().
    m_number->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_title = EventBookUi::labelledField(form, pickText("事件名称", "Event Name"),
                                         pickText("请输入事件名称", "Please enter the event name"),
                                         jsonText(event, "title"), "eventDialogTitle", body);

    // 3-4: the texts that stand in for the character card's while the event is active.
    m_scene = textarea(pickText("事件场景", "Event Scene"),
                       pickText("请输入事件场景（将代替角色卡中的场景字段）",
                                "Please enter the event scene (will replace the scene field in the character card)"),
                       10, jsonText(event, "desp"), "eventDialogScene", body);
    form->addWidget(m_scene);
    m_process = textarea(pickText("历史后处理指令", "Process Prompt"),
                         pickText("请输入历史后处理指令（将代替角色卡中的历史后处理指令）",
                                  "Please enter the process prompt (will replace the process prompt in the character "
                                  "card)"),
                         10, jsonText(event, "processPrompt"), "eventDialogProcess", body);
    form->addWidget(m_process);

    // 5: the background picture with its preview.
    m_background = EventBookUi::labelledField(
        form, pickText("背景图片", "Background Image"),
        pickText("请输入背景图片URL(可选)", "Please enter the background image URL (optional)"),
        jsonText(event, "backgroundImage"), "eventDialogBackground", body);
    auto* guidance = new QLabel(pickText("当事件处于激活状态时，此图片将显示在聊天界面背景上方",
                                         "When the event is active, this image will be displayed above the chat "
                                         "interface background"),
                                body);
    guidance->setWordWrap(true);
    guidance->setStyleSheet(QStringLiteral("color: grey;"));
    form->addWidget(guidance);
    // Blanks around the address are ignored here, in the timer handler and in buildEvent(), so the
    // preview shows the same address that gets stored. An empty one becomes nullopt, meaning no
    // picture.
    const QString typedPicture = m_background->text().trimmed();
    m_preview = new UrlImagePreview(typedPicture.isEmpty() ? std::nullopt : std::optional<QString>(typedPicture), 32,
                                    pickText("预览:", "Preview:"), body);
    m_preview->setObjectName(QStringLiteral("eventDialogPreview"));
    // The person typed this address: it may name a picture on this machine or the local network.
    m_preview->thumbnail()->setAllowLocalAddresses(true);
    form->addWidget(m_preview);
    // The timer is single-shot and every change of the text starts it again, so only a pause
    // triggers a refresh. With changes at 0, 100 and 200 ms the preview is set once, at about 500
    // ms, instead of for each half-typed address.
    m_previewDelay = new QTimer(this);
    m_previewDelay->setSingleShot(true);
    m_previewDelay->setInterval(kPreviewDelayMs);
    connect(m_background, &QLineEdit::textChanged, m_previewDelay, qOverload<>(&QTimer::start));
    connect(m_previewDelay, &QTimer::timeout, this, [this] {
        const QString typed = m_background->text().trimmed();
        m_preview->setImage(typed.isEmpty() ? std::nullopt : std::optional<QString>(typed));
    });

    // 6: the knowledge book searched besides the chat's own while the event is active.
    form->addWidget(new QLabel(pickText("事件知识库（可选）", "Event Knowledge Book (Optional)"), body));
    m_knowledge = new QComboBox(body);
    m_knowledge->setObjectName(QStringLiteral("eventDialogKnowledge"));
    // The entry for no book carries an empty string as its data, so buildEvent() can store
    // currentData() without a special case.
    m_knowledge->addItem(pickText("不选择知识库", "None"), QString());
    for (const QString& name : m_params.knowledgeBookChoices) m_knowledge->addItem(name, name);
    const QString storedBook = jsonText(event, "knowledgeBook");
    const int bookAt = storedBook.trimmed().isEmpty() ? -1 : m_params.knowledgeBookChoices.indexOf(storedBook);
    // The choices sit one place lower in the box than in the list because entry 0 means no book:
    // the choice at index 1 is entry 2. An empty stored name, or one that is not among the
    // choices, gives -1 and selects entry 0.
    m_knowledge->setCurrentIndex(bookAt < 0 ? 0 : bookAt + 1);
    form->addWidget(m_knowledge);

    // The candidates of the event selections: the book's events without the one being edited.
    Json candidates = Json::array();
    // The edited event is left out so that it cannot be picked as a condition of itself. A new
    // event has no id yet, and then the whole book is offered.
    for (const Json& e : events)
        if (!m_editedId || EventBookUi::idOf(e) != *m_editedId) candidates.push_back(e);

    // 7-8: the unlock type and its condition.
    m_unlockType = event.contains("unlockType") ? jsonText(event, "unlockType") : QStringLiteral("none");
    const QString storedUnlock = jsonText(event, "unlockCondition");
    form->addSpacing(8);
    form->addWidget(heading(pickText("解锁类型:", "Unlock Type:"), body));
    m_unlockChoice = typeChoice({QStringLiteral("none"), QStringLiteral("events"), QStringLiteral("status")},
                                unlockTypeText, m_unlockType, "eventDialogUnlockType", body);
    form->addWidget(m_unlockChoice);
    form->addWidget(heading(pickText("解锁条件:", "Unlock Condition:"), body));
    m_unlockStack = new QStackedWidget(body);
    m_unlockStack->addWidget(centredNote(pickText("此事件无需解锁条件", "This event needs no unlock condition"),
                                         "eventDialogNoUnlock", m_unlockStack));
    // The editors of every type are created up front, but only the one matching the stored type is
    // given the stored condition; the others start empty. Since all of them stay alive, input
    // survives switching the type back and forth while the form is open.
    m_unlockEvents = new EventSelectionEditor(
        EventSelectionEditor::Kind::unlock, candidates,
        m_unlockType == QLatin1String("events") ? readEventSelection(storedUnlock, events) : Json::array(),
        m_unlockStack);
    m_unlockEvents->setObjectName(QStringLiteral("eventDialogUnlockEvents"));
    m_unlockStack->addWidget(m_unlockEvents);
    m_unlockStatus = new StatusConditionsEditor(
        pickText("状态条件", "Status Condition"),
        m_unlockType == QLatin1String("status") ? readStatusConditions(storedUnlock) : Json::array(), m_unlockStack);
    m_unlockStatus->setObjectName(QStringLiteral("eventDialogUnlockStatus"));
    m_unlockStack->addWidget(m_unlockStatus);
    // "keywords" is not among the offered unlock types, so this page appears only for an event
    // already stored with that type, and cannot be reached again once another type is picked.
    m_keywords =
        textarea(pickText("关键词", "Keywords"), pickText("请输入需要匹配的关键词", "Please enter the keywords"), 5,
                 storedUnlock, "eventDialogKeywords", m_unlockStack);
    m_unlockStack->addWidget(m_keywords);
    // The blank page at NothingPage. It must stay the last one added to match StackPage.
    m_unlockStack->addWidget(new QWidget(m_unlockStack));
    form->addWidget(m_unlockStack);

    // 9-10: the completion type and its condition.
    m_completeType = event.contains("completeType") ? jsonText(event, "completeType") : QStringLiteral("prompt");
    const QString storedComplete = jsonText(event, EventBookEvent::kCompleteCondition);
    // The default prompt stands in only when the key is missing. A condition stored as empty text
    // stays empty, so a prompt the person cleared does not come back.
    const QString promptText = event.contains(EventBookEvent::kCompleteCondition)
                                   ? storedComplete
                                   : EventBookEvent::defaultCompleteCondition();
    form->addSpacing(8);
    form->addWidget(heading(pickText("完成类型:", "Completion type:"), body));
    m_completeChoice = typeChoice({QStringLiteral("none"), QStringLiteral("status"), QStringLiteral("prompt")},
                                  completeTypeText, m_completeType, "eventDialogCompleteType", body);
    form->addWidget(m_completeChoice);
    form->addWidget(heading(pickText("完成条件:", "Completion condition:"), body));
    m_completeStack = new QStackedWidget(body);
    m_completeStack->addWidget(centredNote(pickText("此事件需要手动标记完成", "This event needs manual completion"),
                                           "eventDialogNoComplete", m_completeStack));
    // The choice above offers no "events" for completion, so this page is shown only for an event
    // stored with that type. It is still added in every case to keep the pages after it at their
    // StackPage positions.
    m_completeEvents = new EventSelectionEditor(
        EventSelectionEditor::Kind::complete, candidates,
        m_completeType == QLatin1String("events") ? readEventSelection(storedComplete, events) : Json::array(),
        m_completeStack);
    m_completeEvents->setObjectName(QStringLiteral("eventDialogCompleteEvents"));
    m_completeStack->addWidget(m_completeEvents);
    m_completeStatus = new StatusConditionsEditor(
        pickText("状态条件：", "Status Condition:"),
        m_completeType == QLatin1String("status") ? readStatusConditions(storedComplete) : Json::array(),
        m_completeStack);
    m_completeStatus->setObjectName(QStringLiteral("eventDialogCompleteStatus"));
    m_completeStack->addWidget(m_completeStatus);
    m_completePrompt = textarea(pickText("完成提示词", "Completion prompt"),
                                pickText("请输入完成提示词", "Please enter the completion prompt"), 5, promptText,
                                "eventDialogCompletePrompt", m_completeStack);
    m_completeStack->addWidget(m_completePrompt);
    m_completeStack->addWidget(new QWidget(m_completeStack));
    form->addWidget(m_completeStack);
    form->addStretch();

    // A stacked widget is as tall as its tallest page; only the page shown counts here.
    for (QStackedWidget* stack : {m_unlockStack, m_completeStack})
        connect(stack, &QStackedWidget::currentChanged, stack, [stack](int shown) {
            // The stack's layout leaves a page with an Ignored policy out of its size hint. The
            // policies are set anew on each change, since the page shown before must stop counting
            // and the new one must start.
            for (int i = 0; i < stack->count(); ++i)
                stack->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                                i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
            // Takes up the new height at once after the policies have changed.
            stack->adjustSize();
        });
    // activated fires only when the person picks an entry, not when code sets the index. A stored
    // type without an entry is therefore never overwritten just by opening the form.
    connect(m_unlockChoice, &QComboBox::activated, this, [this](int at) {
        m_unlockType = m_unlockChoice->itemData(at).toString();
        showUnlockCondition();
    });
    connect(m_completeChoice, &QComboBox::activated, this, [this](int at) {
        m_completeType = m_completeChoice->itemData(at).toString();
        showCompleteCondition();
    });
    // The clicked signal cannot wait for a coroutine, so the task is started and its result
    // dropped; save() itself reports problems and closes the form.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { fireAndForget(save()); });
    // A stack starts on its first page, and currentChanged is not emitted when the index stays the
    // same. Without this detour an event of type "none" would go from page 0 to page 0, and the
    // size policies would never be set. For the same reason these lines must come after the
    // connections above.
    m_unlockStack->setCurrentIndex(NothingPage);
    m_completeStack->setCurrentIndex(NothingPage);
    showUnlockCondition();
    showCompleteCondition();
}

// Leads from m_unlockType to its page, for example "status" to page 2. A type matching none of the
// comparisons keeps NothingPage, so the person sees a blank area rather than another type's
// editor.
void EventEditDialog::showUnlockCondition() {
    int page = NothingPage;
    if (m_unlockType == QLatin1String("none")) page = NonePage;
    if (m_unlockType == QLatin1String("events")) page = EventsPage;
    if (m_unlockType == QLatin1String("status")) page = StatusPage;
    if (m_unlockType == QLatin1String("keywords")) page = TextPage;
    m_unlockStack->setCurrentIndex(page);
}

// The completion counterpart, reading m_completeType. Here TextPage belongs to "prompt", and
// "none" shows the note about completing by hand.
void EventEditDialog::showCompleteCondition() {
    int page = NothingPage;
    if (m_completeType == QLatin1String("none")) page = NonePage;
    if (m_completeType == QLatin1String("events")) page = EventsPage;
    if (m_completeType == QLatin1String("status")) page = StatusPage;
    if (m_completeType == QLatin1String("prompt")) page = TextPage;
    m_completeStack->setCurrentIndex(page);
}

std::optional<qint64> EventEditDialog::parseNumber(const QString& text) {
    // Static, so the pattern is compiled once. The anchors make the whole text count: "12a", "1.5"
    // and an empty field are refused.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!integer.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    // The pattern does not limit the length, so the range is checked by the conversion:
    // 9223372036854775807 is accepted, while 9223372036854775808 sets ok to false and gives
    // nullopt. " +007 " reads as 7.
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Reads the widgets without changing the form, so it can be called at any time; checking the title
// and the uniqueness of the number is left to save().
Json EventEditDialog::buildEvent(qint64 number) const {
    // A type outside the known values is written as "none", and because the conditions below test
    // this cleaned type, its condition is then written as empty text.
    const QString unlockType =
        EventBookEvent::unlockTypeValues().contains(m_unlockType) ? m_unlockType : QStringLiteral("none");
    const QString completeType =
        EventBookEvent::completeTypeValues().contains(m_completeType) ? m_completeType : QStringLiteral("none");
    // Only the input of the chosen type is written; whatever was entered on the other pages is
    // left behind. Lists are stored as JSON inside a text value, the form in which
    // readEventSelection() and readStatusConditions() parse them when the event is opened again.
    QString unlockCondition;
    if (unlockType == QLatin1String("events"))
        unlockCondition = dumpCompact(toJsonArray(m_unlockEvents->selectedIds()));
    if (unlockType == QLatin1String("status")) unlockCondition = dumpCompact(m_unlockStatus->conditions());
    if (unlockType == QLatin1String("keywords")) unlockCondition = m_keywords->text();
    QString completeCondition;
    if (completeType == QLatin1String("status")) completeCondition = dumpCompact(m_completeStatus->conditions());
    if (completeType == QLatin1String("prompt")) completeCondition = m_completePrompt->text();
    Json event = Json::object();
    // An edited event keeps its id, since other events' conditions refer to it by that id.
    // value_or() evaluates its argument in either case, so newId() is called even when its result
    // is dropped. For a new event each call of buildEvent() asks for another id.
    event["id"] = toStd(m_editedId.value_or(EventBook::newId()));
    event["number"] = number;
    event["title"] = toStd(m_title->text());
    event["desp"] = toStd(m_scene->text());
    event["processPrompt"] = toStd(m_process->text());
    event["unlockType"] = toStd(unlockType);
    event["unlockCondition"] = toStd(unlockCondition);
    event["completeType"] = toStd(completeType);
    event[EventBookEvent::kCompleteCondition] = toStd(completeCondition);
    event["backgroundImage"] = toStd(m_background->text().trimmed());
    event["knowledgeBook"] = toStd(m_knowledge->currentData().toString());
    return event;
}

QCoro::Task<bool> EventEditDialog::save() {
    // The disabled button doubles as the mark that a store is under way, so a second call during
    // the wait returns at once instead of storing twice.
    if (!m_saveButton->isEnabled()) co_return false;
    const std::optional<qint64> number = parseNumber(m_number->text());
    if (!number) {
        ToastUtils::showWarning(pickText("事件编号必须是整数", "Event number must be an integer"));
        co_return false;
    }
    if (m_title->text().isEmpty()) {
        ToastUtils::showWarning(pickText("事件标题不能为空", "Event title cannot be empty"));
        co_return false;
    }
    // Taken before the first suspension. The form can be destroyed while the coroutine waits, and
    // afterwards this pointer is the only way to tell.
    QPointer<EventEditDialog> self(this);
    // The edited event's id is passed along so that its own number does not count as taken when it
    // is saved unchanged.
    if (const auto holder = EventBookEvent::checkNumberExists(m_params.events, *number, m_editedId)) {
        co_await showNumberConflict(*holder, *number);
        // No member is touched after the dialog's wait, so this path needs no look at self.
        co_return false;
    }
    Json event = buildEvent(*number);
    // Disabled only after all checks have passed, so the earlier returns never leave the button
    // disabled.
    m_saveButton->setEnabled(false);
    bool stored = false;
    // Without a callback nothing is stored, and the form stays open as after a failed store.
    if (m_params.save) {
        auto saving = m_params.save(std::move(event));
        stored = co_await std::move(saving);
    }
    // When the form is gone its members must not be touched, neither the button nor the navigator
    // lookup below; the result is still passed on.
    if (!self) co_return stored;
    m_saveButton->setEnabled(true);
    // A failed store was reported by the page; the form keeps its input for another try.
    if (!stored) co_return false;
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(true);
    co_return true;
}

// The holder is taken by value, so it lives in the coroutine's frame for as long as the dialog is
// open, independent of the caller's copy.
QCoro::Task<void> EventEditDialog::showNumberConflict(Json holder, qint64 number) {
    const QString title = jsonText(holder, "title");
    const QString text = pickText("编号 ", "Number ") + QString::number(number) +
                         pickText(" 已被以下事件使用: ", " is used by the following event: ") + title +
                         QLatin1Char('\n') + title + QLatin1Char('\n') +
                         pickText("请修改事件编号后重试。", "Change the event number and try again.");
    // The navigator is looked up before the wait, and nothing of the form is used after it.
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("编号冲突", "Number Conflict"), text,
                                    {{pickText("返回修改", "Go back and change it")}});
    co_await std::move(asking);
}

}  // namespace vorel
