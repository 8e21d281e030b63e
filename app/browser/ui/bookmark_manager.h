#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QListWidget;
class QStackedLayout;

namespace vorel {

class BrowserEntryStore;

// The bookmark manager: the list in its stored order, with add, edit, delete and drag to reorder.
// Works on its own copy and reports the whole list after every change; tapping a bookmark closes
// the page with its address.
class VOREL_EXPORT BookmarkManager final : public QWidget {
    Q_OBJECT
public:
    BookmarkManager(Json bookmarks, const BrowserEntryStore& entries, std::function<void(const Json&)> onChanged,
                    QWidget* parent = nullptr);

    [[nodiscard]] const Json& bookmarks() const { return m_bookmarks; }
    [[nodiscard]] QListWidget* list() const { return m_list; }

    // The add dialog (index -1) or the edit dialog of one bookmark.
    QCoro::Task<void> showEditor(int index);
    QCoro::Task<void> confirmDelete(int index);
    void importDefaults();
    // Moves the entry at `from` to the drop place `to` (before the entry that was there).
    void moveEntry(int from, int to);
    void openEntry(int index);

private:
    void fireAndForgetEditor(int index);
    void rebuild();
    void report();

    Json m_bookmarks;
    const BrowserEntryStore& m_entries;
    std::function<void(const Json&)> m_onChanged;
    QStackedLayout* m_faces = nullptr;
    QListWidget* m_list = nullptr;
};

}  // namespace vorel
