#include "chat/turn/model_request.h"

// Placeholder bodies; the model request replaces them.
namespace vorel {
QCoro::Task<bool> ModelRequest::processAIRequest(QString, Json, std::function<void()>, std::function<void(QString)>) {
    co_return false;
}
QCoro::Task<QStringList> ModelRequest::convertImagePathsToBase64(QStringList) { co_return QStringList{}; }
QString ModelRequest::processImage(const QString&) { return {}; }
QString ModelRequest::removePatTags(const QString& text) { return text; }
void ModelRequest::handleAPIError(const QString&, const QString&) {}
void ModelRequest::handleRollback(const QString&, const QString&, const QString&) {}
}  // namespace vorel
