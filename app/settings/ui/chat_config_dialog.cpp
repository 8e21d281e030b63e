/*
 * Builds the chat defaults form in one scrolling column, checks what was entered and passes it on
 * in a single call when Save is pressed. Two values live outside their sliders: the page size in
 * m_pageSize and the temperature as text in a hidden line edit, so a stored number the slider
 * cannot show is still kept. Slider moves go through applyPageSize and applyTemperature, which
 * update that state first and then redraw slider and label from it. openFromStore wraps the dialog
 * for callers: it reads the store, runs the dialog and writes through the callback that
 * handleSubmit calls before the dialog accepts.
 */
#include "settings/ui/chat_config_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/app_navigator.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "storage/stores/preference_value_store.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace vorel {

namespace {

// Shortest decimal form with at least one decimal place: 0 gives "0.0", 0.7 gives "0.7".
QString shortestDecimal(double v) {
    // Seventeen significant digits tell any two doubles apart, so the loop below finds a match for
    // a finite value by its last round. 0.1 + 0.2 needs all of them and gives 0.30000000000000004,
    // while 0.7 stops at the first round.
    QString s = QString::number(v, 'g', 17);
    // Prefer the shortest text that reads back as the same number.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString t = QString::number(v, 'g', precision);
        if (t.toDouble() == v) {
            s = t;
            break;
        }
    }
    // A whole number comes out without a point, so 2 becomes "2.0". Text with an exponent, such as
    // "1e-05", stays as it is, because ".0" after the exponent would no longer parse as a number.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

QLabel* dialogHeading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSize(16);
    label->setFont(f);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

}  // namespace

