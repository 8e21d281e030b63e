/*
 * Lets a person set one video as a local file, a web address or nothing, through a box that opens
 * a chain of dialogs. A click or key on the box starts runSourceDialog, whose result code leads to
 * pickVideo, to runUrlDialog or straight to clearing; a choice that succeeds ends in setValue,
 * which stores, shows and reports it. These steps are coroutines and the widget may be destroyed
 * while one waits, so each holds a QPointer to it and checks that before touching members.
 * m_urlText carries the typed address from one opening of the address dialog to the next.
 */
#include "browser/ui/video_selector.h"

#include "core/async.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/field_error_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"
#include "storage/file_copy.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"

#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

constexpr int kShownUrlLength = 40;
constexpr int kIconSize = 20;
// Result codes of the source dialog (apart from Accepted and Rejected).
constexpr int kFromAlbum = 2;
// QDialog uses 0 for Rejected and 1 for Accepted, so the choices start at 2 and a cancelled dialog
// matches none of them.
constexpr int kTypeUrl = 3;
constexpr int kClear = 4;

bool isWebAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    // Relative to the label's own font, so it follows the application's size: 10 points become
    // 8.5.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, AppTheme::scheme().onSurfaceVariant);
    label->setPalette(pal);
    return label;
}

// The box the field shows its value in: tinted and outlined in the theme colour while a value is
// set; a click or Space/Enter opens the source dialog.
class SelectorBox final : public QWidget {
public:
    SelectorBox(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        // Focus by Tab as well as by click; without it keyPressEvent would never be reached from
        // the keyboard.
        setFocusPolicy(Qt::StrongFocus);
    }
    void setHasValue(bool has) {
        m_hasValue = has;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = AppTheme::scheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The thicker pen is the box's only sign of keyboard focus. QWidget repaints on focus
        // changes by itself, so no handler is needed here.
        p.setPen(QPen(m_hasValue ? c.primary : c.outlineVariant, hasFocus() ? 2 : 1));
        p.setBrush(m_hasValue ? AppTheme::withAlpha(c.primary, 0.1) : c.surfaceContainerHighest);
        // Inset by one pixel so that the two pixel focus pen is not cut off at the widget's
        // border.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // The click counts on release and only inside the box, so a person can still back out by
        // dragging off it before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_onClick();
            // The key stops here. Passed on, Enter could also press the default button of a dialog
            // that holds this field.
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onClick;
    bool m_hasValue = false;
};

// The choice of where a video comes from: a short list that a click beside it, Escape or Cancel
// closes without a choice.
QDialog* sourceDialog(const QString& label, bool withClear, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("videoSourceDialog"));
    dialog->setProperty("closesOnOutsideClick", true);
    const QString title = pickText("选择", "Select ") + label;
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(300);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 16, 20, 12);
    column->addWidget(boldLabel(title, dialog));
    // Each entry closes the dialog with its own code, which runSourceDialog receives as the result
    // of its wait. A new source needs a new code, an entry here and a branch there.
    const auto entry = [dialog, column](const char* name, PaintedIcon icon, const QString& text, int code) {
        auto* button = new QToolButton(dialog);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(paintedIcon(icon, AppTheme::scheme().primary));
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setText(text);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QObject::connect(button, &QToolButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        column->addWidget(button);
    };
    entry("videoSourceAlbum", PaintedIcon::video, pickText("从相册选择", "Select video from album"), kFromAlbum);
    entry("videoSourceUrl", PaintedIcon::link, pickText("输入视频URL", "Enter a video URL"), kTypeUrl);
    if (withClear) entry("videoSourceClear", PaintedIcon::trash, pickText("清除视频", "Clear video"), kClear);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("videoSourceCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    return dialog;
}

// The address dialog: confirming checks the address and keeps the dialog open on a bad one.
class UrlDialog final : public QDialog {
public:
    UrlDialog(const QString& label, const QString& hint, const QString& text, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("videoUrlDialog"));
        // The label sits between two parts that depend on the language: with the label "Intro" the
        // English title is "Intro URL", while the Chinese one has a verb in front as well.
        const QString title = pickText("输入", "") + label + pickText("URL", " URL");
        setWindowTitle(title);
        auto* column = new QVBoxLayout(this);
        column->addWidget(boldLabel(title, this));
        column->addWidget(new QLabel(pickText("视频URL", "Video URL"), this));
        m_input = new QPlainTextEdit(this);
        m_input->setObjectName(QStringLiteral("videoUrlInput"));
        m_input->setPlaceholderText(hint);
        m_input->setPlainText(text);
        m_input->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
        // Room for up to three lines.
        const QFontMetrics fm(m_input->font());
        // Three lines, the document margin above and below, and 8 pixels to spare: a line spacing
        // of 16 and a margin of 4 give 48 + 8 + 8 = 64.
        m_input->setFixedHeight(fm.lineSpacing() * 3 + 2 * int(m_input->document()->documentMargin()) + 8);
        column->addWidget(m_input);
        m_error = new FieldErrorLabel(m_input, this);
        m_error->setObjectName(QStringLiteral("videoUrlError"));
        column->addWidget(m_error);
        column->addWidget(
            smallLabel(pickText("支持格式：MP4、MOV、AVI、WebM等\n确保URL可以正常访问",
                                "Supported formats: MP4, MOV, AVI, WebM and others\nThe address must be reachable"),
                       this));
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
        cancel->setObjectName(QStringLiteral("videoUrlCancel"));
        cancel->setProperty("role", QStringLiteral("text"));
        auto* confirm = new QPushButton(pickText("确定", "Confirm"), this);
        confirm->setObjectName(QStringLiteral("videoUrlConfirm"));
        confirm->setProperty("role", QStringLiteral("filled"));
        row->addWidget(cancel);
        row->addWidget(confirm);
        column->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(confirm, &QPushButton::clicked, this, [this] { confirmAddress(); });
        // At least 360 wide, so that a usual address has room even when the title and buttons need
        // less.
        resize(qMax(360, sizeHint().width()), sizeHint().height());
        m_input->setFocus();
    }

    [[nodiscard]] QString text() const { return m_input->toPlainText(); }

private:
    // Reaches accept() only with a trimmed, non-empty http or https address, so runUrlDialog
    // relies on the Accepted result and does not check again. The field itself is left untrimmed,
    // which is why the caller trims once more.
    void confirmAddress() {
        const QString address = text().trimmed();
        if (address.isEmpty()) return m_error->showError(pickText("请输入视频URL", "Please enter a video URL"));
        if (!isWebAddress(address))
            return m_error->showError(pickText("请输入有效的HTTP或HTTPS URL", "Please enter a valid HTTP or HTTPS URL"));
        accept();
    }

    QPlainTextEdit* m_input;
    FieldErrorLabel* m_error = nullptr;
};

}  // namespace

