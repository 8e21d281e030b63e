#pragma once

#include "settings/cloud_sync_service.h"
#include "storage/message_upload_target.h"

namespace vorel {

// The cloud sync client as the target of the message managers' automatic upload.
class VOREL_EXPORT CloudUploadTarget final : public MessageUploadTarget {
public:
    // `preferences` hold the cloud's base URL.
    explicit CloudUploadTarget(const PreferenceValueStore& preferences) : m_cloud(&preferences) {}

    QCoro::Task<bool> acceptsChat(QString chatId) override;
    QCoro::Task<int> upload(QString chatId, QList<Json> messages) override;

private:
    CloudSyncService m_cloud;
};

}  // namespace vorel