// The parent chain owns the widgets, so the raw member pointers stay valid as long as the dialog
// lives. Values are put in before the signals are connected, which is why the temperature row
// needs one explicit refresh at the end.
ChatConfigDialog::ChatConfigDialog(std::optional<QString> globalPrompt, qint64 historyCount, qint64 maxTokens,
                                   bool enableTemperature, double temperature, qint64 groupHistoryCount,
                                   qint64 groupMaxTokens, qint64 pageSize, SaveCallback onSave, QWidget* parent)
    : QDialog(parent), m_onSave(std::move(onSave)), m_pageSize(pageSize) {
    setObjectName(QStringLiteral("chatConfigDialog"));
    setWindowTitle(pickText("聊天设置", "Chat Settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 0);
    auto* close = new QPushButton(this);
    setPaintedIcon(close, PaintedIcon::close);
    close->setObjectName(QStringLiteral("chatConfigClose"));
    close->setProperty("role", QStringLiteral("text"));
    close->setToolTip(pickText("关闭", "Close"));
    auto* title = new QLabel(pickText("聊天设置", "Chat Settings"), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    title->setFont(tf);
    auto* save = new QPushButton(pickText("保存", "Save"), this);
    save->setObjectName(QStringLiteral("chatConfigSave"));
    save->setProperty("role", QStringLiteral("text"));
    // A push button inside a QDialog is auto-default, so Enter in a number field could press it.
    // With this off, Enter does not save.
    save->setAutoDefault(false);
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(save);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);

    // Page size.
    column->addWidget(dialogHeading(pickText("每页加载消息数量", "Message Page Size"), body));
    auto* pageRow = new QHBoxLayout();
    // The slider of the other settings: minus and plus, and a typed value (hold, right-click or
    // double-click), which its tooltip names. A stored size outside 10..100 (another writer) shows
    // at the nearest end; the text keeps it.
    m_pageSlider = new EnhancedSlider(
        double(std::clamp<qint64>(m_pageSize, 10, 100)), 10, 100, 9, QString::number(m_pageSize),
        [this](double v) { applyPageSize(v); }, 10, 0, body);
    m_pageSlider->setObjectName(QStringLiteral("pageSizeSlider"));
    // m_pageSize itself is not clamped: a stored 250 puts the slider at 100 but goes back to the
    // callback as 250 if the slider is not moved.
    m_pageLabel = plainLabel(QString::number(m_pageSize), body);
    m_pageLabel->setObjectName(QStringLiteral("pageSizeLabel"));
    m_pageSlider->bindValueLabel(m_pageLabel);
    pageRow->addWidget(m_pageSlider, 1);
    pageRow->addWidget(m_pageLabel);
    column->addLayout(pageRow);
    column->addWidget(divider(body));

    // Global prompt.
    column->addWidget(dialogHeading(pickText("全局提示词", "Global Prompt"), body));
    m_prompt = new QPlainTextEdit(body);
    m_prompt->setObjectName(QStringLiteral("globalPromptField"));
    m_prompt->setPlaceholderText(pickText("在整个应用中生效的系统提示词（可选）",
                                          "System prompt that works across the entire application (optional)"));
    // A missing prompt and an empty one look the same here, and Save hands back an empty string
    // for both.
    m_prompt->setPlainText(globalPrompt.value_or(QString()));
    // The height follows the font: eight text lines plus 12 pixels. A longer prompt scrolls inside
    // the field.
    m_prompt->setFixedHeight(m_prompt->fontMetrics().lineSpacing() * 8 + 12);
    column->addWidget(m_prompt);
    column->addWidget(divider(body));

    // Single chats.
    column->addWidget(dialogHeading(pickText("单聊设置", "Single Chat Settings"), body));
    m_history = addNumberField(
        body, column, pickText("历史聊天记录数", "History Chat Count"),
        pickText("请输入历史聊天记录数（默认10）", "Please enter the number of history chat records (default 10)"),
        historyCount, "historyCountField");
    m_maxTokens = addNumberField(
        body, column, pickText("最大上行字数", "Max Tokens"),
        pickText("请输入最大上行字数（默认10000）", "Please enter the maximum number of tokens (default 10000)"),
        maxTokens, "maxTokensField");
    column->addWidget(divider(body));

    // Group chats.
    column->addWidget(dialogHeading(pickText("群聊设置", "Group Chat Settings"), body));
    m_groupHistory = addNumberField(body, column, pickText("群聊历史消息数", "Group Chat History Count"),
                                    pickText("请输入群聊历史消息数（默认20）",
                                             "Please enter the number of group chat history records (default 20)"),
                                    groupHistoryCount, "groupHistoryCountField");
    m_groupMaxTokens = addNumberField(
        body, column, pickText("群聊最大上行字数", "Group Chat Max Tokens"),
        pickText("请输入群聊最大上行字数（默认20000）", "Please enter the maximum number of tokens (default 20000)"),
        groupMaxTokens, "groupMaxTokensField");
    column->addWidget(divider(body));

    // Temperature.
    auto* tempHead = new QHBoxLayout();
    tempHead->addWidget(dialogHeading(pickText("温度控制", "Temperature Control"), body), 1);
    m_tempSwitch = new QCheckBox(body);
    m_tempSwitch->setObjectName(QStringLiteral("temperatureSwitch"));
    m_tempSwitch->setChecked(enableTemperature);
    tempHead->addWidget(m_tempSwitch);
    column->addLayout(tempHead);
    // The text, not the slider, is what Save parses. A stored 0.75 stays "0.75" until the slider
    // is moved, and only then becomes a value with one decimal place.
    m_tempText = new QLineEdit(shortestDecimal(temperature), this);
    m_tempText->hide();
    // Slider and label share this container so that the switch can hide both with one call.
    m_tempRow = new QWidget(body);
    auto* tempRow = new QHBoxLayout(m_tempRow);
    tempRow->setContentsMargins(0, 0, 0, 0);
    m_tempSlider = new EnhancedSlider(
        std::clamp(temperature, 0.0, 2.0), 0, 2, 20, shortestDecimal(temperature),
        [this](double v) { applyTemperature(v); }, 0.1, 1, m_tempRow);
    m_tempSlider->setObjectName(QStringLiteral("temperatureSlider"));
    m_tempLabel = new QLabel(m_tempRow);
    m_tempLabel->setObjectName(QStringLiteral("temperatureLabel"));
    m_tempSlider->bindValueLabel(m_tempLabel);
    tempRow->addWidget(m_tempSlider, 1);
    tempRow->addWidget(m_tempLabel);
    column->addWidget(m_tempRow);
    connect(m_tempSwitch, &QCheckBox::toggled, this, [this] { refreshTemperatureRow(); });
    // setChecked() ran before the signal was connected, so the row's first visibility, slider
    // position and label text come from this direct call.
    refreshTemperatureRow();
    column->addStretch();

    // The scroll area takes ownership of the body, which already has its finished layout at this
    // point.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Closing this way skips handleSubmit, so the callback is not called and the edits are
    // dropped.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &ChatConfigDialog::handleSubmit);
}

// Adds a label, a digit field and a hidden error line to the column and returns the two widgets
// with the hint, which validate() needs later. The error label is named after the field, so
// "maxTokensField" gets "maxTokensFieldError".
ChatConfigDialog::NumberField ChatConfigDialog::addNumberField(QWidget* body, QVBoxLayout* column, const QString& label,
                                                               const QString& hint, qint64 value,
                                                               const char* objectName) {
    NumberField field;
    field.hint = hint;
    column->addWidget(plainLabel(label, body));
    field.edit = new QLineEdit(QString::number(value), body);
    field.edit->setObjectName(QString::fromLatin1(objectName));
    field.edit->setPlaceholderText(hint);
    // This is only a hint to on-screen keyboards; the validator on the next line does the actual
    // filtering of typed text.
    field.edit->setInputMethodHints(Qt::ImhDigitsOnly);
    // The pattern lets an empty field, "0" and numbers too long for 64 bits through, so validate()
    // still has to check the value. The field owns the validator and frees it.
    field.edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field.edit));
    column->addWidget(field.edit);
    field.error = new QLabel(body);
    field.error->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Error"));
    field.error->setStyleSheet(QStringLiteral("color:#ef5350;"));
    field.error->setWordWrap(true);
    field.error->hide();
    column->addWidget(field.error);
    return field;
}

