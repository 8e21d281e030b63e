/*
 * Shows lines pulled from a caller-supplied source as dark cards under a black bar. reload()
 * carries the data: it fetches the lines into m_lines, updates the count, chooses between the
 * empty text and the card list, and tells the list to rebuild. The list reads that same m_lines by
 * reference, so m_lines has to be replaced before the list is reset. Clearing goes back through
 * the source and then reload(), while copying asks the source directly and leaves the display
 * alone.
 */
#include "core/ui/log_lines_viewer.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/windowed_row_list.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kSpaceAfterLast = 100;

// One card per line, and room after the last one.
class LogCardList final : public WindowedRowList {
public:
    // lines is kept by reference, so a card shows what the viewer's m_lines holds when its row is
    // built. Passing a temporary would leave the reference dangling.
    LogCardList(const QStringList& lines, QWidget* parent) : WindowedRowList(-1, 48, parent), m_lines(lines) {
        setObjectName(QStringLiteral("logCards"));
        viewport()->setAutoFillBackground(false);
    }
    // Asks for one row more than there are lines, the extra one being the blank space: 3 lines
    // give 4 rows. An empty log gives 0 rows, not a lone blank one.
    void reload() {
        resetRows(m_lines.isEmpty() ? 0 : int(m_lines.size()) + 1);
        layoutRows();
    }

protected:
    QWidget* buildRow(int row) override {
        auto* holder = new QWidget(viewport());
        // With 3 lines, row 3 is past the end of m_lines and must return before m_lines[row] is
        // read.
        if (row >= m_lines.size()) {
            holder->setFixedHeight(kSpaceAfterLast);
            return holder;
        }
        auto* outer = new QVBoxLayout(holder);
        outer->setContentsMargins(12, 6, 12, 6);
        auto* card = new QFrame(holder);
        card->setObjectName(QStringLiteral("logCard"));
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 10, 12, 10);
        auto* text = plainLabel(m_lines[row], card);
        text->setObjectName(QStringLiteral("logLine"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(14);
        text->setFont(mono);
        inner->addWidget(text);
        outer->addWidget(card);
        return holder;
    }

private:
    const QStringList& m_lines;
};

}  // namespace

LogLinesViewer::LogLinesViewer(Texts texts, Source source, QWidget* parent)
    : QWidget(parent), m_texts(std::move(texts)), m_source(std::move(source)) {
    setObjectName(QStringLiteral("logLinesViewer"));
    // The rules match by object name, so renaming a widget below, or the card and text in
    // buildRow(), silently loses its colours.
    setStyleSheet(QStringLiteral(
        "#logBar, #logStrip { background: black; }"
        "#logTitle { color: white; font-weight: 700; background: rgba(0,0,0,115);"
        "  border: 1px solid rgba(255,255,255,40); border-radius: 14px; padding: 4px 14px; }"
        "#logSubtitle { color: white; font-weight: 700; }"
        "#logCount, #logEmpty { color: rgba(255,255,255,179); }"
        "#logCard { background: rgba(0,0,0,138); border: 1px solid rgba(255,255,255,26); border-radius: 12px; }"
        "#logLine { color: white; }"
        "#logBar QToolButton { color: white; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("logBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    const QColor white(Qt::white);
    m_close = PageTitleBar::iconButton(bar, "logClose", PaintedIcon::close, QString());
    m_close->setIcon(paintedIcon(PaintedIcon::close, white));
    m_copy = PageTitleBar::iconButton(bar, "logCopy", PaintedIcon::copy, QString());
    m_copy->setIcon(paintedIcon(PaintedIcon::copy, white));
    m_clear = PageTitleBar::iconButton(bar, "logClear", PaintedIcon::trash, QString());
    m_clear->setIcon(paintedIcon(PaintedIcon::trash, white));
    auto* title = plainLabel(m_texts.title, bar);
    title->setObjectName(QStringLiteral("logTitle"));
    barRow->addWidget(m_close);
    barRow->addStretch(1);
    barRow->addWidget(title);
    barRow->addStretch(1);
    barRow->addWidget(m_copy);
    barRow->addWidget(m_clear);
    column->addWidget(bar);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("logStrip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(16, 8, 16, 8);
    auto* subtitle = plainLabel(m_texts.subtitle, strip);
    subtitle->setObjectName(QStringLiteral("logSubtitle"));
    m_count = new QLabel(strip);
    m_count->setObjectName(QStringLiteral("logCount"));
    QFont small = m_count->font();
    small.setPixelSize(12);
    m_count->setFont(small);
    stripRow->addWidget(subtitle, 1);
    stripRow->addWidget(m_count);
    column->addWidget(strip);

    m_empty = plainLabel(m_texts.emptyText, this);
    m_empty->setObjectName(QStringLiteral("logEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    column->addWidget(m_empty, 1);
    // m_lines is still empty here; the reload() that ends the constructor fills it.
    m_list = new LogCardList(m_lines, this);
    column->addWidget(m_list, 1);

    connect(m_close, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
    connect(m_copy, &QToolButton::clicked, this, &LogLinesViewer::copyAll);
    connect(m_clear, &QToolButton::clicked, this, [this] { fireAndForget(askAndClear()); });
    reload();
}

QString LogLinesViewer::countText() const { return logLineCount(m_lines.size()); }

void LogLinesViewer::reload() {
    m_lines = m_source.lines ? m_source.lines() : QStringList();
    m_count->setText(countText());
    m_empty->setVisible(m_lines.isEmpty());
    m_list->setVisible(!m_lines.isEmpty());
    // The cast holds because the constructor stores a LogCardList in m_list; the header names the
    // base, as the class is local to this file.
    static_cast<LogCardList*>(m_list)->reload();
}

void LogLinesViewer::copyAll() {
    // Read afresh, so the copy can contain lines newer than the cards on screen. Lines "a" and "b"
    // become a, a line break, b, with no break at the end.
    const QString all = (m_source.lines ? m_source.lines() : QStringList()).join(QLatin1Char('\n'));
    if (all.isEmpty()) {
        ToastUtils::showWarning(m_texts.nothingToCopy);
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(all);
    ToastUtils::showInfo(m_texts.copiedToast);
}

QCoro::Task<void> LogLinesViewer::askAndClear() {
    // The viewer can be destroyed while the question is open, so it is watched weakly and checked
    // before any member is touched again.
    const QPointer<LogLinesViewer> self(this);
    QList<ChoiceDialog::Choice> choices;
    // The answer is compared with a position in this list: 0 is cancel, 1 is the confirming
    // button. Reordering the choices means changing the test below.
    choices << ChoiceDialog::Choice{pickText("取消", "Cancel"), false}
            << ChoiceDialog::Choice{m_texts.clearConfirm, true};
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), m_texts.clearTitle, m_texts.clearText, choices);
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    // reload() reads the source again, so the clearing has to come first.
    if (m_source.clear) m_source.clear();
    reload();
    ToastUtils::showInfo(m_texts.clearedToast);
}

void LogLinesViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Alpha 222 of 255 is about 87% black, so what lies behind shows through faintly.
    p.fillRect(rect(), QColor(0, 0, 0, 222));
}

}  // namespace vorel
