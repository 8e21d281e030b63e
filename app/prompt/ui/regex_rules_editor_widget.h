#pragma once

#include "platform/vorel_export.h"
#include "prompt/regex_script.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace vorel {

// The embedded editor of one list of regex rules with the switch that turns the list on. It keeps
// no rules of its own: every change goes to `onScriptsChanged` (the host calls setScripts back),
// then `onAutoSave` when given. Toggling the switch does not auto-save.
class VOREL_EXPORT RegexRulesWidget : public QWidget {
    Q_OBJECT
public:
    RegexRulesWidget(QList<RegexScript> scripts, std::function<void(const QList<RegexScript>&)> onScriptsChanged,
                     bool enabled, std::function<void(bool)> onEnabledChanged, std::function<void()> onAutoSave = {},
                     QWidget* parent = nullptr);

    void setScripts(const QList<RegexScript>& scripts);
    [[nodiscard]] const QList<RegexScript>& scripts() const { return m_scripts; }
    // nullopt: every rule is shown.
    [[nodiscard]] std::optional<QString> selectedGroup() const { return m_selectedGroup; }
    void selectGroup(const std::optional<QString>& group);

    void changeScripts(const QList<RegexScript>& scripts);
    void setAllEnabled(bool enabled);
    void processImportData(const QString& text);
    // The "Import Method" question of the group menu: from a file or from the clipboard.
    [[nodiscard]] QCoro::Task<void> importRegexRules();
    [[nodiscard]] QCoro::Task<void> importFromFile();
    void importFromClipboard();
    // Writes the shown rules to the private temporary folder and hands the file to the share sheet
    // (on the desktop: a save dialog), reporting through toasts.
    [[nodiscard]] QCoro::Task<void> exportCurrentGroup();
    void showRuleDialog(std::optional<int> index = std::nullopt);

private:
    void rebuild();

    QList<RegexScript> m_scripts;
    std::function<void(const QList<RegexScript>&)> m_onScriptsChanged;
    bool m_enabled;
    std::function<void(bool)> m_onEnabledChanged;
    std::function<void()> m_onAutoSave;
    std::optional<QString> m_selectedGroup;
    QVBoxLayout* m_body;
    QWidget* m_content = nullptr;
};

}  // namespace vorel
