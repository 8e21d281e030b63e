/*
 * Compares two texts on a worker thread and writes the resulting edits into a read-only text edit.
 * Control goes from showDifference through the awaited future to showEdits, which refills the
 * document and emits differenceShown. A generation counter shared by overlapping calls lets just
 * the newest one reach the screen.
 */
#include "core/ui/text_diff_view.h"
#include "core/future_await.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

TextDiffView::TextDiffView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("textDiffView"));
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(12);
    document()->setDefaultFont(mono);
    setFont(mono);
}

QCoro::Task<void> TextDiffView::showDifference(QString before, QString after) {
    const quint64 generation = ++m_generation;
    QPointer<TextDiffView> self(this);
    QFuture<TextDiff::Result> work =
        QtConcurrent::run([before, after] { return TextDiff::compare(before, after, kCharacterDiffBudget); });
    const TextDiff::Result result = co_await awaitFuture(work);
    // The pointer is tested first, since m_generation belongs to a widget that may be gone after
    // the wait. With two overlapping calls numbered 1 and 2, the first resumes to find 2 and
    // stops.
    if (!self || generation != m_generation) co_return;
    // Set before showEdits, whose signal handlers may ask isLineLevel.
    m_lineLevel = result.lineLevel;
    showEdits(result.edits);
}

void TextDiffView::showEdits(const TextDiff::Edits& edits) {
    clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // Passed explicitly, or kept text after an insertion would take on its green.
    const QTextCharFormat plain;
    QTextCharFormat inserted;
    inserted.setForeground(insertedForeground());
    inserted.setBackground(insertedBackground());
    QTextCharFormat deleted;
    deleted.setForeground(deletedForeground());
    deleted.setBackground(deletedBackground());
    for (const auto& edit : edits) {
        switch (edit.operation) {
        case TextDiff::Operation::Equal:
            cursor.insertText(edit.text, plain);
            break;
        case TextDiff::Operation::Insert:
            cursor.insertText(edit.text, inserted);
            break;
        case TextDiff::Operation::Delete:
            cursor.insertText(edit.text, deleted);
            break;
        }
    }
    cursor.endEditBlock();
    moveCursor(QTextCursor::Start);
    Q_EMIT differenceShown();
}

}  // namespace vorel
