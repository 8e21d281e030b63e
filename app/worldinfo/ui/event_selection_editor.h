#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace vorel {

class FlowLayout;

// Picks events of the book for an "events" condition: a search over number, title and
// description, a list of candidates with check boxes, and the picked events as chips in the order
// they were ticked (a chip's close button drops it). Without candidates it only says so.
class VOREL_EXPORT EventSelectionEditor final : public QWidget {
    Q_OBJECT
public:
    // The unlock list grows up to 300 pixels; the completion list keeps 200 with its scroll bar.
    enum class Kind { unlock, complete };

    // `candidates`: the book's events without the one being edited, in list order. `selection`:
    // the events picked so far.
    EventSelectionEditor(Kind kind, Json candidates, Json selection, QWidget* parent = nullptr);

    [[nodiscard]] const Json& selection() const { return m_selection; }
    [[nodiscard]] QStringList selectedIds() const;
    // The candidates the search lets through, in list order.
    [[nodiscard]] Json shownCandidates() const;

    void setQuery(const QString& query);
    // Ticks (appends) or clears (removes every pick with that id) the candidate with that id.
    void setChecked(const QString& id, bool checked);

private:
    void rebuildCandidates();
    void rebuildChips();

    Kind m_kind;
    Json m_candidates;
    Json m_selection;
    QString m_query;
    QLineEdit* m_search = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_chipArea = nullptr;
    FlowLayout* m_chips = nullptr;
    QWidget* m_chipHeading = nullptr;
    QWidget* m_noneHint = nullptr;
};

}  // namespace vorel
