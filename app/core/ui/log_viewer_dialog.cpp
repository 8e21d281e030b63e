/*
 * Shows a log as cards in a frameless dialog laid over the application's window, with buttons to
 * close, copy and clear. show() creates the dialog, sizes it, awaits its closing and disposes of
 * it. Inside, refresh() pulls the lines from the source into m_lines, updates the count, swaps the
 * empty text for the list or back, and hands the list its own copy. clearAll() asks first, empties
 * the source and then refreshes, while copyAll() reads the source itself and leaves the screen as
 * it was.
 */
#include "core/ui/log_viewer_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/windowed_row_list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kRoomBelowLast = 100;

// The button has no text, so the tip doubles as the accessible name that a screen reader
// announces.
QToolButton* barButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(paintedIcon(icon, Qt::white));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

}  // namespace

// The entries as cards, built only near the visible part, with room below the last one.
class LogLinesList final : public WindowedRowList {
public:
    explicit LogLinesList(QWidget* parent) : WindowedRowList(60, 800, parent) {
        setObjectName(QStringLiteral("logLinesList"));
    }
    // Takes its own copy, so later changes to the caller's list do not reach the cards. m_lines is
    // set before resetRows() because rowCount() answers from it.
    void setLines(QStringList lines) {
        m_lines = std::move(lines);
        resetRows();
    }
    // One row beyond the entries is the blank room at the end: 5 entries make 6 rows, numbered 0
    // to 5, and createRow(5) builds the blank. An empty log has no rows.
    [[nodiscard]] int rowCount() const override { return m_lines.isEmpty() ? 0 : int(m_lines.size()) + 1; }

protected:
    QWidget* createRow(int row) override {
        auto* holder = new QWidget(viewport());
        if (row >= int(m_lines.size())) {
            holder->setFixedHeight(kRoomBelowLast);
            return holder;
        }
        auto* outer = new QVBoxLayout(holder);
        outer->setContentsMargins(16, 6, 16, 6);
        auto* card = new QLabel(m_lines[row], holder);
        card->setObjectName(QStringLiteral("logLineCard"));
        card->setWordWrap(true);
        // Keeps tags in an entry as literal characters; a QLabel otherwise guesses whether its
        // text is markup.
        card->setTextFormat(Qt::PlainText);
        card->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono(QStringLiteral("monospace"));
        // Where no font family has this name, the hint steers Qt to a fixed-width substitute.
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(14);
        card->setFont(mono);
        card->setStyleSheet(
            QStringLiteral("QLabel { color: white; background: rgba(0,0,0,138); border-radius: 12px;"
                           " border: 1px solid rgba(255,255,255,26); padding: 12px; }"));
        outer->addWidget(card);
        return holder;
    }

private:
    QStringList m_lines;
};

