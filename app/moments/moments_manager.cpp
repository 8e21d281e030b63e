/*
 * Keeps an in-memory list of one role's moments in step with the store and hands it to a single
 * callback after changes. Asynchronous operations pass through ensureInitialized(), so the first
 * load runs once and later callers share its result. After a store write the moment's id goes to
 * noteOwnWrite(), and the list is then either patched in place or reloaded by initialLoad(). Store
 * notices for ids that were not noted lead to applyStoredMoment(), which reads that one record
 * again. Coroutines hold shared_from_this() across their waits, so a manager has to be owned by a
 * shared_ptr.
 */
#include "moments/moments_manager.h"

#include "core/async.h"
#include "core/completer.h"
#include "core/error_text.h"
#include "moments/moments_clock.h"
#include "moments/moments_user.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/storage_error.h"
#include "storage/stores/moment_store.h"

namespace vorel {

namespace {

bool hasId(const Json& moment, const QString& momentId) { return jsonText(moment, "id") == momentId; }

}  // namespace

MomentsManager::MomentsManager(QString roleId, MomentStore& store, std::shared_ptr<MomentsClock> clock)
    : m_roleId(std::move(roleId)), m_store(&store), m_clock(std::move(clock)),
      m_initDone(std::make_shared<Completer<bool>>()) {
    // nowText() dereferences the clock without a check, so a null one is replaced here.
    if (!m_clock) m_clock = MomentsClock::system();
}

// The connection's context object is the store, not this manager, so it would otherwise stay
// connected for as long as the store lives.
MomentsManager::~MomentsManager() { QObject::disconnect(m_following); }

void MomentsManager::followStore() {
    if (!m_store || m_following) return;
    // A moment written past the manager (another manager of the role, a restore) reaches the list
    // through the store's notice; the manager's own writes are in the list already.
    m_following = QObject::connect(m_store, &MomentStore::momentChanged, m_store,
                                   [weak = weak_from_this()](const QString& momentId) {
                                       // The weak pointer keeps the connection from owning the
                                       // manager; a strong one would hold it alive until the store
                                       // is gone.
                                       if (const auto self = weak.lock()) self->followMoment(momentId);
                                   });
}

// The set holds an id once, so two writes to one moment with both notices pending leave a single
// mark. The second notice then takes the normal path, where applyStoredMoment() stops if the
// stored record equals the listed one.
void MomentsManager::noteOwnWrite(const QString& momentId) { m_ownWrites.insert(momentId); }

void MomentsManager::followMoment(const QString& momentId) {
    // The removal stands first so that the mark is used up even while the manager is not
    // initialized. Notices that arrive before the first load has finished are dropped.
    if (m_ownWrites.remove(momentId) || !m_initialized) return;
    fireAndForget(applyStoredMoment(momentId));
}

QCoro::Task<void> MomentsManager::applyStoredMoment(QString momentId) {
    const auto self = shared_from_this();
    Json stored;
    try {
        stored = co_await store().getMoment(momentId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsManager - 读取动态失败: ") + errorText(e));
        co_return;
    }
    // Anything that is not an object, or that belongs to another role, counts as not ours: if it
    // is listed it is taken out, otherwise nothing happens.
    const bool ours = stored.is_object() && jsonText(stored, "role_id") == m_roleId;
    // The position is looked up only after the read, because the list may change during that wait.
    // No wait follows, so the index stays valid to the end.
    size_t at = 0;
    while (at < m_moments.size() && !hasId(m_moments[at], momentId)) ++at;
    const bool listed = at < m_moments.size();
    if (!ours) {
        if (!listed) co_return;
        m_moments.erase(m_moments.begin() + std::ptrdiff_t(at));
    } else if (listed) {
        // An identical record ends here without calling the callback.
        if (m_moments[at] == stored) co_return;
        m_moments[at] = std::move(stored);
    } else {
        // The store's order: the newest timestamp first. A moment older than every loaded one
        // waits for its page.
        const std::string time = toStd(jsonText(stored, "timestamp"));
        // Timestamps are compared as text, which follows time order only while they share one ISO
        // form. With 12:00, 10:00 and 08:00 listed, a new 10:00 passes two entries and lands at
        // index 2, after its equal.
        size_t pos = 0;
        while (pos < m_moments.size() && toStd(jsonText(m_moments[pos], "timestamp")) >= time) ++pos;
        // Appending it now would show the moment twice once loadMoreMoments() brings in the page
        // that holds it.
        if (pos == m_moments.size() && m_hasMore) co_return;
        m_moments.insert(m_moments.begin() + std::ptrdiff_t(pos), std::move(stored));
    }
    notify();
}

MomentStore& MomentsManager::store() const {
    // The QPointer turns null when the store is destroyed, so an operation that outlives the store
    // gets an exception here instead of a dangling reference.
    if (!m_store) throw StorageError(QStringLiteral("the moments store is closed"));
    return *m_store;
}

QString MomentsManager::nowText() const { return RecordClock::toIso(m_clock->now()); }

void MomentsManager::notify(size_t unchanged) {
    // Set before the callback runs, because the receiver reads it from inside the callback to
    // decide how much to copy.
    m_unchangedByLastChange = unchanged;
    // A callback may replace itself; the copy keeps the running one alive.
    if (const ChangeCallback callback = m_onMomentsChanged) callback(m_moments);
}

Json* MomentsManager::findMoment(const QString& momentId) {
    for (Json& moment : m_moments)
        if (hasId(moment, momentId)) return &moment;
    return nullptr;
}

std::optional<qint64> MomentsManager::commentIdAt(const QString& momentId, int index) const {
    for (const Json& moment : m_moments) {
        if (!hasId(moment, momentId)) continue;
        const Json* comments = jsonMember(moment, "comments");
        if (!comments || !comments->is_array() || index < 0 || size_t(index) >= comments->size()) return std::nullopt;
        const Json* id = jsonMember((*comments)[size_t(index)], "id");
        // A comment without an integer id has no row that could be addressed, so it is treated
        // like a missing one.
        if (!id || !id->is_number_integer()) return std::nullopt;
        return id->get<qint64>();
    }
    return std::nullopt;
}

// ---- loading ----

void MomentsManager::startInitialization() {
    if (m_initStarted) return;
    m_initStarted = true;
    // Connecting cannot move into the constructor: weak_from_this() is empty until a shared_ptr
    // owns the object.
    followStore();
    fireAndForget(runInitialization());
}

QCoro::Task<void> MomentsManager::runInitialization() {
    const auto self = shared_from_this();
    co_await initialLoad(true);
    // initialLoad() keeps its errors to itself, so waiting operations are released even when the
    // first load failed; they then work on whatever list there is. The flag is set before the
    // completer so that resumed waiters already see it.
    m_initialized = true;
    m_initDone->complete(true);
}

QCoro::Task<void> MomentsManager::ensureInitialized() {
    if (m_initialized) co_return;
    const auto self = shared_from_this();
    const auto done = m_initDone;
    // Does nothing if loading has begun, so any operation may be the first to arrive and the
    // others wait on the same completer.
    startInitialization();
    co_await done->future();
}

// Reads the loaded pages as one block from the start: with 3 pages loaded it asks for 60 records
// at offset 0. If the store counts 75 and 60 came back, more remain. A page count of 0, as
// resetLoadedPages() leaves it, becomes 1.
QCoro::Task<void> MomentsManager::initialLoad(bool resetPage) {
    const auto self = shared_from_this();
    if (resetPage || m_loadedPages == 0) m_loadedPages = 1;
    std::exception_ptr failure;
    try {
        Json loaded = co_await store().getRoleMoments(m_roleId, m_loadedPages * kPageSize, 0);
        m_moments = loaded.is_array() ? std::move(loaded) : Json::array();
        const int count = co_await store().getRoleMomentsCount(m_roleId);
        m_hasMore = int(m_moments.size()) < count;
        notify();
    } catch (...) {
        failure = std::current_exception();
    }
    // The error stops here, so addMoment() and addComment() still succeed when their write worked
    // and only the reload failed.
    if (failure) logLine(QStringLiteral("MomentsManager - 加载初始动态失败: ") + errorText(failure));
}

QCoro::Task<Json> MomentsManager::refreshMoments() {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    co_await initialLoad(false);
    // A copy: QCoro moves from an lvalue handed to co_return, which would empty the member.
    co_return Json(m_moments);
}

QCoro::Task<Json> MomentsManager::loadMoreMoments() {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    if (!m_hasMore) co_return Json::array();
    std::exception_ptr failure;
    try {
        // Pages are addressed by offset: with 2 pages loaded this reads 20 records from offset 40.
        Json page = co_await store().getRoleMoments(m_roleId, kPageSize, m_loadedPages * kPageSize);
        if (!page.is_array() || page.empty()) {
            m_hasMore = false;
            co_return Json::array();
        }
        // With 20 moments held and 20 more read, the callback receives 40 and is told that the
        // first 20 are unchanged.
        const size_t before = m_moments.size();
        for (const Json& moment : page) m_moments.push_back(moment);
        // Counted only once the page has arrived, so a failed read leaves the offset where it was
        // and the next call asks for the same page.
        ++m_loadedPages;
        const int count = co_await store().getRoleMomentsCount(m_roleId);
        m_hasMore = int(m_moments.size()) < count;
        notify(before);
        co_return page;
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("MomentsManager - 加载更多动态失败: ") + errorText(failure));
    co_return Json::array();
}

// Leaves the list itself alone; clearAllMoments() empties it before calling this. With the count
// at 0, loadMoreMoments() starts again at offset 0.
void MomentsManager::resetLoadedPages() {
    m_loadedPages = 0;
    m_hasMore = true;
}

// ---- changes ----

QString MomentsManager::newMomentId() const {
    // A clock-made id that never repeats in this process: several moments made within one
    // millisecond (a generation answers up to three) each keep their own row.
    return m_roleId + QLatin1Char('_') + QString::number(RecordClock::uniqueMillis());
}

QCoro::Task<Json> MomentsManager::addMoment(Json moment, std::optional<QString> id) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    if (!moment.is_object()) moment = Json::object();
    moment["id"] = toStd(id && !id->isEmpty() ? *id : newMomentId());
    moment["role_id"] = toStd(m_roleId);
    // Taken once, so that times filled in here are identical.
    const std::string now = toStd(nowText());
    for (const char* key : {"timestamp", "created_at", "updated_at"})
        if (!moment.contains(key) || moment[key].is_null()) moment[key] = now;
    co_await store().createMoment(moment);
    // Noted only after the write succeeded. A failed write throws before this point and leaves no
    // mark behind that could swallow a later notice for the id.
    noteOwnWrite(jsonText(moment, "id"));
    // Reloading puts a moment with an earlier display time in its proper place. The length stays
    // bounded by the loaded pages: with one full page of 20, the oldest entry moves out to the
    // next page.
    co_await initialLoad(false);
    co_return moment;
}

QCoro::Task<void> MomentsManager::addComment(QString momentId, QString content, QString userName) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    co_await store().addMomentComment(momentId, userName, content);
    noteOwnWrite(momentId);
    // The reload brings in the stored comment with its row id, which later edits and deletions
    // need to find it.
    co_await initialLoad(false);
}

