#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <vector>

namespace vorel {

// The settings tab's list of API configurations in display order, with the rules its actions
// keep: adding or choosing a configuration leaves exactly that one active; deleting the active one
// passes the flag to the first configuration left; an edit keeps the edited one's flag; the list
// never becomes empty through a deletion. Sorting puts active configurations after inactive ones
// without reordering inside either group. Each rule also exists over any list (the static forms),
// so that the owner can apply the same change to the list as its store holds it.
class VOREL_EXPORT ApiConfigDeck {
public:
    enum class RemoveResult { Removed, KeepOne, NotFound };

    [[nodiscard]] const Json& configs() const { return m_configs; }
    [[nodiscard]] int size() const { return int(m_configs.size()); }
    // Replaces the whole list (a reload) and sorts it.
    void setConfigs(Json configs);
    // Replaces the whole list as it is shown, in the order given.
    void showConfigs(Json configs);

    void sortConfigs();
    // Indices into configs() of the configurations the search text matches, in list order; a blank
    // search matches all.
    [[nodiscard]] std::vector<int> filteredIndices(const QString& searchText) const;
    [[nodiscard]] int indexOfId(const QString& id) const;

    // Makes the configuration at `index` the only active one; no re-sort.
    void activate(int index);
    // A configuration the editor created: it becomes the only active one. A second save of the same
    // id replaces the earlier copy instead of adding it twice. Sorts.
    void addConfig(Json config);
    // A configuration the editor saved: replaces the one with its id (keeping that one's flag), or
    // joins inactive when none has it. Sorts.
    void saveEditedConfig(Json config);
    RemoveResult removeAt(int index);

    // The same rules over a list of configurations; `id` names the configuration.
    static void sortConfigs(Json& configs);
    static void activateIn(Json& configs, const QString& id);
    static void addTo(Json& configs, Json config);
    static void saveEditedIn(Json& configs, Json config);
    static RemoveResult removeFrom(Json& configs, const QString& id);

    [[nodiscard]] static bool isActive(const Json& config);
    // What a card shows of a key: 8 characters, "..." and 4 for keys over 12, "..." for shorter.
    [[nodiscard]] static QString maskedKey(const QString& key);

private:
    Json m_configs = Json::array();
};

}  // namespace vorel
