#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace vorel {

class WindowedRowList;

// A window-filling reader of a log kept as lines of text, such as the application's thinking log:
// a black bar with a close button, the title in a pill, and copy and clear buttons; a strip with a
// subtitle and the number of lines; then one dark card per line, oldest first, the line as
// selectable monospace text. Cards are built only near the visible part, so a long log opens at
// once. The viewer reads the lines when it opens and again after a clear; it does not follow lines
// written meanwhile. Close pops the application's navigator.
class VOREL_EXPORT LogLinesViewer final : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;          // in the bar's pill
        QString subtitle;       // at the left of the strip
        QString emptyText;      // centred when there is no line
        QString copiedToast;    // after Copy put the lines on the clipboard
        QString nothingToCopy;  // the warning of Copy on an empty log
        QString clearTitle;     // the question asked before clearing
        QString clearText;
        QString clearConfirm;  // its red confirming button
        QString clearedToast;
    };
    struct Source {
        std::function<QStringList()> lines;  // oldest first
        std::function<void()> clear;
    };

    LogLinesViewer(Texts texts, Source source, QWidget* parent = nullptr);

    // Reads the lines again and redraws.
    void reload();
    // The lines joined by "\n" to the clipboard, or the warning when there are none.
    void copyAll();
    // Asks, then clears the log and redraws.
    [[nodiscard]] QCoro::Task<void> askAndClear();

    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] QLabel* emptyLabel() const { return m_empty; }
    [[nodiscard]] WindowedRowList* cardList() const { return m_list; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QToolButton* copyButton() const { return m_copy; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Texts m_texts;
    Source m_source;
    QStringList m_lines;
    QToolButton* m_close;
    QToolButton* m_copy;
    QToolButton* m_clear;
    QLabel* m_count;
    QLabel* m_empty;
    WindowedRowList* m_list;
};

}  // namespace vorel
