#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QScrollArea;

namespace vorel {

class PageAppBar;

// One archived topic, read only: every message of the snapshot as it was stored (continue
// requests included) over the role's background when the snapshot names one. Tapping a message
// copies its text; the reload button asks before the topic replaces the chat's conversation.
class VOREL_EXPORT ChatHistoryViewerPage final : public QWidget {
    Q_OBJECT
public:
    // `onLoadBack` is started (not awaited) when the user confirms the reload; the page then closes
    // with true. Without it the opener reads the true and loads the topic itself.
    explicit ChatHistoryViewerPage(Json snapshot, std::function<void()> onLoadBack = {}, QWidget* parent = nullptr);

    [[nodiscard]] const Json& snapshot() const { return m_snapshot; }
    [[nodiscard]] PageAppBar* appBar() const { return m_bar; }
    // The bubble of the message at `index` of the snapshot, or null.
    [[nodiscard]] QWidget* messageItem(int index) const;
    [[nodiscard]] QScrollArea* list() const { return m_scroll; }

    [[nodiscard]] QCoro::Task<void> confirmReload();
    static void copyToClipboard(const QString& text);

signals:
    // The page is done with `result` (true: load the topic back).
    void finished(const QVariant& result);

private:
    QWidget* buildMessageItem(const Json& message, QWidget* parent);
    void close(const QVariant& result);

    Json m_snapshot;
    std::function<void()> m_onLoadBack;
    PageAppBar* m_bar;
    QScrollArea* m_scroll;
    QList<QWidget*> m_items;
};

}  // namespace vorel
