#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vorel {

class PromptStore;

// The library page's working copy of the injected prompts: the migrated list, its groups, the
// group and search filter (over lower-cased texts kept per load) and every change the page makes.
// A change reads the stored list again and acts on the row the person chose (the same place among
// the prompts that share its id), so prompts stored elsewhere meanwhile are kept.
class VOREL_EXPORT InjectedPromptLibrary final {
public:
    enum class Result { done, notFound, notSaved };

    explicit InjectedPromptLibrary(PromptStore& store);

    // Reads and migrates the library; the migrated list is written back once when a legacy label
    // changed. False only when that write failed (the page works on the migrated list anyway).
    bool load();

    [[nodiscard]] const Json& prompts() const { return m_prompts; }
    [[nodiscard]] int size() const { return int(m_prompts.size()); }
    // "全部" / "All" first, then each non-empty group in the order of its first prompt.
    [[nodiscard]] const QStringList& groups() const { return m_groups; }
    // The groups without the all-prompts entry (what the editor offers).
    [[nodiscard]] QStringList groupNames() const { return m_groups.mid(1); }
    [[nodiscard]] const QString& currentGroup() const { return m_currentGroup; }
    void setCurrentGroup(const QString& group);
    [[nodiscard]] const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    // Library indexes of the prompts the group and the search let through, in library order.
    [[nodiscard]] const std::vector<int>& filtered() const { return m_filtered; }

    Result toggleStatus(int index);
    Result toggleRole(int index);
    // Sets the status of every prompt whose id is in `ids` (none: the list is stored unchanged).
    Result setStatus(const QStringList& ids, const QString& status);
    Result removeAt(int index);
    // Removes every prompt whose id is in `ids`, in one write.
    Result removeIds(const QStringList& ids);
    Result clear();
    // Stores a new prompt under a fresh clock-made id, at the end.
    Result add(Json prompt);
    // Replaces the prompt at `index` by the editor's result.
    Result updateAt(int index, Json prompt);

    // A drag of the filtered row `oldIndex` to the gap `newIndex` (counted before the row is taken
    // out): the library places (from, to) of the move, or nothing when it moves nothing. Prompts the
    // filters hide keep their places between the visible ones.
    [[nodiscard]] static std::optional<std::pair<int, int>> reorderPlaces(const std::vector<int>& filtered,
                                                                          int libraryLength, int oldIndex,
                                                                          int newIndex);
    // Applies such a drag to the stored list and adopts it (no reload of the page follows).
    Result reorder(int oldIndex, int newIndex);

private:
    // The place of the row `index` of the working copy in `stored`, or -1.
    [[nodiscard]] int locate(const Json& stored, int index) const;
    // Runs `change` on the list as stored now, in the store; it is written when `change` answers done.
    Result edit(const std::function<Result(Json& stored)>& change);
    // Takes `list` as the working copy: groups, search texts and filter rebuilt.
    void adopt(Json list);
    void refilter();

    PromptStore& m_store;
    Json m_prompts = Json::array();
    QStringList m_groups;
    QString m_currentGroup;
    QString m_searchQuery;
    std::vector<QString> m_lowerNames, m_lowerContents, m_groupOf;
    std::vector<int> m_filtered;
};

}  // namespace vorel