// Shared path for editing and deleting one comment: a value in `content` replaces the text,
// nullopt deletes the row.
QCoro::Task<MomentsManager::CommentChange> MomentsManager::changeComment(QString momentId, qint64 commentId,
                                                                         std::optional<QString> content) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    auto position = [this, &momentId, commentId]() -> std::optional<size_t> {
        const Json* moment = findMoment(momentId);
        const Json* comments = moment ? jsonMember(*moment, "comments") : nullptr;
        if (!comments || !comments->is_array()) return std::nullopt;
        for (size_t i = 0; i < comments->size(); ++i) {
            const Json* id = jsonMember((*comments)[i], "id");
            if (id && id->is_number_integer() && id->get<qint64>() == commentId) return i;
        }
        return std::nullopt;
    };
    if (!position()) co_return CommentChange::Missing;
    bool found = false;
    if (content)
        found = co_await store().updateMomentComment(commentId, *content);
    else
        found = co_await store().deleteMomentComment(commentId);
    // The store no longer has the row; memory is left untouched.
    if (!found) co_return CommentChange::Missing;
    noteOwnWrite(momentId);
    // The list may have changed while the store worked: the comment is looked up again.
    if (const auto at = position()) {
        // position() has just found this moment and nothing waits in between, so the pointer
        // cannot be null.
        Json& moment = *findMoment(momentId);
        Json comments = moment["comments"];
        if (content)
            comments[*at]["content"] = toStd(*content);
        else
            comments.erase(*at);
        moment["comments"] = std::move(comments);
        notify();
    }
    // The store was changed, so this is Done even if the comment left the loaded list in the
    // meantime.
    co_return CommentChange::Done;
}

