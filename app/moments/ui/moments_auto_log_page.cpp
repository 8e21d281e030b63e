/*
 * Shows the log of moments generated in the background as a scrollable column of selectable
 * labels, or a centred note when there is nothing to show. The constructor builds the fixed parts
 * and ends with reload(), which alone fills the rows, the count and the choice between list and
 * note. clearLog() empties the log and runs reload() again. The log is held by reference, so it
 * must outlive the page.
 */
#include "moments/ui/moments_auto_log_page.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"
#include "moments/moments_auto_log.h"
#include "moments/moments_auto_log_text.h"

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

MomentsAutoLogPage::MomentsAutoLogPage(MomentsAutoLog& log, QWidget* parent) : QWidget(parent), m_log(log) {
    setObjectName(QStringLiteral("momentsAutoLogPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(pickText("后台生成朋友圈日志", "Background Moments logs"), "autoLogBack",
                                 PaintedIcon::back, pickText("返回", "Back"), this);
    m_clear = bar->addIconButton("autoLogClear", PaintedIcon::close, pickText("清空", "Clear"));
    column->addWidget(bar);

    m_empty = new QLabel(pickText("暂无后台日志", "No background logs"), this);
    m_empty->setObjectName(QStringLiteral("autoLogEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);

    m_listHost = new QWidget(this);
    auto* listColumn = new QVBoxLayout(m_listHost);
    listColumn->setContentsMargins(16, 8, 16, 8);
    m_count = new QLabel(m_listHost);
    m_count->setObjectName(QStringLiteral("autoLogCount"));
    m_count->setAlignment(Qt::AlignRight);
    m_count->setStyleSheet(QStringLiteral("color: grey;"));
    listColumn->addWidget(m_count);
    auto* scroll = new QScrollArea(m_listHost);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rowsHost = new QWidget(scroll);
    m_rows = new QVBoxLayout(rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    scroll->setWidget(rowsHost);
    listColumn->addWidget(scroll, 1);
    column->addWidget(m_listHost, 1);

    connect(m_clear, &QToolButton::clicked, this, &MomentsAutoLogPage::clearLog);
    // Comes last because reload() writes to m_rows, m_count, m_empty and m_listHost, which must
    // exist by then.
    reload();
}

void MomentsAutoLogPage::reload() {
    m_lines = m_log.latest();
    // Takes out the stretch added by the previous run as well as the labels; its widget() is null,
    // and deleting null does nothing. A layout item does not own its widget, so both are deleted.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& line : std::as_const(m_lines)) {
        // The file keeps the lines as written; the page shows them in the person's language.
        auto* row = plainLabel(MomentsAutoLogText::shown(line), m_rows->parentWidget());
        row->setObjectName(QStringLiteral("autoLogLine"));
        row->setTextFormat(Qt::PlainText);
        row->setWordWrap(true);
        row->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
    m_count->setText(logLineCount(m_lines.size()));
    // Both widgets have stretch 1 in the page's column and exactly one is visible, so that one
    // gets all the room below the bar.
    m_empty->setVisible(m_lines.isEmpty());
    m_listHost->setVisible(!m_lines.isEmpty());
}

void MomentsAutoLogPage::clearLog() {
    m_log.clear();
    reload();
    ToastUtils::showInfo(pickText("后台日志已清空", "Background logs cleared"));
}

}  // namespace vorel
