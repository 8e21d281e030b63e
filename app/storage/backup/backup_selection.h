#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QSet>
#include <QString>
#include <optional>

namespace vorel {

// What the user chose to restore: `RestoreOptions` maps a category key to its switch;
// `detailedOptions` maps a category key to its item choices, each keyed by the item's selection
// key ("<id>:<label>") with true for a chosen item. Both are plain JSON objects in the order the
// page built them.
using RestoreOptions = Json;
using DetailedOptions = Json;

// The one set of rules by which the preview names an archive's items and the restore finds them
// again, so that every item the preview lists restores exactly its own records and files.
class VOREL_EXPORT BackupSelection final {
public:
    BackupSelection() = delete;

    // The 13 switch keys in the order the page shows them, and the 11 categories with item lists.
    [[nodiscard]] static const QStringList& categoryKeys();
    [[nodiscard]] static const QStringList& itemCategoryKeys();
    // Every category on.
    [[nodiscard]] static RestoreOptions allCategories();
    // Every listed item of every category of `preview` chosen.
    [[nodiscard]] static DetailedOptions allItems(const Json& preview);

    // The item's id (the empty text when absent; a number in decimal), ":", and its label: its
    // `name`, else `title`, else `fileName`, else "unnamed".
    [[nodiscard]] static QString selectionKey(const Json& item);
    // The text before the first ":" (the whole key when it has none).
    [[nodiscard]] static QString idPart(const QString& key);

    // A category counts as chosen only when its switch is present and true.
    [[nodiscard]] static bool isChosen(const RestoreOptions& options, const char* category);
    // The chosen selection keys of a category; nullopt when the category has no item choices
    // (its map is absent or empty), meaning every item. A map whose items are all unticked gives
    // an empty set: nothing of the category is restored.
    [[nodiscard]] static std::optional<QSet<QString>> chosenKeys(const DetailedOptions& detailed, const char* category);
    // The same reduced to the id parts.
    [[nodiscard]] static std::optional<QSet<QString>> chosenIds(const DetailedOptions& detailed, const char* category);

    // A story file's item id: its name less ".json".
    [[nodiscard]] static QString storyItemId(const QString& fileName);
    // A knowledge-book file's item id: its name less its last extension; a vector side file
    // "<book>.vector.json" has the id of its book, so choosing a book restores both files.
    [[nodiscard]] static QString bookItemId(const QString& fileName);
    // An event-book file's item id: its name less ".json".
    [[nodiscard]] static QString eventBookItemId(const QString& fileName);
    // An injected prompt as the preview lists it: a record without `name` gets its `title`, else
    // the localized unnamed text.
    [[nodiscard]] static Json injectedPromptItem(Json record);
};

}  // namespace vorel