QString ChatConfigDialog::temperatureText() const { return m_tempText->text(); }

// Truncation cuts toward zero, so 59.97 gives 59 and not 60. The member is set first because label
// and slider are both redrawn from it.
void ChatConfigDialog::applyPageSize(double value) {
    m_pageSize = qint64(std::trunc(value));
    m_pageLabel->setText(QString::number(m_pageSize));
    m_pageSlider->setValue(double(std::clamp<qint64>(m_pageSize, 10, 100)), QString::number(m_pageSize));
}

// One fixed decimal removes floating-point residue from the steps: 0.30000000000000004 becomes
// "0.3" and 1 becomes "1.0". The text has to be set before the refresh, which reads it back.
void ChatConfigDialog::applyTemperature(double value) {
    m_tempText->setText(QString::number(value, 'f', 1));
    refreshTemperatureRow();
}

// Derives the whole row from the switch and the temperature text. A text of "3.5" puts the slider
// at 2 while the label and the saved value stay 3.5.
void ChatConfigDialog::refreshTemperatureRow() {
    m_tempRow->setVisible(m_tempSwitch->isChecked());
    bool ok = false;
    double v = m_tempText->text().toDouble(&ok);
    // Unreadable text counts as 0, the same fallback handleSubmit uses, so the slider stands where
    // the saved value would be.
    if (!ok) v = 0;
    m_tempSlider->setValue(std::clamp(v, 0.0, 2.0), m_tempText->text());
    m_tempLabel->setText(m_tempText->text());
}

// Writes `out` only when the field is valid and otherwise leaves it untouched. There is a lower
// limit of 1 but no upper limit apart from the 64-bit range.
bool ChatConfigDialog::validate(NumberField& field, qint64& out) {
    const QString text = field.edit->text();
    QString error;
    if (text.isEmpty()) {
        // The placeholder doubles as the error for an empty field, since it already says what to
        // enter and names the default.
        error = field.hint;
    } else {
        bool ok = false;
        // A number beyond the 64-bit range, such as twenty nines, makes `ok` false and gets the
        // same message as "0".
        const qint64 v = text.toLongLong(&ok);
        if (!ok || v < 1)
            error = pickText("请输入有效的数字", "Please enter a valid number");
        else
            out = v;
    }
    // This runs on success as well, so an error from an earlier attempt disappears once the field
    // is corrected.
    field.error->setText(error);
    field.error->setVisible(!error.isEmpty());
    return error.isEmpty();
}

