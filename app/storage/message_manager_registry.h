#pragma once

#include "platform/vorel_export.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace vorel {

class AppStores;
class MessageIndex;
class MessageManager;
class MessageUploadTarget;

// The message windows of one world's chats: at most one MessageManager per chat id, the page size
// they load with, and what they mirror and upload to. The composition root builds one over the
// process's stores and fills in the seams to higher areas (the persistent memory index, the cloud
// upload); sessions and pages take their chat's manager from it.
class VOREL_EXPORT MessageManagerRegistry final {
public:
    using IndexFactory = std::function<std::shared_ptr<MessageIndex>()>;
    using UploadTargetFactory = std::function<std::unique_ptr<MessageUploadTarget>()>;

    // What the managers share with their registry; they keep it while they live, so a manager that
    // outlasts the registry (a reply still being stored) keeps working with the same seams.
    struct Shared {
        std::shared_ptr<AppStores> stores;
        int pageSize = 100;
        IndexFactory indexFactory;
        UploadTargetFactory uploadTargetFactory;
        QSet<QString> uploading;    // chats with an upload running
        QSet<QString> uploadAgain;  // chats triggered again while it ran
    };

    explicit MessageManagerRegistry(std::shared_ptr<AppStores> stores);
    ~MessageManagerRegistry();
    MessageManagerRegistry(const MessageManagerRegistry&) = delete;
    MessageManagerRegistry& operator=(const MessageManagerRegistry&) = delete;

    // The registered manager of `chatId`, created (and its first load started) when there is none.
    [[nodiscard]] std::shared_ptr<MessageManager> instance(const QString& chatId);
    // The registered manager of `chatId`, or null; creates nothing.
    [[nodiscard]] std::shared_ptr<MessageManager> existing(const QString& chatId) const;
    // Unregisters the manager of `chatId` (its loaded pages back to one); nothing when none is.
    void releaseInstance(const QString& chatId);
    // Drops every manager.
    void releaseAll();

    // Messages per page for every manager, from the next load on.
    void setPageSize(int size) { m_shared->pageSize = size; }
    [[nodiscard]] int pageSize() const { return m_shared->pageSize; }

    // Without an index factory mirroring does nothing; without an upload target nothing is uploaded.
    void setIndexFactory(IndexFactory factory) { m_shared->indexFactory = std::move(factory); }
    void setUploadTargetFactory(UploadTargetFactory factory) { m_shared->uploadTargetFactory = std::move(factory); }

    // Whether an automatic upload of the chat is running (one at a time per chat).
    [[nodiscard]] bool isUploading(const QString& chatId) const { return m_shared->uploading.contains(chatId); }

private:
    std::shared_ptr<Shared> m_shared;
    QHash<QString, std::shared_ptr<MessageManager>> m_instances;
};

}  // namespace vorel
