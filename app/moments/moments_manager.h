#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

template <typename T>
class Completer;
class MomentStore;
class MomentsClock;

// One role's moments as the feed, the generators and the chat see them: the moments loaded so far,
// newest display time first, read from the moment store in pages of 20. Every change is written to
// the store first and then mirrored in memory; a moment written past the manager (another manager
// of the role, a restore) is read back from the store's notice. The holder learns of every change
// through one change callback, called with the whole list. Every operation first waits until the
// first page is loaded.
//
// Held by shared pointer (see MomentsManagerRegistry); an operation in flight keeps its manager.
class VOREL_EXPORT MomentsManager final : public std::enable_shared_from_this<MomentsManager> {
public:
    static constexpr int kPageSize = 20;
    using ChangeCallback = std::function<void(const Json& moments)>;

    // How a change of one comment, addressed by its row id, ended.
    enum class CommentChange { Done, Missing };

    MomentsManager(QString roleId, MomentStore& store, std::shared_ptr<MomentsClock> clock);
    ~MomentsManager();
    MomentsManager(const MomentsManager&) = delete;
    MomentsManager& operator=(const MomentsManager&) = delete;

    [[nodiscard]] const QString& roleId() const { return m_roleId; }
    // The loaded moments as they stand (no store read).
    [[nodiscard]] const Json& moments() const { return m_moments; }
    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] int loadedPages() const { return m_loadedPages; }
    // How many leading moments the last change left as they were (a page loaded after them: all
    // that were there; any other change: none). A holder with a copy appends only the rest.
    [[nodiscard]] size_t unchangedByLastChange() const { return m_unchangedByLastChange; }

    // Replaces the change callback (null: none). It runs synchronously inside the operation.
    void setOnMomentsChanged(ChangeCallback callback) { m_onMomentsChanged = std::move(callback); }

    // Starts loading the first page without waiting (the registry does this on creation).
    void startInitialization();
    [[nodiscard]] QCoro::Task<void> ensureInitialized();

    // Reloads every loaded page from the start; answers the list.
    [[nodiscard]] QCoro::Task<Json> refreshMoments();
    // Appends the next page; answers the moments it added (none once everything is loaded).
    [[nodiscard]] QCoro::Task<Json> loadMoreMoments();
    // The next refresh loads one page again.
    void resetLoadedPages();

    // Stores a new moment (its id and role are set here; missing times become now) and reloads.
    // Answers the record as stored. A store failure reaches the caller. `id`, from newMomentId(),
    // lets a caller record the id before the moment exists.
    [[nodiscard]] QCoro::Task<Json> addMoment(Json moment, std::optional<QString> id = std::nullopt);
    // An id for a moment of this role that no other moment has.
    [[nodiscard]] QString newMomentId() const;
    [[nodiscard]] QCoro::Task<void> addComment(QString momentId, QString content, QString userName);
    // The comment at `index` of the moment's loaded comments; nothing happens when there is none
    // or it was never stored. Store failures are logged, and memory stays as it was.
    [[nodiscard]] QCoro::Task<void> updateComment(QString momentId, int index, QString content);
    [[nodiscard]] QCoro::Task<void> deleteComment(QString momentId, int index);
    // The same for the comment with row id `commentId`, wherever it stands now in the moment:
    // Missing when the moment no longer holds it; a store failure reaches the caller.
    [[nodiscard]] QCoro::Task<CommentChange> updateCommentById(QString momentId, qint64 commentId, QString content);
    [[nodiscard]] QCoro::Task<CommentChange> deleteCommentById(QString momentId, qint64 commentId);
    // Likes or unlikes as the user; a like stored under the user's other language name counts as
    // the user's. True when the user now likes the moment.
    [[nodiscard]] QCoro::Task<bool> toggleLike(QString momentId);
    [[nodiscard]] QCoro::Task<void> deleteMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> updateMomentContent(QString momentId, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    // Deletes every stored moment of the role at once, then empties the list.
    [[nodiscard]] QCoro::Task<void> clearAllMoments();

    // Drops the change callback.
    void dispose() { m_onMomentsChanged = nullptr; }

    // The row id of the comment at `index` of a loaded moment; nullopt when there is none.
    [[nodiscard]] std::optional<qint64> commentIdAt(const QString& momentId, int index) const;

private:
    [[nodiscard]] QCoro::Task<void> runInitialization();
    [[nodiscard]] QCoro::Task<void> initialLoad(bool resetPage);
    [[nodiscard]] QCoro::Task<CommentChange> changeComment(QString momentId, qint64 commentId,
                                                           std::optional<QString> content);
    [[nodiscard]] MomentStore& store() const;
    [[nodiscard]] Json* findMoment(const QString& momentId);
    [[nodiscard]] QString nowText() const;
    // `unchanged`: how many leading moments the change left as they were.
    void notify(size_t unchanged = 0);
    // Follows the store's notices from the first load on.
    void followStore();
    void noteOwnWrite(const QString& momentId);
    void followMoment(const QString& momentId);
    // One moment the store announced: shown as stored now, in its place, or taken out.
    [[nodiscard]] QCoro::Task<void> applyStoredMoment(QString momentId);

    QString m_roleId;
    QPointer<MomentStore> m_store;
    std::shared_ptr<MomentsClock> m_clock;
    Json m_moments = Json::array();
    bool m_initialized = false;
    bool m_initStarted = false;
    bool m_hasMore = true;
    int m_loadedPages = 0;
    size_t m_unchangedByLastChange = 0;
    ChangeCallback m_onMomentsChanged;
    std::shared_ptr<Completer<bool>> m_initDone;
    QMetaObject::Connection m_following;
    QSet<QString> m_ownWrites;  // own writes whose store notices are still to come
};

}  // namespace vorel