VideoSelector::VideoSelector(std::optional<QString> currentValue, QString label, OnChanged onChanged, QString hint,
                             QWidget* parent)
    : QWidget(parent), m_value(std::move(currentValue)), m_label(std::move(label)), m_hint(std::move(hint)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("videoSelector"));
    // An empty string counts as no value, so the rest of the class only has to ask whether m_value
    // is set.
    if (m_value && m_value->isEmpty()) m_value.reset();
    // A stored value carries no kind of its own; one that starts with "http" is taken as an
    // address, anything else as a file.
    m_isUrl = m_value && m_value->startsWith(QLatin1String("http"));
    // The address dialog then opens with the current address, ready to edit.
    if (m_isUrl) m_urlText = *m_value;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(boldLabel(m_label, this));

    // The box is a child of this widget, so the captured `this` is there whenever the box handles
    // a click or a key.
    m_box = new SelectorBox([this] { showVideoSourceDialog(); }, this);
    m_box->setObjectName(QStringLiteral("videoSelectorBox"));
    auto* row = new QHBoxLayout(m_box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    m_icon = new QLabel(m_box);
    m_icon->setObjectName(QStringLiteral("videoSelectorIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_text = new QLabel(m_box);
    m_text->setObjectName(QStringLiteral("videoSelectorText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_check = new QLabel(m_box);
    m_check->setObjectName(QStringLiteral("videoSelectorCheck"));
    m_check->setPixmap(
        paintedIconPixmap(PaintedIcon::checkCircle, kIconSize, AppTheme::scheme().primary, devicePixelRatioF()));
    // The labels cover most of the box; letting the mouse through them makes a click on the text
    // or an icon reach SelectorBox.
    for (QLabel* l : {m_icon, m_text, m_check}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_check);
    column->addWidget(m_box);
    if (!m_hint.isEmpty()) {
        auto* hintLabel = smallLabel(m_hint, this);
        hintLabel->setObjectName(QStringLiteral("videoSelectorHint"));
        column->addWidget(hintLabel);
    }
    // Only draws the starting state. onChanged is not called for the value passed in, only for
    // later changes.
    refresh();
}

QString VideoSelector::displayText() const {
    if (!m_value) return pickText("点击选择", "Click to choose: ") + m_label;
    if (m_isUrl) {
        const QString shown =
            m_value->size() > kShownUrlLength ? m_value->left(kShownUrlLength) + QStringLiteral("...") : *m_value;
        return pickText("已设置URL: ", "Video URL set: ") + shown;
    }
    return pickText("已选择视频: ", "Video selected: ") + QFileInfo(*m_value).fileName();
}

void VideoSelector::refresh() {
    const ColorScheme& c = AppTheme::scheme();
    m_text->setText(displayText());
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, m_value ? c.onSurface : c.onSurfaceVariant);
    m_text->setPalette(pal);
    // A neutral video without a value; with one, a link for an address or a video for a file.
    const PaintedIcon icon = m_value && m_isUrl ? PaintedIcon::link : PaintedIcon::video;
    m_icon->setPixmap(
        paintedIconPixmap(icon, kIconSize, m_value ? c.primary : c.onSurfaceVariant, devicePixelRatioF()));
    m_check->setVisible(m_value.has_value());
    // The header knows m_box only as a QWidget, since SelectorBox is local to this file. The cast
    // holds because the constructor always creates that type.
    static_cast<SelectorBox*>(m_box)->setHasValue(m_value.has_value());
}

// The one place where the value changes after construction. The address flag needs a value as
// well, so clearing cannot leave it set. A file or a cleared value also drops the remembered
// address, and the next address dialog opens empty. The box is refreshed before the report, so a
// callback that reads this widget already finds the new state.
void VideoSelector::setValue(std::optional<QString> value, bool isUrl) {
    m_value = std::move(value);
    m_isUrl = isUrl && m_value;
    if (!m_isUrl) m_urlText.clear();
    refresh();
    if (m_onChanged) m_onChanged(m_value);
}

void VideoSelector::showVideoSourceDialog() {
    // A second click or key press while the source dialog is open does nothing; runSourceDialog
    // resets the flag once that dialog has closed.
    if (m_dialogOpen) return;
    fireAndForget(runSourceDialog());
}

QCoro::Task<void> VideoSelector::runSourceDialog() {
    QPointer<VideoSelector> self(this);
    m_dialogOpen = true;
    // The dialog belongs to the host and may be destroyed with it during the wait, hence a
    // QPointer here too.
    QPointer<QDialog> dialog = sourceDialog(m_label, m_value.has_value(), DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.data());
    const int choice = co_await std::move(shown);
    // Comes before the check of `self`, so the dialog is released even when the selector has gone
    // in the meantime.
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    self->m_dialogOpen = false;
    // Cancel and Escape give Rejected, which matches no branch and leaves the value as it was.
    if (choice == kFromAlbum) {
        auto picking = self->pickVideo();
        co_await std::move(picking);
    } else if (choice == kTypeUrl) {
        auto typing = self->runUrlDialog();
        co_await std::move(typing);
    } else if (choice == kClear) {
        self->setValue(std::nullopt, false);
    }
}

QCoro::Task<void> VideoSelector::runUrlDialog() {
    QPointer<VideoSelector> self(this);
    QPointer<UrlDialog> dialog = new UrlDialog(m_label, m_hint, m_urlText, DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.data());
    const int result = co_await std::move(shown);
    // The typed text lives in the dialog, so without the dialog there is nothing to keep or to
    // set.
    if (!self || !dialog) co_return;
    // Cancelling keeps what was typed for the next opening.
    self->m_urlText = dialog->text();
    const QString address = dialog->text().trimmed();
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return;
    // Cancelling has kept the text exactly as typed; confirming replaces it with the trimmed
    // address, so the next opening shows the same text as the stored value.
    self->m_urlText = address;
    self->setValue(address, true);
}

QCoro::Task<void> VideoSelector::pickVideo() {
    QPointer<VideoSelector> self(this);
    try {
        auto* picker = plugin<FilePicker>();
        // Thrown so that a missing picker ends in the same error toast as a failed copy.
        if (!picker) throw std::runtime_error("no video picker is available");
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Video;
        auto picking = picker->pickFiles(options);
        const QStringList files = co_await std::move(picking);
        // No files means the person picked nothing: the value stays and no error is shown.
        if (!self || files.isEmpty()) co_return;
        // Always ".mp4", whatever the picked file's type: the player reads the content, not the name.
        const QString target = PathUtils::documentsPath() + QStringLiteral("/video_") +
                               QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".mp4");
        // Holds its own copies of both paths, so the worker thread uses neither the widget nor the
        // locals of this coroutine.
        auto copying = [source = files.first(), target] { return copyFileWhole(source, target); };
        // Copying a large video on the UI thread would freeze the window until it ended.
        QFuture<QString> copied = QtConcurrent::run(std::move(copying));
        const QString error = co_await awaitFuture(copied);
        // The copy reports failure as a text, empty on success. This is checked before `self`, so
        // the person hears of a failed copy even if the form has been closed.
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        if (!self) co_return;
        // Stores the path relative to the documents folder, not the absolute target, and only
        // after the copy has succeeded.
        self->setValue(PathUtils::getRelativePath(target), false);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("选择视频失败: ", "Choosing the video failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace vorel
