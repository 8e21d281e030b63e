/*
 * Shows the messages of a context with their token counts, and the thinking log on a second tab,
 * both as cards in one list view. New messages are counted one by one first, then rebuild()
 * recounts the total, rereads the log and refills header and list. Long contexts are counted on
 * worker threads: the view shows "…" until the result arrives, and a generation number drops
 * results that a later count has overtaken. Copying does not wait for the workers but counts what
 * is still lacking on the spot.
 */
#include "chat/ui/context_debug_dialog.h"

#include "ai/token_counter.h"
#include "chat/ui/chat_routes.h"
#include "core/async.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/painted_icon.h"
#include "core/ui/wrapped_text.h"
#include "platform/log.h"
#include "prompt/thinking_log.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <memory>

namespace vorel {

namespace {

// The values are page indices of m_body, so the constructor must insert the empty label at 0 and
// the list at 1.
enum DebugBody { DebugEmpty = 0, DebugList = 1 };
// Qt keeps the roles below UserRole for itself. The spacer role marks the blank last row, which
// paint() and sizeHint() test before anything else.
enum ItemRole { HeaderRole = Qt::UserRole + 1, TokensRole, SpacerRole };

// Contexts longer than this (characters over all messages) are counted on a worker thread.
constexpr int kLongContextChars = 20000;
// Must stay equal to the 12px side padding of the tab buttons in the constructor's style sheet,
// since the tabs' minimum width is worked out from it.
constexpr int kTabPadding = 12;  // each side of a tab's name, as the style sheet draws it
// Used whole at the left and right but halved above and below, so two neighbouring cards are also
// 10 apart.
constexpr int kCardMargin = 10;
constexpr int kCardPadding = 12;
constexpr int kBottomSpace = 100;

// One card of either tab: for a context message a first line (role at the left, tokens at the
// right) above the whole content; for a log line the line alone.
class CardDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The insets, the header line and the gap of 6 below it must match what sizeHint() adds up; a
    // change to one alone cuts the text or leaves a gap. The spacer row returns before save(), so
    // save and restore stay paired.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(SpacerRole).toBool()) return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect.adjusted(kCardMargin, kCardMargin / 2, -kCardMargin, -kCardMargin / 2);
        QPainterPath path;
        path.addRoundedRect(card, 10, 10);
        p->fillPath(path, QColor(255, 255, 255, 26));
        QRect inner = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
        p->setPen(Qt::white);
        const QString header = index.data(HeaderRole).toString();
        if (!header.isEmpty()) {
            QFont bold = option.font;
            bold.setBold(true);
            p->setFont(bold);
            const int lineHeight = QFontMetrics(bold).height();
            p->drawText(QRect(inner.left(), inner.top(), inner.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                        header);
            p->setFont(option.font);
            p->setPen(QColor(255, 255, 255, 180));
            p->drawText(QRect(inner.left(), inner.top(), inner.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                        index.data(TokensRole).toString());
            // Moves the content below the header line. Log lines have no header and start at the
            // top of the card.
            inner.setTop(inner.top() + lineHeight + 6);
            p->setPen(Qt::white);
        }
        p->setFont(option.font);
        // A line wraps between words, and inside a word only when it is too long for the card.
        WrappedText::draw(p, inner, index.data(Qt::DisplayRole).toString());
        p->restore();
    }

    // The height depends on the wrapped text, so the width is settled first: the row's own, 600 if
    // it has none yet, and at least 120. With 600 the text gets 600 - 2 * (10 + 12) = 556. If the
    // text is then 40 high and the font 18, a context card is 40 + 18 + 6 + 24 + 10 = 98 high.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(SpacerRole).toBool()) return {0, kBottomSpace};
        const int width = std::max(120, option.rect.width() > 0 ? option.rect.width() : 600);
        const int textWidth = width - 2 * (kCardMargin + kCardPadding);
        const QFontMetrics metrics(option.font);
        int height =
            int(std::ceil(WrappedText::height(option.font, index.data(Qt::DisplayRole).toString(), textWidth)));
        if (!index.data(HeaderRole).toString().isEmpty()) height += metrics.height() + 6;
        return {width, height + 2 * kCardPadding + kCardMargin};
    }
};

QString contextRoleOf(const Json& message) { return jsonText(message, "role"); }
QString contextContentOf(const Json& message) { return jsonText(message, "content"); }

QString totalLine(int total) {
    return pickText("总tokens约为: ", "Total tokens: ") + QString::number(total) +
           pickText(" (按cl100k_base计算)", " (cl100k_base)");
}

// The per-message counts of a list, on whatever thread runs it.
std::vector<int> countEach(const Json& messages) {
    // One count per message in the list's order, so that index i of the result belongs to message
    // i; fillList() and countOf() rely on this. It can run on a worker, so it must use only its
    // argument and the counter, no widget.
    std::vector<int> counts;
    const TokenCounter& counter = TokenCounter::instance();
    for (const Json& m : messages) counts.push_back(counter.countMessageTokens(contextRoleOf(m), contextContentOf(m)));
    return counts;
}

// The whole list's count: the counter's own, or (for an entry that is not text throughout) the
// sum of what the cards show, plus 3.
int countTotal(const Json& messages) {
    // A failure is logged and then made good by the sum below: cards showing 12 and 30 tokens give
    // 3 + 12 + 30 = 45.
    try {
        return TokenCounter::instance().countContextTokens(messages);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ContextDebugDialog - 上下文计数失败: ") + QString::fromUtf8(e.what()));
    }
    int total = 3;
    for (int c : countEach(messages)) total += c;
    return total;
}

}  // namespace

