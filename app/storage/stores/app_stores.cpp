/*
 * Builds the set of record stores over one preference store, secure store, documents folder and
 * database, and owns them together. The constructor hands each store what it works on; stores that
 * build on others, such as the chats on the API configurations and roles, get those by reference.
 * overRegisteredPlugins takes the preference and secure stores from the plug-in registry instead
 * of from the caller. backupSections lends out the pieces a backup or restore walks through.
 */
#include "storage/stores/app_stores.h"

#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/backup/memory_files_backup.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/documents_folder.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"

#include <stdexcept>

namespace vorel {

// Finishes the role store's pending writes first, so a direct reader finds them in the
// preferences. The check covers a call before m_roles is built.
PreferenceStore& AppStores::preferenceStore() const {
    if (m_roles) m_roles->finishPendingWrites();
    return *m_prefs;
}

// The order matters: a store is built after those it is handed, so the database comes before the
// default chat rows, and the API configurations and roles before the chats. The members are
// declared in the same order and destroyed in reverse, so the chats go before the stores they were
// given.
AppStores::AppStores(std::shared_ptr<PreferenceStore> prefs, std::shared_ptr<SecureStore> secrets,
                     std::shared_ptr<PathProvider> paths, std::shared_ptr<ChatRowStore> rows)
    : m_prefs(std::move(prefs)), m_secrets(std::move(secrets)), m_documents(paths) {
    if (!m_prefs) throw std::invalid_argument("the stores need a preference store");
    const DocumentsFolder& documents = m_documents;
    // With a path provider of its own, the database is that folder's file; without, the
    // documents folder's file at each open.
    m_db = std::make_unique<DbService>(DbService::reopening(paths ? documents.databasePath() : QString()));
    if (!rows) rows = std::make_shared<DbChatRowStore>(*m_db);
    m_preferences = std::make_unique<PreferenceValueStore>(*m_prefs, m_secrets.get());
    m_apiConfigs = std::make_unique<ApiConfigStore>(*m_prefs, m_secrets.get());
    m_roles = std::make_unique<RoleStore>(*m_prefs);
    m_prompts = std::make_unique<PromptStore>(*m_prefs);
    m_chats = std::make_unique<ChatStore>(std::move(rows), *m_apiConfigs, *m_roles, documents);
    m_chatHistories = std::make_unique<ChatHistoryStore>(documents, *m_chats);
    m_eventBooks = std::make_unique<EventBookStore>(documents);
    m_stories = std::make_unique<StoryStore>(documents);
    m_knowledgeBooks = std::make_unique<KnowledgeBookStore>(*m_prefs, documents);
    m_notebook = std::make_unique<NotebookStore>(*m_db);
    m_moments = std::make_unique<MomentStore>(*m_db);
    m_livePages = std::make_unique<LivePageStore>(*m_db);
    m_mcpServers = std::make_unique<McpServerStore>(*m_db, m_secrets.get());
    m_memoryFiles = std::make_unique<MemoryFilesBackup>();
}

// The pointers are borrowed and hold only while this object lives.
std::vector<BackupSection*> AppStores::backupSections() const {
    return {&m_apiConfigs->backupSection(),  &m_roles->backupSection(),
            &m_preferences->backupSection(), &m_prompts->backupSection(),
            &m_chats->backupSection(),       &m_chatHistories->backupSection(),
            &m_stories->backupSection(),     &m_knowledgeBooks->backupSection(),
            &m_eventBooks->backupSection(),  m_memoryFiles.get(),
            &m_moments->backupSection(),     &m_notebook->backupSection()};
}

AppStores::~AppStores() = default;

// Passes no path provider, so the database gets an empty path and the documents folder is asked at
// each open.
std::shared_ptr<AppStores> AppStores::overRegisteredPlugins(std::shared_ptr<ChatRowStore> rows) {
    auto& registry = pluginRegistry();
    auto prefs = registry.shared<PreferenceStore>();
    if (!prefs) throw std::runtime_error("preference store is not registered");
    return std::make_shared<AppStores>(std::move(prefs), registry.shared<SecureStore>(), nullptr, std::move(rows));
}

}  // namespace vorel