LogViewerDialog::LogViewerDialog(Texts texts, Source source, QWidget* parent)
    : QDialog(parent), m_texts(std::move(texts)), m_source(std::move(source)) {
    setObjectName(QStringLiteral("logViewerDialog"));
    // It covers the application's window as a page would, without a frame of its own.
    setWindowFlag(Qt::FramelessWindowHint);
    setModal(true);
    setAutoFillBackground(true);
    // Naming the dialog in the selector keeps the translucent background off the child widgets, to
    // which a rule without a selector would also apply.
    setStyleSheet(QStringLiteral("#logViewerDialog { background: rgba(0,0,0,222); }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("logViewerBar"));
    bar->setStyleSheet(QStringLiteral("#logViewerBar { background: black; }"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    auto* close = barButton(bar, "logViewerClose", PaintedIcon::close, pickText("关闭", "Close"));
    auto* title = new QLabel(m_texts.title, bar);
    title->setObjectName(QStringLiteral("logViewerTitle"));
    title->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-weight: bold; background: rgba(0,0,0,115);"
                       " border: 1px solid rgba(255,255,255,40); border-radius: 14px;"
                       " padding: 4px 14px; }"));
    auto* copy = barButton(bar, "logViewerCopy", PaintedIcon::copy, pickText("复制", "Copy"));
    auto* clear = barButton(bar, "logViewerClear", PaintedIcon::trash, m_texts.clearTitle);
    barRow->addWidget(close);
    barRow->addStretch(1);
    barRow->addWidget(title);
    barRow->addStretch(1);
    barRow->addWidget(copy);
    barRow->addWidget(clear);
    column->addWidget(bar);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("logViewerStrip"));
    strip->setStyleSheet(QStringLiteral("#logViewerStrip { background: black; }"));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(16, 6, 16, 10);
    auto* heading = new QLabel(m_texts.heading, strip);
    heading->setObjectName(QStringLiteral("logViewerHeading"));
    heading->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_count = new QLabel(strip);
    m_count->setObjectName(QStringLiteral("logViewerCount"));
    m_count->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178); font-size: 12px;"));
    stripRow->addWidget(heading, 1);
    stripRow->addWidget(m_count);
    column->addWidget(strip);

    m_empty = new QLabel(m_texts.emptyText, this);
    m_empty->setObjectName(QStringLiteral("logViewerEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178);"));
    // The empty text and the list both stretch, and refresh() shows one of them at a time, so
    // either fills the whole body.
    column->addWidget(m_empty, 1);
    m_list = new LogLinesList(this);
    column->addWidget(m_list, 1);

    connect(close, &QToolButton::clicked, this, &QDialog::accept);
    connect(copy, &QToolButton::clicked, this, &LogViewerDialog::copyAll);
    QPointer<LogViewerDialog> self(this);
    connect(clear, &QToolButton::clicked, this, [self] {
        if (self) fireAndForget(self->clearAll());
    });
    refresh();
}

LogViewerDialog::~LogViewerDialog() = default;

// The suffix brings its own leading space: 3 entries with " logs" give "3 logs".
QString LogViewerDialog::countText() const { return QString::number(m_lines.size()) + m_texts.countSuffix; }

void LogViewerDialog::refresh() {
    m_lines = m_source.lines ? m_source.lines() : QStringList();
    m_count->setText(countText());
    m_empty->setVisible(m_lines.isEmpty());
    m_list->setVisible(!m_lines.isEmpty());
    m_list->setLines(m_lines);
}

void LogViewerDialog::copyAll() {
    // Asks the source again instead of using m_lines, so entries written since the last refresh
    // are copied too.
    const QString all = (m_source.lines ? m_source.lines() : QStringList()).join(QLatin1Char('\n'));
    if (all.isEmpty()) {
        ToastUtils::showWarning(m_texts.nothingToCopy);
        return;
    }
    QGuiApplication::clipboard()->setText(all);
    ToastUtils::showInfo(m_texts.copiedToast);
}

QCoro::Task<void> LogViewerDialog::clearAll() {
    QPointer<LogViewerDialog> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::navigatorKey(), m_texts.clearTitle, m_texts.clearQuestion,
                                    {{pickText("取消", "Cancel")}, {m_texts.clearConfirm, true}});
    const int answer = co_await std::move(asking);
    // The dialog may be gone by the time the answer arrives, so self is tested before any member
    // is used. Answer 1 is the second choice, the confirming one; any other leaves the log
    // untouched.
    if (!self || answer != 1) co_return;
    if (m_source.clear) m_source.clear();
    refresh();
    ToastUtils::showInfo(m_texts.clearedToast);
}

QCoro::Task<void> LogViewerDialog::show(QWidget* context, Texts texts, Source source) {
    QWidget* host = DialogRunner::host(context);
    // Parented to the window, which may go away while the viewer is open: held weakly.
    QPointer<LogViewerDialog> dialog = new LogViewerDialog(std::move(texts), std::move(source), host);
    // The dialog is a window of its own and is placed in screen coordinates, hence mapToGlobal().
    // A host whose content starts at (200, 100) and measures 1280 by 800 gives exactly that
    // rectangle. Without a host this placement is skipped.
    if (host) dialog->setGeometry(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()));
    auto shown = DialogRunner::run(dialog.data());
    co_await std::move(shown);
    // When the host was destroyed first, it took the dialog along and the pointer is null.
    // Otherwise deletion waits for the event loop, so handlers of the dialog still running can
    // finish.
    if (dialog) dialog->deleteLater();
}

}  // namespace vorel
