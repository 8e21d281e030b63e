#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vorel {

class AppStores;

// What the chat management page edits, without widgets: the values of one chat's settings loaded
// from its record (with the page's own defaults and limits), the stored role, mask and API lists
// the pickers offer, the manual prompts with their groups, the tool and MCP server switches, and
// the record that Save or an immediate change hands to the page's opener.
//
// The model never stores the chat record: the opener's `onSaved` does. It stores the global role,
// mask and API lists when an editor on the page delivers a record, and the default display
// settings.
class VOREL_EXPORT ChatManagementModel final : public QObject {
    Q_OBJECT
public:
    using Saved = std::function<void(Json record)>;

    // One built-in tool the chat may use.
    struct ToolRow {
        QString name;
        QString description;
    };

    ChatManagementModel(Json record, AppStores& stores, Saved onSaved, QObject* parent = nullptr);

    // Reads the stored lists and fills every value from the record. An unreadable list leaves the
    // model unloaded with `loadError` set: Save must then stay off, since handing defaults over
    // the record would drop its role and settings.
    [[nodiscard]] QCoro::Task<bool> load(QString allGroupName);
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] const QString& loadError() const { return m_loadError; }

    [[nodiscard]] const Json& record() const { return m_record; }
    [[nodiscard]] QString chatId() const;
    [[nodiscard]] AppStores& stores() const { return m_stores; }

    // ---- Values (record keys as the page shows them) ----
    [[nodiscard]] Json value(const char* key) const;
    [[nodiscard]] bool flag(const char* key) const;
    [[nodiscard]] double number(const char* key) const;
    [[nodiscard]] qint64 integer(const char* key) const;
    [[nodiscard]] QString text(const char* key) const;
    // Sets a page value (kept to the key's kind and limits); nothing is handed over.
    void setValue(const char* key, Json value);
    // Sets a page value and hands the record over at once, with every key handed over earlier in
    // this visit at its latest value.
    void applyNow(const char* key, Json value);
    // The record an immediate change hands over: the record as given plus the applied keys.
    [[nodiscard]] Json appliedRecord() const;
    [[nodiscard]] const Json& applied() const { return m_applied; }

    QString title;
    QString systemPrompt;
    QString budgetText;   // the chat's own context budget as typed
    QString historyText;  // the chat's own history count as typed

    // ---- Role, mask and API pickers ----
    Json roles = Json::array();
    Json masks = Json::array();
    Json apis = Json::array();
    std::optional<QString> selectedRoleId, selectedMaskId, selectedApiId;

    // A chip tap: a role or mask toggles (role play follows the role) and the title becomes the
    // default title; an API chip only switches.
    void tapRole(const QString& id);
    void tapMask(const QString& id);
    void tapApi(const QString& id);
    void setRolePlay(bool on);
    [[nodiscard]] bool autoSpeechAvailable() const;
    [[nodiscard]] std::optional<Json> selectedRole() const;
    [[nodiscard]] std::optional<Json> selectedMask() const;
    [[nodiscard]] std::optional<Json> selectedApi() const;

    // Records delivered by the editors; each stores the whole list (roles and masks without
    // waiting). A role replaces the one with its id, else (an overwrite the editor confirmed) the
    // one with its name, else it is appended.
    void putRole(const Json& role);
    void putEditedRole(Json role);
    void addMask(const Json& mask);
    void putEditedMask(Json mask);
    // False (and an error for the user) when the list could not be stored.
    [[nodiscard]] QCoro::Task<bool> putApi(Json config, bool editingSelected);
    // Reads the API list again (after an editor closed); drops a selection that vanished.
    [[nodiscard]] QCoro::Task<void> reloadApiConfigs();

    // ---- Prompts ----
    Json manualPrompts = Json::array();
    QStringList enabledPromptIds;  // insertion order
    QStringList groups;
    QString currentGroup;
    QString allGroupName;
    QHash<QString, QStringList> groupPromptIds;
    QSet<QString> expandedPrompts;
    [[nodiscard]] Json filteredPrompts() const;
    void setPromptEnabled(const QString& id, bool on);
    void toggleGroupPrompts(bool enable);

    // ---- Tools and MCP servers ----
    QList<ToolRow> offeredTools;
    Json mcpServers = Json::array();
    Json enabledTools = Json::object();
    Json enabledMcpServers = Json::object();
    // Fills the two maps from the record with an entry false for every tool and server without one.
    void setToolsAndServers(QList<ToolRow> tools, Json servers);
    void switchTool(const QString& name, bool on);
    void switchMcpServer(const QString& id, bool on);

    // ---- Save ----
    // The messages of the two override fields, empty when they pass or the override is off.
    [[nodiscard]] QString budgetError() const;
    [[nodiscard]] QString historyError() const;
    // The override fields' texts as typed: a number within range goes into the values.
    void setBudgetText(const QString& text);
    void setHistoryText(const QString& text);
    // The edited record Save hands over.
    [[nodiscard]] Json buildSavedRecord() const;
    // Hands a record to the opener (Save).
    void handOver(Json saved) const {
        if (m_onSaved) m_onSaved(std::move(saved));
    }

    // ---- Display defaults ----
    // The 49 members of the default display settings from the current values.
    [[nodiscard]] Json displayDefaultsFromValues() const;
    // Every member back to its built-in value (page values only).
    void resetDisplayValues();

    // ---- Helpers ----
    [[nodiscard]] static Json dedupeApiConfigsById(const Json& list);
    [[nodiscard]] static Json convertToStringMap(const Json& value);
    // "Alice & Bob", "Alice", "Bob", else "新对话"/"New conversation".
    [[nodiscard]] static QString defaultTitle(const Json& role, const Json& mask);
    // The file name of a knowledge book made for a chat's memories from the chat title.
    [[nodiscard]] static QString memoryBookFileName(const QString& title);
    // The message of an override field's text; empty when it passes.
    [[nodiscard]] static QString overrideFieldError(const QString& text, bool budget);
    // The record keys Save writes, in the order it writes them.
    [[nodiscard]] static const QList<const char*>& savedKeys();

signals:
    // Any value changed; the tabs redraw.
    void changed();

private:
    void readValues();
    void buildGroups();

    Json m_record;
    AppStores& m_stores;
    Saved m_onSaved;
    Json m_values = Json::object();
    Json m_applied = Json::object();
    bool m_loaded = false;
    QString m_loadError;
};

}  // namespace vorel
