#pragma once

#include "core/ui/windowed_row_list.h"
#include "platform/vorel_export.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

namespace vorel {

class StorySession;
class StoryTalkRow;

// The revealed lines of the story reader, built only near the visible part (a story may have tens
// of thousands of lines). Row 0 is the room under the page's bar; row i + 1 shows line i. It
// follows the session: a reveal adds a row, an edit, delete or rewrite rebuilds only the rows it
// touched. While idle it builds the row of the next hidden line, so a reveal only places it. The
// rows' requests reach the page through its signals.
class VOREL_EXPORT StoryTalkList final : public WindowedRowList {
    Q_OBJECT
public:
    explicit StoryTalkList(const StorySession& session, QWidget* parent = nullptr);

    // Lines shown (rows less the room at the top).
    [[nodiscard]] int shownCount() const { return m_shown; }
    void setTopInset(int pixels);

    // Every line anew (the story was decoded again).
    void reloadAll();
    // As many rows as the session has revealed lines.
    void syncProgress();
    // The session replaced `removed` lines from `first` on with `inserted` new ones.
    void linesReplaced(qsizetype first, qsizetype removed, qsizetype inserted);

    // The built row of line `index`, else null.
    [[nodiscard]] StoryTalkRow* rowOfLine(int index) const;
    [[nodiscard]] StoryTalkRow* rowOfKey(const QString& key) const;
    // The line whose menu is open ("" for none): built rows follow at once, new rows are built so.
    void setOpenMenu(const QString& key);
    [[nodiscard]] const QString& openMenu() const { return m_openMenu; }
    // Lines being rewritten cannot be swiped.
    void setLockedKeys(const QSet<QString>& keys);

Q_SIGNALS:
    void tapped(const QString& key);
    void copyRequested(const QString& key);
    void rewriteSingleRequested(const QString& key);
    void rewriteFollowingRequested(const QString& key);
    void deleteRequested(const QString& key);
    void editRequested(const QString& key);

protected:
    QWidget* buildRow(int row) override;
    void prepareRow(QWidget* widget, int width) override;

private:
    [[nodiscard]] StoryTalkRow* buildLine(int index);
    // The row keys: the room at the top, then each shown line's key.
    [[nodiscard]] QStringList rowKeys() const;
    // Builds the next hidden line's row now (run when the list is idle).
    void prepareNext();
    void dropPrepared();

    QTimer m_prepareTimer;
    QPointer<StoryTalkRow> m_prepared;
    int m_preparedLine = -1;
    const StorySession& m_session;
    int m_shown = 0;
    int m_topInset = 56;
    QString m_openMenu;
    QSet<QString> m_locked;
};

}  // namespace vorel
