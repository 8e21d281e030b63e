#pragma once

#include "platform/vorel_export.h"
#include "storage/stores/documents_folder.h"

#include <QString>
#include <memory>
#include <vector>

namespace vorel {

class ApiConfigStore;
class BackupSection;
class ChatHistoryStore;
class ChatRowStore;
class ChatStore;
class DbService;
class EventBookStore;
class KnowledgeBookStore;
class LivePageStore;
class McpServerStore;
class MomentStore;
class NotebookStore;
class PathProvider;
class PreferenceStore;
class PreferenceValueStore;
class PromptStore;
class RoleStore;
class SecureStore;
class StoryStore;

// One instance of every record store over one world: the preference store, the secure store, the
// documents folder and the application database in it. Each record family has exactly one door,
// its store here: the composition root builds the process's set once (AppContext, installAreas)
// and hands each service and page the store it needs by reference; a test builds one for its
// temporary world. There is no process-wide way to them.
class VOREL_EXPORT AppStores final {
public:
    // `secrets` may be null (keys then cannot be kept); `paths` null: the registered path provider
    // at each use; `rows` null: the database's chat rows (a test passes rows that record or fail
    // single operations).
    AppStores(std::shared_ptr<PreferenceStore> prefs, std::shared_ptr<SecureStore> secrets,
              std::shared_ptr<PathProvider> paths, std::shared_ptr<ChatRowStore> rows = nullptr);
    ~AppStores();
    AppStores(const AppStores&) = delete;
    AppStores& operator=(const AppStores&) = delete;

    // Over the registered plug-ins; throws when no preference store is registered.
    [[nodiscard]] static std::shared_ptr<AppStores> overRegisteredPlugins(std::shared_ptr<ChatRowStore> rows = nullptr);

    // The preference store itself, every record list's last write in it (a reader of it sees what
    // the stores answer).
    [[nodiscard]] PreferenceStore& preferenceStore() const;
    [[nodiscard]] SecureStore* secureStore() const { return m_secrets.get(); }
    // The documents folder the file stores keep their records under.
    [[nodiscard]] const DocumentsFolder& documents() const { return m_documents; }
    // The application database's connection and worker (the stores' handle, which opens the file
    // again after a close): for the stores' own statements and the full-text index, never for rows
    // a store owns.
    [[nodiscard]] DbService& database() const { return *m_db; }

    [[nodiscard]] PreferenceValueStore& preferences() const { return *m_preferences; }
    [[nodiscard]] ApiConfigStore& apiConfigs() const { return *m_apiConfigs; }
    [[nodiscard]] RoleStore& roles() const { return *m_roles; }
    [[nodiscard]] PromptStore& prompts() const { return *m_prompts; }
    [[nodiscard]] ChatStore& chats() const { return *m_chats; }
    [[nodiscard]] ChatHistoryStore& chatHistories() const { return *m_chatHistories; }
    [[nodiscard]] EventBookStore& eventBooks() const { return *m_eventBooks; }
    [[nodiscard]] StoryStore& stories() const { return *m_stories; }
    [[nodiscard]] KnowledgeBookStore& knowledgeBooks() const { return *m_knowledgeBooks; }
    [[nodiscard]] NotebookStore& notebook() const { return *m_notebook; }
    [[nodiscard]] MomentStore& moments() const { return *m_moments; }
    [[nodiscard]] LivePageStore& livePages() const { return *m_livePages; }
    [[nodiscard]] McpServerStore& mcpServers() const { return *m_mcpServers; }

    // The backup sections of the record families, in the order a restore plans each step (and an
    // archive gathers each part): each store's own, and the chats' long-term memory files, whose
    // owner sits above the stores.
    [[nodiscard]] std::vector<BackupSection*> backupSections() const;

private:
    std::shared_ptr<PreferenceStore> m_prefs;
    std::shared_ptr<SecureStore> m_secrets;
    DocumentsFolder m_documents;
    std::unique_ptr<DbService> m_db;
    std::unique_ptr<PreferenceValueStore> m_preferences;
    std::unique_ptr<ApiConfigStore> m_apiConfigs;
    std::unique_ptr<RoleStore> m_roles;
    std::unique_ptr<PromptStore> m_prompts;
    std::unique_ptr<ChatStore> m_chats;
    std::unique_ptr<ChatHistoryStore> m_chatHistories;
    std::unique_ptr<EventBookStore> m_eventBooks;
    std::unique_ptr<StoryStore> m_stories;
    std::unique_ptr<KnowledgeBookStore> m_knowledgeBooks;
    std::unique_ptr<NotebookStore> m_notebook;
    std::unique_ptr<MomentStore> m_moments;
    std::unique_ptr<LivePageStore> m_livePages;
    std::unique_ptr<McpServerStore> m_mcpServers;
    std::unique_ptr<BackupSection> m_memoryFiles;
};

}  // namespace vorel
