#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/db/db_service.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace vorel {

class BackupSection;
class MomentStoreBackup;

// The moments feed's rows: moments with their pictures, likes and comments. Announces each moment
// that was created, changed (its text, pictures, likes or comments) or deleted, by its id.
class VOREL_EXPORT MomentStore final : public QObject {
    Q_OBJECT
public:
    explicit MomentStore(DbService db, QObject* parent = nullptr);
    ~MomentStore() override;

    [[nodiscard]] QCoro::Task<void> createMoment(Json record);
    [[nodiscard]] QCoro::Task<Json> getRoleMoments(QString roleId, int limit, int offset);
    [[nodiscard]] QCoro::Task<int> getRoleMomentsCount(QString roleId);
    // One moment in the form of getRoleMoments; null when there is none.
    [[nodiscard]] QCoro::Task<Json> getMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> updateMomentContent(QString momentId, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    [[nodiscard]] QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    // The same for a liker known under several names: any of `userName` and `sameUser` counts as
    // a like and is removed; a new like is stored under `userName`. True when it now likes.
    [[nodiscard]] QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName, QStringList sameUser);
    [[nodiscard]] QCoro::Task<void> addMomentComment(QString momentId, QString userName, QString content);
    // False when no comment has that row id.
    [[nodiscard]] QCoro::Task<bool> updateMomentComment(qint64 commentId, QString content);
    [[nodiscard]] QCoro::Task<bool> deleteMomentComment(qint64 commentId);
    [[nodiscard]] QCoro::Task<void> deleteMoment(QString momentId);
    // Deletes every moment of the role with its pictures, likes and comments in one transaction;
    // answers how many moments went.
    [[nodiscard]] QCoro::Task<int> deleteRoleMoments(QString roleId);
    // The chat messages a moment was written from (its `related_chat_records` ids), in the search
    // form, without those deleted since; an empty list when it fails.
    [[nodiscard]] QCoro::Task<Json> getRelatedChatRecords(QString momentId);

    // Where createMoment writes its step-by-step lines (the moments reasoning log once that exists;
    // the console until then). Lines arrive on the calling thread.
    void setMomentLogSink(std::function<void(const QString&)> sink) { m_logSink = std::move(sink); }

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void momentChanged(const QString& momentId, vorel::StoreChanges kinds);

private:
    void announce(const QString& momentId, StoreChanges kinds);
    void writeMomentLog(const QString& zh, const QString& en) const;

    DbService m_db;
    ChangeNotices<QString> m_notices;
    std::function<void(const QString&)> m_logSink;

    friend class MomentStoreBackup;
    std::unique_ptr<MomentStoreBackup> m_backup;
};

}  // namespace vorel
