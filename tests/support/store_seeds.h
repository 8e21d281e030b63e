#pragma once

// A test's own records put into a store as its starting state: the store then holds exactly the
// given list (or map). The stores have no whole-list setter; these are fixtures, never a model of
// how the application writes.
#include "core/json.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace vorel::test {

inline bool storeRoles(RoleStore& store, const Json& roles) {
    return store.editRoleConfigs([&roles](Json& list) {
        list = roles;
        return true;
    });
}

inline bool storeMasks(RoleStore& store, const Json& masks) {
    return store.editMaskConfigs([&masks](Json& list) {
        list = masks;
        return true;
    });
}

inline QCoro::Task<bool> storeApiConfigs(ApiConfigStore& store, Json configs) {
    auto replace = [configs](Json& list) {
        list = configs;
        return true;
    };
    co_return co_await store.editApiConfigs(std::move(replace));
}

inline bool storeInjectedPrompts(PromptStore& store, const Json& prompts) {
    return store.editInjectedPrompts([&prompts](Json& list) {
        list = prompts;
        return true;
    });
}

// Each override of `prompts` set, every other one removed.
inline bool storeCustomPrompts(PromptStore& store, const Json& prompts) {
    bool written = true;
    Json before = Json::object();
    try {
        before = store.getCustomPrompts();
    } catch (const std::exception&) {
        written = store.clearCustomPrompts();
    }
    for (auto it = prompts.begin(); it != prompts.end(); ++it)
        written = store.setCustomPrompt(toQ(it.key()), jsonAsText(*it)) && written;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!prompts.contains(it.key())) written = store.setCustomPrompt(toQ(it.key()), std::nullopt) && written;
    return written;
}

inline void storeSelectedKnowledgeBooks(KnowledgeBookStore& store, const QStringList& names) {
    for (const QString& name : QCoro::waitFor(store.getSelectedKnowledgeBooks()))
        if (!names.contains(name)) store.setKnowledgeBookSelected(name, false);
    for (const QString& name : names) store.setKnowledgeBookSelected(name, true);
}

}  // namespace vorel::test
