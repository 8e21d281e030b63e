/*
 * Lets automatic message upload use the cloud client; acceptsChat() must run first, because it
 * loads the configuration that upload() depends on.
 */
#include "settings/cloud_upload_target.h"

namespace vorel {

QCoro::Task<bool> CloudUploadTarget::acceptsChat(QString chatId) {
    co_await m_cloud.init();
    if (!m_cloud.isReady()) co_return false;
    co_return co_await m_cloud.checkChatExists(std::move(chatId));
}

QCoro::Task<int> CloudUploadTarget::upload(QString chatId, QList<Json> messages) {
    co_return co_await m_cloud.syncMessages(std::move(chatId), std::move(messages));
}

}  // namespace vorel
