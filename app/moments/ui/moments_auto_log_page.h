#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class MomentsAutoLog;

// The background poster's log as a page: the newest 100 lines, oldest first, each as selectable
// text in its stored form, under a count; Clear empties the log and its file at once, without a
// question. The lines are read when the page opens and after a clear.
class VOREL_EXPORT MomentsAutoLogPage final : public QWidget {
    Q_OBJECT
public:
    explicit MomentsAutoLogPage(MomentsAutoLog& log, QWidget* parent = nullptr);

    void reload();
    void clearLog();

    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QLabel* emptyLabel() const { return m_empty; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }

private:
    MomentsAutoLog& m_log;
    QStringList m_lines;
    QToolButton* m_clear;
    QLabel* m_count;
    QLabel* m_empty;
    QWidget* m_listHost;
    QVBoxLayout* m_rows;
};

}  // namespace vorel