// Input that is not an array becomes an empty one, so the loops and index accesses elsewhere need
// no check of their own. m_empty and m_list take m_body as their parent, so the class must declare
// m_body before them: members are initialised in order of declaration.
ContextDebugDialog::ContextDebugDialog(Json messages, QWidget* parent)
    : QWidget(parent), m_messages(messages.is_array() ? std::move(messages) : Json::array()),
      m_close(new QToolButton(this)), m_copy(new QToolButton(this)), m_tabs{nullptr, nullptr},
      m_headerLeft(new QLabel(this)), m_headerRight(new QLabel(this)), m_body(new QStackedWidget(this)),
      m_empty(new QLabel(m_body)), m_list(new QListView(m_body)), m_model(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("contextDebugDialog"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setStyleSheet(QStringLiteral(
        "#contextDebugDialog QLabel { color: white; } #contextDebugDialog QToolButton { color: white; } "
        "#contextDebugTabs { background: rgba(255,255,255,26); border-radius: 18px; } "
        "#contextDebugTabs QPushButton { background: transparent; color: rgba(255,255,255,179); border: none; "
        "border-radius: 15px; padding: 6px 12px; } "
        "#contextDebugTabs QPushButton:checked { background: rgba(255,255,255,51); color: white; font-weight: bold; } "
        "#contextDebugList { background: transparent; border: none; } "
        "#contextDebugList QScrollBar:vertical { width: 10px; } "
        "#contextDebugList QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 5px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("contextDebugBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("#contextDebugBar { background: black; }"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    m_close->setObjectName(QStringLiteral("contextDebugClose"));
    m_close->setIcon(paintedIcon(PaintedIcon::close, Qt::white));
    m_close->setToolTip(pickText("关闭", "Close"));
    m_close->setAutoRaise(true);
    // The signal comes first because show() waits for it when the dialog is a window of its own.
    // Under a navigator the page is popped as well, but only while it is the current one, so that
    // no other page is taken away.
    connect(m_close, &QToolButton::clicked, this, [this] {
        emit finished();
        AppNavigator* nav = AppNavigator::of(this);
        if (nav && nav->currentPage() == this) nav->pop();
    });
    auto* tabs = new QWidget(bar);
    tabs->setObjectName(QStringLiteral("contextDebugTabs"));
    tabs->setAttribute(Qt::WA_StyledBackground, true);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(3, 3, 3, 3);
    tabRow->setSpacing(0);
    const QString tabNames[2] = {pickText("上下文消息", "Context messages"), pickText("推理日志", "Thinking log")};
    for (int t = 0; t < 2; ++t) {
        m_tabs[t] = new QPushButton(tabNames[t], tabs);
        m_tabs[t]->setObjectName(t == 0 ? QStringLiteral("contextDebugContextTab")
                                        : QStringLiteral("contextDebugLogTab"));
        m_tabs[t]->setCheckable(true);
        // The chosen tab is drawn bold: room for the bold name and the padding either side, so
        // neither tab's name is cut when it is chosen.
        QFont bold = m_tabs[t]->font();
        bold.setBold(true);
        // A bold name 90 wide gives 90 + 2 * 12 + 4 = 118.
        m_tabs[t]->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(tabNames[t]) + 2 * kTabPadding + 4);
        connect(m_tabs[t], &QPushButton::clicked, this, [this, t] { setTab(t); });
        tabRow->addWidget(m_tabs[t]);
    }
    m_copy->setObjectName(QStringLiteral("contextDebugCopy"));
    m_copy->setIcon(paintedIcon(PaintedIcon::copy));
    m_copy->setToolTip(pickText("复制", "Copy"));
    m_copy->setAutoRaise(true);
    connect(m_copy, &QToolButton::clicked, this, &ContextDebugDialog::copyCurrentTab);
    barRow->addWidget(m_close);
    barRow->addStretch(1);
    barRow->addWidget(tabs);
    barRow->addStretch(1);
    barRow->addWidget(m_copy);
    column->addWidget(bar);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("contextDebugHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setStyleSheet(QStringLiteral("#contextDebugHeader { background: black; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 6, 16, 6);
    m_headerLeft->setObjectName(QStringLiteral("contextDebugHeaderLeft"));
    m_headerRight->setObjectName(QStringLiteral("contextDebugHeaderRight"));
    // The token total takes what the title leaves and wraps there: in a phone-wide window its
    // Chinese line with a three-digit count is wider than the room beside the title.
    m_headerLeft->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_headerRight->setWordWrap(true);
    m_headerRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerRow->addWidget(m_headerLeft);
    headerRow->addWidget(m_headerRight, 1);
    column->addWidget(header);

    m_empty->setObjectName(QStringLiteral("contextDebugEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_list->setObjectName(QStringLiteral("contextDebugList"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along with it.
    m_list->setItemDelegate(new CardDelegate(m_list));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A bar that is shown at all times keeps the viewport width steady, so the cards do not wrap
    // anew when the content outgrows the view.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again after a resize, which the cards need because their height follows
    // from the width.
    m_list->setResizeMode(QListView::Adjust);
    // Rows are laid out 50 at a time with events handled in between, so a long log does not hold
    // up the window.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(50);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->viewport()->setAutoFillBackground(false);
    m_body->insertWidget(DebugEmpty, m_empty);
    m_body->insertWidget(DebugList, m_list);
    column->addWidget(m_body, 1);

    // Must come before rebuild(), whose fillList() reads m_counts.
    computeMessageTokens();
    rebuild();
}

// Finishes when the dialog is done with. With a navigator the dialog is pushed as a page;
// otherwise it becomes a window that deletes itself on closing, sized like the context's window or
// 900 by 700 when there is no context.
QCoro::Task<void> ContextDebugDialog::show(QWidget* context, Json messages) {
    auto* dialog = new ContextDebugDialog(std::move(messages));
    QPointer<ContextDebugDialog> alive(dialog);
    AppNavigator* nav = AppNavigator::of(context);
    if (nav) {
        co_await nav->pushForResult(dialog, QLatin1String(routes::kContextDebug));
        co_return;
    }
    // Without a navigator: a window of its own over the given view.
    dialog->setParent(context ? context->window() : nullptr, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(context ? context->window()->size() : QSize(900, 700));
    // Qualified because the show() of this class, which takes other arguments, hides the one of
    // QWidget.
    dialog->QWidget::show();
    co_await qCoro(dialog, &ContextDebugDialog::finished);
    // The close button only emits the signal when there is no navigator, so the window is closed
    // here. The pointer is checked since the window may already be deleted.
    if (alive) alive->close();
}

// An alpha of 222 out of 255 is about 87% black. The bar and the header lie over it with a solid
// black of their own.
void ContextDebugDialog::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 222)); }

QPushButton* ContextDebugDialog::tabButton(int tab) const { return tab == 0 || tab == 1 ? m_tabs[tab] : nullptr; }

// Choosing the current tab again is not skipped: the click has just unchecked its button, and
// rebuild() checks it again. Other numbers are ignored.
void ContextDebugDialog::setTab(int tab) {
    if (tab != ContextTab && tab != LogTab) return;
    m_tab = tab;
    rebuild();
}

void ContextDebugDialog::setMessages(Json messages) {
    m_messages = messages.is_array() ? std::move(messages) : Json::array();
    computeMessageTokens();
    rebuild();
}

// Only the contents count towards the limit, in QString's 16-bit units. Contents of 12000 and 8000
// make exactly 20000 and are still counted at once; one character more sends the work to a worker.
bool ContextDebugDialog::isLong() const {
    qsizetype chars = 0;
    for (const Json& m : m_messages) chars += contextContentOf(m).size();
    return chars > kLongContextChars;
}

void ContextDebugDialog::computeMessageTokens() {
    ++m_messageCountRuns;
    // Raised for short lists too, so a worker still busy with the previous messages cannot put its
    // counts over the new ones.
    const int generation = ++m_countGeneration;
    // While m_counts is empty, the cards show "…" and countOf() counts for itself.
    m_counts.clear();
    if (isLong()) {
        fireAndForget(countMessagesOnWorker(m_messages, generation));
        return;
    }
    m_counts = countEach(m_messages);
}

// The messages are taken by value and handed to the worker as a shared constant copy, so the count
// depends on neither the dialog nor a later setMessages(). The dialog may be gone after the wait,
// hence the check of self before a member is touched.
QCoro::Task<void> ContextDebugDialog::countMessagesOnWorker(Json messages, int generation) {
    QPointer<ContextDebugDialog> self(this);
    ++m_pendingCounts;
    auto shared = std::make_shared<const Json>(std::move(messages));
    QFuture<std::vector<int>> future = QtConcurrent::run([shared] { return countEach(*shared); });
    std::vector<int> counts = co_await awaitFuture(future);
    if (!self) co_return;
    // Lowered before the generation check, so that an outdated run is taken off the number as
    // well.
    --m_pendingCounts;
    if (generation != m_countGeneration) co_return;
    m_counts = std::move(counts);
    // Works on either tab: with the log showing, the same log lines are filled in again and the
    // counts wait for the next switch.
    fillList();
    emit countsChanged();
}

void ContextDebugDialog::recountTotal() {
    ++m_totalCountRuns;
    const int generation = ++m_totalGeneration;
    if (isLong()) {
        // Dropping the old total makes the header show "…" until the worker answers, instead of a
        // number from an earlier count.
        m_total.reset();
        fireAndForget(countTotalOnWorker(m_messages, generation));
        return;
    }
    m_total = countTotal(m_messages);
}

QCoro::Task<void> ContextDebugDialog::countTotalOnWorker(Json messages, int generation) {
    QPointer<ContextDebugDialog> self(this);
    ++m_pendingCounts;
    // Stays empty when the counter throws. The second attempt is awaited after the handler because
    // C++ does not allow co_await inside a catch block.
    std::optional<int> counted;
    try {
        auto counting = TokenCounter::instance().countContextTokensAsync(messages);
        counted = co_await std::move(counting);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ContextDebugDialog - 上下文计数失败: ") + QString::fromUtf8(e.what()));
    }
    if (!counted) {
        // Entries that are not text throughout: the sum of what the cards show.
        auto shared = std::make_shared<const Json>(std::move(messages));
        QFuture<int> future = QtConcurrent::run([shared] { return countTotal(*shared); });
        counted = co_await awaitFuture(future);
    }
    const int total = *counted;
    if (!self) co_return;
    --m_pendingCounts;
    // If two quick tab switches start runs 5 and 6, the result of run 5 is dropped here whenever
    // it arrives.
    if (generation != m_totalGeneration) co_return;
    m_total = total;
    // The text is built for the current tab, so a total arriving while the log is shown does not
    // replace its line count.
    m_headerRight->setText(headerRightText());
    emit countsChanged();
}

// The index must lie within m_messages. m_counts is filled in one go, so it covers either every
// message or none, and the fallback serves the time until the worker is done.
int ContextDebugDialog::countOf(int index) const {
    if (index < int(m_counts.size())) return m_counts[size_t(index)];
    const Json& m = m_messages[size_t(index)];
    return TokenCounter::instance().countMessageTokens(contextRoleOf(m), contextContentOf(m));
}

// Counts on the calling thread if no total is there yet, and keeps the result, so a second copy
// need not count again.
int ContextDebugDialog::totalNow() {
    if (!m_total) m_total = countTotal(m_messages);
    return *m_total;
}

void ContextDebugDialog::rebuild() {
    // Every rebuild counts the whole list again; the per-message counts stay as they were.
    recountTotal();
    // Header and list both draw on this snapshot, so it is taken before either is filled. Lines
    // logged later appear at the next rebuild.
    m_logs = ThinkingLog::logs();
    for (int t = 0; t < 2; ++t) m_tabs[t]->setChecked(t == m_tab);
    m_headerLeft->setText(m_tab == ContextTab ? pickText("最后消息上下文", "Last context")
                                              : pickText("推理过程日志", "Thinking log"));
    m_headerRight->setText(headerRightText());
    fillList();
}

void ContextDebugDialog::fillList() {
    // Comes before the test for emptiness, so no old cards stay in the model behind the empty
    // text.
    m_model->clear();
    const bool context = m_tab == ContextTab;
    const bool empty = context ? m_messages.empty() : m_logs.isEmpty();
    if (empty) {
        m_empty->setText(
            context ? pickText("没有可用的上下文记录，\n请发送消息后再查看",
                               "No context yet: send a message first")
                    : pickText("没有推理日志记录，\n请发送消息后再查看", "No thinking log yet: send a message first"));
        m_body->setCurrentIndex(DebugEmpty);
        return;
    }
    if (context) {
        for (int i = 0; i < int(m_messages.size()); ++i) {
            const Json& m = m_messages[size_t(i)];
            auto* item = new QStandardItem(pickText("内容：", "Content:") + QStringLiteral(" ") + contextContentOf(m));
            item->setData(pickText("角色：", "Role:") + QStringLiteral(" ") + contextRoleOf(m), HeaderRole);
            const bool known = i < int(m_counts.size());
            item->setData(
                QStringLiteral("tokens: ") + (known ? QString::number(m_counts[size_t(i)]) : QStringLiteral("…")),
                TokensRole);
            m_model->appendRow(item);
        }
    } else {
        for (const QString& line : m_logs) m_model->appendRow(new QStandardItem(line));
    }
    // The blank row of height 100 lets the last card be scrolled clear of the lower edge.
    auto* spacer = new QStandardItem();
    spacer->setData(true, SpacerRole);
    m_model->appendRow(spacer);
    m_body->setCurrentIndex(DebugList);
}

QString ContextDebugDialog::headerLeftText() const { return m_headerLeft->text(); }

QString ContextDebugDialog::headerRightText() const {
    if (m_tab == LogTab) return logLineCount(m_logs.size());
    return QStringLiteral("~ ") + (m_total ? totalLine(*m_total) : pickText("总tokens约为: …", "Total tokens: …"));
}

// Goes by the visible page, since m_empty keeps its last text while the list is shown.
QString ContextDebugDialog::emptyText() const {
    return m_body->currentIndex() == DebugEmpty ? m_empty->text() : QString();
}

// One block per message, with a blank line between blocks and the total at the end. No messages
// give an empty string without a total, which copyContextText() takes as nothing to copy.
QString ContextDebugDialog::contextCopyText() {
    QStringList blocks;
    for (int i = 0; i < int(m_messages.size()); ++i) {
        const Json& m = m_messages[size_t(i)];
        blocks << pickText("角色: ", "Role: ") + contextRoleOf(m) + pickText("\n内容: ", "\nContent: ") +
                      contextContentOf(m) + QStringLiteral("\ntokens: ") + QString::number(countOf(i));
    }
    if (blocks.isEmpty()) return {};
    return blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + totalLine(totalNow());
}

void ContextDebugDialog::copyCurrentTab() {
    if (m_tab == LogTab) {
        // Read afresh from the log and not from m_logs, so the copy can hold lines that were added
        // after the list was filled.
        const QString logs = ThinkingLog::getLogsAsString();
        if (logs.isEmpty()) {
            ToastUtils::showWarning(pickText("没有可复制的推理日志", "No thinking logs to copy"));
            return;
        }
        QGuiApplication::clipboard()->setText(logs);
        ToastUtils::showInfo(pickText("已复制全部推理日志", "All thinking logs copied"));
        return;
    }
    copyContextText(contextCopyText());
}

void ContextDebugDialog::copyContextText(const QString& text) {
    if (text.isEmpty()) {
        ToastUtils::showWarning(pickText("没有可复制的上下文消息", "No context messages to copy"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    ToastUtils::showInfo(pickText("已复制全部上下文消息", "All context messages copied"));
}

}  // namespace vorel