void ChatConfigDialog::handleSubmit() {
    // The results are joined with `&` on ints because `&&` would stop at the first invalid field
    // and leave the later errors unshown. The zeros here never reach the callback, as a failed
    // check returns first.
    qint64 history = 0, maxTokens = 0, groupHistory = 0, groupMaxTokens = 0;
    // Every field shows its own error, so validate all before deciding.
    const bool ok = int(validate(m_history, history)) & int(validate(m_maxTokens, maxTokens)) &
                    int(validate(m_groupHistory, groupHistory)) & int(validate(m_groupMaxTokens, groupMaxTokens));
    if (!ok) return;
    bool read = false;
    double temperature = m_tempText->text().toDouble(&read);
    if (!read) temperature = 0;
    // The temperature is passed even when its switch is off, so the chosen value is not lost while
    // the feature is disabled.
    if (m_onSave)
        fireAndForget(m_onSave(m_prompt->toPlainText(), history, maxTokens, m_tempSwitch->isChecked(), temperature,
                               groupHistory, groupMaxTokens, m_pageSize));
    // The callback must be called before this, because accepting ends the dialog run that
    // openFromStore awaits, and it then returns its `saved` flag.
    accept();
}

// `storage` is held by reference across the suspension, so it must outlive the returned task.
// `pageSizeChanged` is taken by value and lives in the coroutine frame.
QCoro::Task<bool> ChatConfigDialog::openFromStore(QWidget* context, PreferenceValueStore& storage,
                                                  std::function<void(qint64)> pageSizeChanged) {
    const auto prompt = storage.getSystemPrompt();
    const qint64 history = storage.getHistoryCount();
    const qint64 maxTokens = storage.getMaxTokens();
    const bool enableTemp = storage.getEnableTemperature();
    const double temperature = storage.getTemperature();
    const qint64 groupHistory = storage.getGroupChatHistoryCount();
    const qint64 groupMax = storage.getGroupChatMaxTokens();
    const qint64 pageSize = storage.getChatMessagePageSize();

    // The writes finish after the dialog is gone; the opener waits for them before it redraws.
    bool saved = false;
    // `saved` is declared before the dialog, so it is destroyed after it, and the reference
    // captured below stays valid for as long as the dialog can call back.
    PreferenceValueStore* store = &storage;
    auto onSave = [store, &saved, pageSizeChanged](QString p, qint64 h, qint64 m, bool e, double t, qint64 gh,
                                                   qint64 gm, qint64 ps) -> QCoro::Task<void> {
        // The captures belong to the closure held by the dialog, not to this coroutine's frame.
        // The body has no co_await and therefore runs to its end inside the call; adding one would
        // let it continue after closure and flag are gone.
        saved = true;
        store->saveSystemPrompt(p, h, m, e, t);
        store->saveGroupChatSettings(gh, gm);
        store->setChatMessagePageSize(ps);
        // Called after the store has the new size, and on every Save, even when the size did not
        // change. The check is needed because the default argument is an empty function, which
        // throws when called.
        if (pageSizeChanged) pageSizeChanged(ps);
        co_return;
    };
    // On the navigator of the opening page: inside the floating panel when opened from there.
    AppNavigator* navigator = AppNavigator::of(context);
    // Without a navigator the window of `context` becomes the parent, and without a context the
    // dialog has none and keeps its own size.
    QWidget* parent = navigator ? navigator->dialogParent() : (context ? context->window() : nullptr);
    OwnedDialog<ChatConfigDialog> dialog(new ChatConfigDialog(prompt, history, maxTokens, enableTemp, temperature,
                                                                  groupHistory, groupMax, pageSize, onSave, parent));
    if (parent) dialog->resize(parent->size());
    auto shown = DialogRunner::run(dialog.get(), navigator);
    co_await std::move(shown);
    co_return saved;
}

}  // namespace vorel
