#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace vorel {

// The context inspector: the message list of the last context assembly, one card per message with
// its role, its whole content and its token estimate (cl100k_base), with the total; and the
// process's thinking log. A full-screen page over the chat; the copy button puts the shown tab on
// the clipboard. Long contexts are counted on a worker thread, so opening it never stalls.
class VOREL_EXPORT ContextDebugDialog final : public QWidget {
    Q_OBJECT
public:
    enum Tab { ContextTab = 0, LogTab = 1 };

    explicit ContextDebugDialog(Json messages, QWidget* parent = nullptr);

    // Opens the inspector over `messages` (a copy of the last context) as a page of the
    // application's navigator and waits until it is closed.
    static QCoro::Task<void> show(QWidget* context, Json messages);

    [[nodiscard]] int currentTab() const { return m_tab; }
    void setTab(int tab);
    // Gives the dialog another list: its per-message counts are made again.
    void setMessages(Json messages);
    [[nodiscard]] const Json& messages() const { return m_messages; }

    // The token counts as known now (a count still being made is missing).
    [[nodiscard]] const std::vector<int>& messageTokenCounts() const { return m_counts; }
    [[nodiscard]] std::optional<int> totalTokens() const { return m_total; }
    // How often the per-message counts and the total were made (a tab switch makes only the total).
    [[nodiscard]] int messageCountRuns() const { return m_messageCountRuns; }
    [[nodiscard]] int totalCountRuns() const { return m_totalCountRuns; }
    // Whether a count is still running on a worker.
    [[nodiscard]] bool isCounting() const { return m_pendingCounts > 0; }

    [[nodiscard]] QString headerLeftText() const;
    [[nodiscard]] QString headerRightText() const;
    // The centred text of an empty tab, or "".
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] QListView* list() const { return m_list; }
    [[nodiscard]] QToolButton* copyButton() const { return m_copy; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QPushButton* tabButton(int tab) const;

    // The copy button: the shown tab's text to the clipboard, or a warning when there is none.
    void copyCurrentTab();
    // What copying the context tab puts on the clipboard ("" when there are no messages).
    [[nodiscard]] QString contextCopyText();
    // Puts a context's copy text on the clipboard with its notice; a warning when it is empty.
    static void copyContextText(const QString& text);

signals:
    void finished();
    // A count finished (the header and cards show it).
    void countsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void computeMessageTokens();
    void recountTotal();
    [[nodiscard]] QCoro::Task<void> countMessagesOnWorker(Json messages, int generation);
    [[nodiscard]] QCoro::Task<void> countTotalOnWorker(Json messages, int generation);
    [[nodiscard]] int countOf(int index) const;
    [[nodiscard]] int totalNow();
    [[nodiscard]] bool isLong() const;
    void fillList();

    Json m_messages;
    int m_tab = ContextTab;
    std::vector<int> m_counts;
    std::optional<int> m_total;
    int m_messageCountRuns = 0;
    int m_totalCountRuns = 0;
    int m_pendingCounts = 0;
    int m_countGeneration = 0;
    int m_totalGeneration = 0;
    QStringList m_logs;

    QToolButton* m_close;
    QToolButton* m_copy;
    QPushButton* m_tabs[2];
    QLabel* m_headerLeft;
    QLabel* m_headerRight;
    QStackedWidget* m_body;
    QLabel* m_empty;
    QListView* m_list;
    QStandardItemModel* m_model;
};

}  // namespace vorel
