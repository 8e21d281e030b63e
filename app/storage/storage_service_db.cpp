// The record store's forwards to the application database.
#include "storage/db/db_service.h"
#include "storage/storage_service.h"

namespace vorel {

// Forwards moments, live pages and tool server rows to the application database. Each call makes
// its own DbService as a local of the coroutine, so the object stays alive in the coroutine frame
// until the awaited work is done. Nothing is checked, stamped or caught on the way: results and
// exceptions reach the caller as the database layer gives them.
QCoro::Task<void> StorageService::ensureDatabaseInitialized() {
    DbService db;
    auto open = db.database();
    // The awaited result is dropped; callers only wait for the opening to finish or fail.
    co_await std::move(open);
}

QCoro::Task<int> StorageService::getRoleMomentsCount(QString roleId) {
    DbService db;
    // Moving is fine here and in the calls below: by-value parameters belong to this coroutine's
    // frame and are not read again.
    co_return co_await db.getRoleMomentsCount(std::move(roleId));
}

QCoro::Task<Json> StorageService::getRoleMoments(QString roleId, int limit, int offset) {
    DbService db;
    // limit and offset go on unchecked, so their range is up to the caller and the database layer.
    co_return co_await db.getRoleMoments(std::move(roleId), limit, offset);
}

QCoro::Task<void> StorageService::createMoment(Json record) {
    DbService db;
    co_await db.createMoment(std::move(record));
}

QCoro::Task<void> StorageService::updateMomentContent(QString momentId, QString content) {
    DbService db;
    co_await db.updateMomentContent(std::move(momentId), std::move(content));
}

QCoro::Task<void> StorageService::updateMomentImages(QString momentId, QStringList images) {
    DbService db;
    co_await db.updateMomentImages(std::move(momentId), std::move(images));
}

QCoro::Task<void> StorageService::deleteMoment(QString momentId) {
    DbService db;
    co_await db.deleteMoment(std::move(momentId));
}

QCoro::Task<bool> StorageService::toggleMomentLike(QString momentId, QString userName) {
    DbService db;
    co_return co_await db.toggleMomentLike(std::move(momentId), std::move(userName));
}

QCoro::Task<void> StorageService::addMomentComment(QString momentId, QString userName, QString content) {
    DbService db;
    co_await db.addMomentComment(std::move(momentId), std::move(userName), std::move(content));
}

// Comments are addressed by an integer id, unlike moments and pages, which use text ids.
QCoro::Task<void> StorageService::updateMomentComment(qint64 commentId, QString content) {
    DbService db;
    co_await db.updateMomentComment(commentId, std::move(content));
}

QCoro::Task<void> StorageService::deleteMomentComment(qint64 commentId) {
    DbService db;
    co_await db.deleteMomentComment(commentId);
}

// Starts from a moment, not from a chat, and so goes through DbService instead of the chat row
// store behind rows().
QCoro::Task<Json> StorageService::getRelatedChatRecords(QString momentId) {
    DbService db;
    co_return co_await db.getRelatedChatRecords(std::move(momentId));
}

// The row goes on exactly as given; unlike the chat writers, this adds no updated_at.
QCoro::Task<void> StorageService::saveLivePage(Json row) {
    DbService db;
    co_await db.saveLivePage(std::move(row));
}

QCoro::Task<Json> StorageService::getLivePages() {
    DbService db;
    co_return co_await db.getLivePages();
}

QCoro::Task<Json> StorageService::getLivePageById(QString id) {
    DbService db;
    co_return co_await db.getLivePageById(std::move(id));
}

QCoro::Task<Json> StorageService::getLivePageBySlug(QString slug) {
    DbService db;
    co_return co_await db.getLivePageBySlug(std::move(slug));
}

QCoro::Task<bool> StorageService::livePageSlugExists(QString slug, QString excludeId) {
    DbService db;
    // An empty excludeId gets no special treatment here and is passed on like any other text.
    co_return co_await db.livePageSlugExists(std::move(slug), std::move(excludeId));
}

QCoro::Task<void> StorageService::deleteLivePage(QString id) {
    DbService db;
    co_await db.deleteLivePage(std::move(id));
}

QCoro::Task<Json> StorageService::getAllMcpServers() {
    DbService db;
    co_return co_await db.getAllMcpServers();
}

QCoro::Task<void> StorageService::insertMcpServer(Json row) {
    DbService db;
    co_await db.insertMcpServer(std::move(row));
}

// The id travels beside the row and is not compared with an id inside it.
QCoro::Task<void> StorageService::updateMcpServer(QString id, Json row) {
    DbService db;
    co_await db.updateMcpServer(std::move(id), std::move(row));
}

QCoro::Task<void> StorageService::deleteMcpServer(QString id) {
    DbService db;
    co_await db.deleteMcpServer(std::move(id));
}

}  // namespace vorel
