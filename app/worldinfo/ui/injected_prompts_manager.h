#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vorel {

class PromptCardView;
class PromptStore;
struct PromptCard;

// The per-chat choice of "manual" injected prompts: one card with a switch per manual prompt, a
// group bar with "Enable all" / "Disable all" for the chosen group, and every change reported to
// `onChanged` with the chat's whole set of enabled ids (insertion order: ids given at opening
// first, then each id switched on, at the end). Ids of prompts it does not list are kept. It
// neither reads nor writes the chat record: its host stores each reported set and, when that
// store fails, puts the stored set back with setEnabledPromptIds. Without manual prompts it says
// where they are made and leads to the library; it follows the library's changes.
class VOREL_EXPORT InjectedPromptsManager final : public QWidget {
    Q_OBJECT
public:
    InjectedPromptsManager(QStringList enabledPromptIds, std::function<void(const QStringList&)> onChanged,
                           PromptStore& store, QWidget* parent = nullptr);
    ~InjectedPromptsManager() override;

    // Reads the library (migrating legacy labels, written back once) and lists its manual prompts.
    // Runs once right after construction, when the event loop next turns.
    void initData();
    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    [[nodiscard]] const QStringList& enabledPromptIds() const { return m_enabledPromptIds; }
    // Replaces the working set (no onChanged).
    void setEnabledPromptIds(const QStringList& ids);

    [[nodiscard]] const Json& prompts() const { return m_prompts; }
    [[nodiscard]] const QStringList& groups() const { return m_groups; }
    [[nodiscard]] const QString& currentGroup() const { return m_currentGroup; }
    // The manual prompts listed for the current group.
    [[nodiscard]] Json currentGroupPrompts() const;
    [[nodiscard]] PromptCardView* listView() const { return m_view; }
    [[nodiscard]] bool isExpanded(const QString& id) const { return m_expanded.contains(id); }

    void switchGroup(const QString& name);
    void switchWholeGroup(bool enable);
    void setPromptEnabled(const QString& id, bool enabled);
    void toggleExpand(const QString& id);

private:
    void rebuild();
    [[nodiscard]] PromptCard cardAt(int row) const;
    [[nodiscard]] std::vector<int> currentRows() const;
    void changed();

    QStringList m_enabledPromptIds;
    std::function<void(const QStringList&)> m_onChanged;
    PromptStore& m_store;
    bool m_loaded = false;
    Json m_prompts = Json::array();
    QStringList m_groups;
    QHash<QString, QSet<QString>> m_groupPromptIds;
    QString m_currentGroup;
    QSet<QString> m_expanded;
    std::vector<int> m_rows;

    QWidget* m_groupBar;
    bool m_rereading = false;
    QStackedWidget* m_body;
    QWidget* m_emptyPanel;
    QLabel* m_empty;
    PromptCardView* m_view;
};

}  // namespace vorel