QCoro::Task<void> MomentsManager::updateComment(QString momentId, int index, QString content) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    // The index is turned into a row id before any store work. With ids 7 and 9, index 1 means 9,
    // and it still means 9 if 7 disappears while the change runs.
    const auto id = commentIdAt(momentId, index);
    if (!id) co_return;
    std::optional<QString> change = content;
    std::exception_ptr failure;
    try {
        (void)co_await changeComment(momentId, *id, std::move(change));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(QStringLiteral("MomentsManager - 更新评论失败: ") + errorText(failure));
}

QCoro::Task<void> MomentsManager::deleteComment(QString momentId, int index) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    const auto id = commentIdAt(momentId, index);
    if (!id) co_return;
    std::exception_ptr failure;
    try {
        (void)co_await changeComment(momentId, *id, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(QStringLiteral("MomentsManager - 删除评论失败: ") + errorText(failure));
}

QCoro::Task<MomentsManager::CommentChange> MomentsManager::updateCommentById(QString momentId, qint64 commentId,
                                                                             QString content) {
    std::optional<QString> change = std::move(content);
    co_return co_await changeComment(std::move(momentId), commentId, std::move(change));
}

QCoro::Task<MomentsManager::CommentChange> MomentsManager::deleteCommentById(QString momentId, qint64 commentId) {
    co_return co_await changeComment(std::move(momentId), commentId, std::nullopt);
}

QCoro::Task<bool> MomentsManager::toggleLike(QString momentId) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    const QString name = momentsUserName();
    // The user's names other than the current one go to the store along with it, so that a like
    // kept under one of them is recognised.
    QStringList others = momentsUserNames();
    others.removeAll(name);
    const bool liked = co_await store().toggleMomentLike(momentId, name, others);
    noteOwnWrite(momentId);
    if (Json* moment = findMoment(momentId)) {
        QStringList likes = jsonStringList(moment->value("likes", Json::array()));
        if (liked) {
            if (!likes.contains(name)) likes << name;
        } else {
            // Unliking takes out the user's names in all languages: from A, B and X, where A and B
            // are the user's, only X remains.
            for (const QString& userName : momentsUserNames()) likes.removeOne(userName);
        }
        (*moment)["likes"] = toJsonArray(likes);
        (*moment)["isLiked"] = liked;
    }
    notify();
    co_return liked;
}

