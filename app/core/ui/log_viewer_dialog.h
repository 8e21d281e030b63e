#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <functional>

class QLabel;

namespace vorel {

class LogLinesList;

// A window-filling, dark viewer of a log kept elsewhere (the thinking log, a feature's own log):
// a bar with close, copy and clear, a strip with a heading and the number of entries, and one
// card per entry with its text selectable in a monospace font. It reads the log when it opens and
// after it was cleared; lines written meanwhile show the next time. Each screen gives its own
// texts and the log to read.
class VOREL_EXPORT LogViewerDialog final : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        QString title;        // the pill in the bar
        QString heading;      // the strip's text at the left
        QString countSuffix;  // after the number of entries (" 条日志" / " logs")
        QString emptyText;    // the body of an empty log
        QString clearTitle;   // the question before clearing
        QString clearQuestion;
        QString clearConfirm;   // its red button
        QString copiedToast;    // copied everything
        QString nothingToCopy;  // copying an empty log
        QString clearedToast;
    };
    struct Source {
        std::function<QStringList()> lines;  // oldest first
        std::function<void()> clear;
    };

    LogViewerDialog(Texts texts, Source source, QWidget* parent = nullptr);
    ~LogViewerDialog() override;

    // Opens the viewer over the application's window and returns when it is closed.
    static QCoro::Task<void> show(QWidget* context, Texts texts, Source source);

    // Reads the log again and redraws.
    void refresh();
    // Copies every entry, joined by line breaks, or warns when there is none.
    void copyAll();
    // Asks first; on yes empties the log and redraws.
    QCoro::Task<void> clearAll();

    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QString countText() const;

private:
    Texts m_texts;
    Source m_source;
    QStringList m_lines;
    QLabel* m_count;
    QLabel* m_empty;
    LogLinesList* m_list;
};

}  // namespace vorel
