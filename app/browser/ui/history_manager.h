#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace vorel {

// The browsing history by day ("Today", "Yesterday", then dates), with a search over titles and
// addresses, delete one and clear all. Reports the whole list after every change; tapping an entry
// closes the page with its address.
class VOREL_EXPORT HistoryManager final : public QWidget {
    Q_OBJECT
public:
    HistoryManager(Json history, std::function<void(const Json&)> onChanged, QWidget* parent = nullptr);

    [[nodiscard]] const Json& history() const { return m_history; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }

    QCoro::Task<void> confirmDelete(int originalIndex);
    QCoro::Task<void> confirmClearAll();

private:
    void rebuild();

    Json m_history;
    std::function<void(const Json&)> m_onChanged;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clearAll = nullptr;
    QVBoxLayout* m_body = nullptr;
};

}  // namespace vorel