QCoro::Task<void> MomentsManager::deleteMoment(QString momentId) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    co_await store().deleteMoment(momentId);
    noteOwnWrite(momentId);
    Json kept = Json::array();
    // Entries are moved out of the old array, which is replaced before anything else can look at
    // it.
    for (Json& moment : m_moments)
        if (!hasId(moment, momentId)) kept.push_back(std::move(moment));
    m_moments = std::move(kept);
    notify();
}

QCoro::Task<void> MomentsManager::updateMomentContent(QString momentId, QString content) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    co_await store().updateMomentContent(momentId, content);
    noteOwnWrite(momentId);
    // A moment that is not loaded is changed in the store only. The same holds for the pictures
    // below.
    if (Json* moment = findMoment(momentId)) {
        (*moment)["content"] = toStd(content);
        (*moment)["updated_at"] = toStd(nowText());
    }
    notify();
}

QCoro::Task<void> MomentsManager::updateMomentImages(QString momentId, QStringList images) {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    co_await store().updateMomentImages(momentId, images);
    noteOwnWrite(momentId);
    if (Json* moment = findMoment(momentId)) {
        (*moment)["images"] = toJsonArray(images);
        (*moment)["updated_at"] = toStd(nowText());
    }
    notify();
}

QCoro::Task<void> MomentsManager::clearAllMoments() {
    const auto self = shared_from_this();
    co_await ensureInitialized();
    std::exception_ptr failure;
    try {
        (void)co_await store().deleteRoleMoments(m_roleId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logLine(QStringLiteral("MomentsManager - 清空朋友圈数据失败: ") + errorText(failure));
        // Rethrown so that the caller learns that nothing was cleared; the list and page count
        // keep their values.
        std::rethrow_exception(failure);
    }
    m_moments = Json::array();
    resetLoadedPages();
    notify();
}

}  // namespace vorel
