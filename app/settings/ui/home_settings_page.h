#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QListWidget;

namespace vorel {

class PreferenceValueStore;

// The Discovery tab's catalogue sources: an ordered list of base URLs that the person adds, edits
// (swipe left), deletes after typing "delete" (swipe right) and drags into order by the handle.
// Every change is saved at once under `home_api_urls` (and announced, so the Discovery tab follows
// it); while nothing is stored the page shows the default source without storing it.
class VOREL_EXPORT HomeSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit HomeSettingsPage(PreferenceValueStore& preferences, QWidget* parent = nullptr);

    [[nodiscard]] const Json& sources() const { return m_sources; }
    [[nodiscard]] QListWidget* list() const { return m_list; }

    // The add dialog (index -1) or the edit dialog of one source.
    QCoro::Task<void> showUrlDialog(int index);
    // Asks for the word "delete"; removes the source and saves when it is typed.
    QCoro::Task<void> confirmAndRemove(int index);
    // A drop of the row at `from` onto the place `to`, counted before the row is taken out.
    void moveSource(int from, int to);

private:
    void loadSettings();
    void saveSettings();
    void rebuild();

    PreferenceValueStore& m_prefs;
    Json m_sources = Json::array();
    QListWidget* m_list;
};

}  // namespace vorel
