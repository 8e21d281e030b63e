// Moments with their pictures, likes and comments.
#include "storage/stores/moment_store.h"

#include "storage/stores/moment_store_backup.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service_p.h"
#include "storage/db/db_util.h"
#include "storage/db/message_rows_p.h"

#include <unordered_map>

namespace vorel {

namespace {

// One line of createMoment's log in both languages; the language is picked when it is written.
struct LogText {
    QString zh;
    QString en;
};

// A missing key and a member that is not an array both count as 0, in line with insertMoment,
// which inserts nothing for them.
int listLength(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_array() ? int(it->size()) : 0;
}

// A required text member, or the failure the record's writer gets.
QString requiredMomentText(const Json& record, const char* key) {
    // Missing, null and non-text members all throw, while an empty text passes. createMoment calls
    // this as it logs each member, so the checks run in the order of the log lines.
    auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        throw DbError(QStringLiteral("moment record: '%1' must be text").arg(QString::fromUtf8(key)));
    return toQ(it->get<std::string>());
}

// What the insert job hands back. A failure travels as a value instead of being thrown out of the
// job, so the log lines gathered before it reach the caller as well.
struct MomentWrite {
    // In the order the steps ran; createMoment writes them once the job is over.
    std::vector<LogText> lines;
    // Null when the moment was committed; otherwise the exception that ended the transaction.
    std::exception_ptr error;
};

// The user likes and comments under "我" or "ME", whichever language was active at the time.
bool isUserName(const Json& name) { return name == Json("我") || name == Json("ME"); }

// The moments of `rows` (moment rows, in the order given) with their pictures, likes and
// comments. The children of the whole page are read with one statement per table, so a page
// costs the same few statements however many moments it holds.
Json momentMaps(DbHandle& db, const std::vector<DbRow>& rows) {
    Json out = Json::array();
    if (rows.empty()) return out;
    Json ids = Json::array();
    // Maps a moment's id to its position in `out`. Positions stay right while the array grows,
    // whereas pointers to its elements could dangle after a reallocation.
    std::unordered_map<std::string, size_t> index;
    for (const DbRow& row : rows) {
        // An id that is not text is keyed by its JSON form, so the number 7 becomes "7". owner()
        // below builds its key the same way, and the two must stay alike for children to find
        // their moment.
        const std::string id = row["id"].is_string() ? row["id"].get<std::string>() : row["id"].dump();
        index.emplace(id, out.size());
        ids.push_back(row["id"]);
        Json m = Json::object();
        for (const char* key : {"id", "role_id", "role_name", "role_avatar", "content"}) m[key] = row[key];
        // The lists and isLiked are set before any child is read, so a moment without pictures,
        // likes or comments still has empty lists and false.
        m["images"] = Json::array();
        m["timestamp"] = row["timestamp"];
        m["likes"] = Json::array();
        m["comments"] = Json::array();
        m["isLiked"] = false;
        for (const char* key : {"created_at", "updated_at", "related_chat_records"}) m[key] = row[key];
        out.push_back(std::move(m));
    }
    // The ids travel as one JSON array in one parameter, such as ["m1","m2"], which json_each
    // unpacks into rows. The statement text stays the same for any page size, and the page cannot
    // run into SQLite's limit on bound parameters.
    const DbParams page{ids.dump()};
    // Finds the moment a child row belongs to, or null when its id is not on the page. The pointer
    // leads into `out`, which gets no further elements from here on, so it stays valid while the
    // row is handled.
    auto owner = [&](const DbRow& r) -> Json* {
        const Json& id = r["moment_id"];
        auto it = index.find(id.is_string() ? id.get<std::string>() : id.dump());
        return it == index.end() ? nullptr : &out[it->second];
    };
    // The sort runs over the whole page, and handing out the rows keeps it within each moment:
    // rows m2 a, m1 b, m2 c give m2 [a, c] and m1 [b]. The id settles equal image_order values.
    for (const auto& r :
         db.query("SELECT moment_id, image_url FROM moment_images "
                  "WHERE moment_id IN (SELECT value FROM json_each(?)) ORDER BY image_order ASC, id ASC",
                  page))
        if (Json* m = owner(r)) (*m)["images"].push_back(r["image_url"]);
    for (const auto& r : db.query("SELECT moment_id, user_name FROM moment_likes "
                                  "WHERE moment_id IN (SELECT value FROM json_each(?)) ORDER BY id ASC",
                                  page)) {
        if (Json* m = owner(r)) {
            (*m)["likes"].push_back(r["user_name"]);
            // One like under either of the user's names is enough; the name itself is still listed
            // among the likes as stored.
            if (isUserName(r["user_name"])) (*m)["isLiked"] = true;
        }
    }
    // insertMoment gives all comments of a moment the same created_at, so the id is what keeps
    // those in the order they were inserted.
    for (const auto& r : db.query("SELECT id, moment_id, user_name, content FROM moment_comments "
                                  "WHERE moment_id IN (SELECT value FROM json_each(?)) ORDER BY created_at ASC, id ASC",
                                  page))
        if (Json* m = owner(r))
            (*m)["comments"].push_back(Json{{"id", r["id"]}, {"user", r["user_name"]}, {"content", r["content"]}});
    return out;
}

// Writes the moment and its children in one transaction. A failed moment row, picture or comment
// ends it without a commit, while a failed like is only logged. Nothing thrown inside the outer
// try escapes; the result carries it in `error`.
MomentWrite insertMoment(DbHandle& db, const Json& record) {
    MomentWrite out;
    auto log = [&out](QString zh, QString en) { out.lines.push_back({std::move(zh), std::move(en)}); };
    // Taken once, so the children, and the moment when it brings no updated_at, share one time.
    const QString now = dbNowText();
    try {
        // Declared inside the try, so on an exception the transaction object is destroyed,
        // uncommitted, before the outer catch stores the error.
        DbTransaction tx(db);
        log(QStringLiteral("开始事务：插入动态基本信息到 moments 表"),
            QStringLiteral("Start transaction: insert moment basic information to moments table"));
        Json row = Json::object();
        // A key the record lacks is bound as null, so the row has each of these members when the
        // statement reads them below.
        for (const char* key : {"id", "role_id", "role_name", "role_avatar", "content", "timestamp", "created_at"})
            row[key] = record.contains(key) ? record[key] : Json(nullptr);
        // Only updated_at falls back to the present time, both when it is missing and when it is
        // null; created_at is stored as the record gives it.
        row["updated_at"] =
            record.contains("updated_at") && !record["updated_at"].is_null() ? record["updated_at"] : Json(toStd(now));
        row["related_chat_records"] =
            record.contains("related_chat_records") ? record["related_chat_records"] : Json(nullptr);
        const QString rowText = dumpCompact(row);
        log(QStringLiteral("准备插入的动态记录: ") + rowText, QStringLiteral("Moment record: ") + rowText);
        try {
            db.run(
                "INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, updated_at, "
                "related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {row["id"], row["role_id"], row["role_name"], row["role_avatar"], row["content"], row["timestamp"],
                 row["created_at"], row["updated_at"], row["related_chat_records"]});
            log(QStringLiteral("✓ 动态基本信息插入成功"), QStringLiteral("✓ Moment insert success"));
        } catch (...) {
            // Adds the failed step to the log and passes the exception on to the outer catch,
            // which ends the transaction.
            const QString e = errorText(std::current_exception());
            log(QStringLiteral("✗ 动态基本信息插入失败: ") + e, QStringLiteral("✗ Moment insert failed: ") + e);
            throw;
        }
        // A reference into `row`, bound in the child inserts below, so `row` must not change from
        // here on.
        const Json& momentId = row["id"];

        // A missing member reads as null here and so takes the same path as one that is not an
        // array: a log line and no insert.
        const Json images = record.value("images", Json());
        if (!images.is_array()) {
            log(QStringLiteral("无图片需要插入"), QStringLiteral("No images to insert"));
        } else {
            const QString n = QString::number(images.size());
            log(QStringLiteral("开始插入 moment_images 表 ") + n + QStringLiteral(" 张图片"),
                QStringLiteral("Start inserting moment_images table ") + n + QStringLiteral(" images"));
            // The stored order counts from 0 and the log from 1: the first picture has image_order
            // 0 and is logged as image 1. momentMaps sorts by the stored number.
            for (size_t i = 0; i < images.size(); ++i) {
                const QString number = QString::number(i + 1);
                try {
                    db.run(
                        "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                        {momentId, images[i], int64_t(i), toStd(now)});
                    log(QStringLiteral("✓ 图片 ") + number + QStringLiteral(" 插入成功: ") + jsonAsText(images[i]),
                        QStringLiteral("✓ Image ") + number + QStringLiteral(" insert success: ") +
                            jsonAsText(images[i]));
                } catch (...) {
                    const QString e = errorText(std::current_exception());
                    log(QStringLiteral("✗ 图片 ") + number + QStringLiteral(" 插入失败: ") + e,
                        QStringLiteral("✗ Image ") + number + QStringLiteral(" insert failed: ") + e);
                    // A picture that cannot be stored gives up the whole moment, the pictures
                    // inserted before it included.
                    throw;
                }
            }
        }

        const Json likes = record.value("likes", Json());
        if (!likes.is_array()) {
            log(QStringLiteral("无点赞需要插入"), QStringLiteral("No likes to insert"));
        } else {
            const QString n = QString::number(likes.size());
            log(QStringLiteral("开始插入 moment_likes 表 ") + n + QStringLiteral(" 个点赞"),
                QStringLiteral("Start inserting moment_likes table ") + n + QStringLiteral(" likes"));
            for (const Json& user : likes) {
                // Text for the log only; the statement binds the name as the record holds it.
                const QString name = jsonAsText(user);
                try {
                    // A name already liked is skipped by the table's unique constraint.
                    db.run("INSERT OR IGNORE INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
                           {momentId, user, toStd(now)});
                    log(QStringLiteral("✓ 点赞 ") + name + QStringLiteral(" 插入成功"),
                        QStringLiteral("✓ Like ") + name + QStringLiteral(" insert success"));
                } catch (...) {
                    // Unlike the catches for pictures and comments, this one does not rethrow: the
                    // moment is kept without the like, and the loop goes on with the next name.
                    const QString e = errorText(std::current_exception());
                    log(QStringLiteral("✗ 点赞 ") + name + QStringLiteral(" 插入失败: ") + e,
                        QStringLiteral("✗ Like ") + name + QStringLiteral(" insert failed: ") + e);
                }
            }
        }

        const Json comments = record.value("comments", Json());
        if (!comments.is_array()) {
            log(QStringLiteral("无评论需要插入"), QStringLiteral("No comments to insert"));
        } else {
            const QString n = QString::number(comments.size());
            log(QStringLiteral("开始插入 moment_comments 表 ") + n + QStringLiteral(" 条评论"),
                QStringLiteral("Start inserting moment_comments table ") + n + QStringLiteral(" comments"));
            for (size_t i = 0; i < comments.size(); ++i) {
                const Json& c = comments[i];
                // An entry that is not an object has neither member to read, so both are bound as
                // null. The type test comes first because value() throws on anything but an
                // object.
                const Json user = c.is_object() ? c.value("user", Json()) : Json();
                const Json content = c.is_object() ? c.value("content", Json()) : Json();
                const QString number = QString::number(i + 1);
                try {
                    db.run(
                        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                        {momentId, user, content, toStd(now)});
                    const QString tail = jsonAsText(user) + QStringLiteral(": ") + jsonAsText(content);
                    log(QStringLiteral("✓ 评论 ") + number + QStringLiteral(" 插入成功: ") + tail,
                        QStringLiteral("✓ Comment ") + number + QStringLiteral(" insert success: ") + tail);
                } catch (...) {
                    const QString tail = jsonAsText(user) + QStringLiteral(": ") + errorText(std::current_exception());
                    log(QStringLiteral("✗ 评论 ") + number + QStringLiteral(" 插入失败: ") + tail,
                        QStringLiteral("✗ Comment ") + number + QStringLiteral(" insert failed: ") + tail);
                    // As with the pictures, one failed comment gives up the whole moment.
                    throw;
                }
            }
        }
        // Logged before the commit, so a commit that fails leaves this as the last line from the
        // job, followed by createMoment's failure lines.
        log(QStringLiteral("事务执行完成，准备提交"),
            QStringLiteral("Transaction execution completed, prepare to commit"));
        tx.commit();
    } catch (...) {
        // Also catches a failure of the commit itself.
        out.error = std::current_exception();
    }
    return out;
}

}  // namespace

// The backup section is created in the body, from this store, when the members set up in the
// initialiser list already exist.
MomentStore::MomentStore(DbService db, QObject* parent)
    : QObject(parent), m_db(std::move(db)),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit momentChanged(id, kinds); }) {
    m_backup = std::make_unique<MomentStoreBackup>(*this);
}

// Defined in this file, which includes moment_store_backup.h, because destroying the owned section
// needs its complete type.
MomentStore::~MomentStore() = default;

BackupSection& MomentStore::backupSection() { return *m_backup; }

void MomentStore::announce(const QString& momentId, StoreChanges kinds) {
    m_notices.note(momentId, kinds);
}

// The language is picked here, as the line is written. A sink, when set, takes the line instead of
// the ordinary log, so no line goes to both.
void MomentStore::writeMomentLog(const QString& zh, const QString& en) const {
    const QString text = pickText(zh, en);
    if (m_logSink)
        m_logSink(text);
    else
        logLine(text);
}

// Checks and logs the record, runs insertMoment as one job, then writes the job's lines and
// announces the moment. A failure on the way is logged and thrown again to the caller, with no
// notice sent.
QCoro::Task<void> MomentStore::createMoment(Json record) {
    auto log = [this](const char* zh, const char* en, const QString& value = {}) {
        writeMomentLog(QString::fromUtf8(zh) + value, QString::fromUtf8(en) + value);
    };
    std::exception_ptr failure;
    try {
        // Has to come first, since the lookups by key below need an object.
        if (!record.is_object()) throw DbError(QStringLiteral("moment record must be a map"));
        log("===== 开始插入数据库动态 =====", "===== Start inserting database moment log =====");
        // A record without a role_name still logs its id and role id, then fails at the next line.
        // All these checks run before the job, so such a record never reaches the database.
        log("动态ID: ", "Moment ID: ", requiredMomentText(record, "id"));
        log("角色ID: ", "Role ID: ", requiredMomentText(record, "role_id"));
        log("角色名称: ", "Role name: ", requiredMomentText(record, "role_name"));
        log("动态内容: ", "Moment content: ", requiredMomentText(record, "content"));
        log("动态时间戳: ", "Moment timestamp: ", requiredMomentText(record, "timestamp"));
        log("创建时间: ", "Created at: ", requiredMomentText(record, "created_at"));
        log("图片数量: ", "Images: ", QString::number(listLength(record, "images")));
        log("点赞数量: ", "Likes: ", QString::number(listLength(record, "likes")));
        log("评论数量: ", "Comments: ", QString::number(listLength(record, "comments")));
        const Json related = record.value("related_chat_records", Json());
        log("相关聊天记录: ", "Related chat records: ",
            related.is_null() ? QStringLiteral("null") : jsonAsText(related));

        // Read before the record is moved into the job; the notice needs the id afterwards.
        const QString momentId = jsonText(record, "id");
        auto job = [record = std::move(record)](DbHandle& db) { return insertMoment(db, record); };
        MomentWrite write = co_await m_db.run(std::move(job));
        // The lines are written before the error is rethrown, so the log of a failed insert shows
        // the steps that led up to it.
        for (const auto& line : write.lines) writeMomentLog(line.zh, line.en);
        if (write.error) std::rethrow_exception(write.error);
        log("✓ 数据库插入动态成功", "✓ Database insert moment success");
        announce(momentId, StoreChange::Added);
    } catch (...) {
        // Gathers failures of the checks, of the job and of the insert in one place, so they share
        // the report below.
        failure = std::current_exception();
    }
    if (failure) {
        const QString e = errorText(failure);
        log("✗ 数据库插入动态失败: ", "✗ Database insert moment failed: ", e);
        log("错误堆栈: ", "Error stack: ", e);
        std::rethrow_exception(failure);
    }
}

// The children are read apart from the moments, not joined, so limit and offset count moments:
// limit 20 with offset 40 gives the 41st to the 60th. Equal timestamps fall back to the rowid,
// higher first, which keeps the pages from overlapping while the table is unchanged.
QCoro::Task<Json> MomentStore::getRoleMoments(QString roleId, int limit, int offset) {
    DbParams params{toStd(roleId), limit, offset};
    auto job = [values = std::move(params)](DbHandle& db) {
        return momentMaps(
            db, db.query("SELECT * FROM moments WHERE role_id = ? ORDER BY timestamp DESC, rowid DESC LIMIT ? OFFSET ?",
                         values));
    };
    co_return co_await m_db.run(std::move(job));
}

// Goes through momentMaps with at most one row, so the result has the same form as an entry of
// getRoleMoments. No such moment gives null.
QCoro::Task<Json> MomentStore::getMoment(QString momentId) {
    auto job = [id = toStd(momentId)](DbHandle& db) {
        const Json found = momentMaps(db, db.query("SELECT * FROM moments WHERE id = ?", {id}));
        return found.empty() ? Json() : found[0];
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<int> MomentStore::getRoleMomentsCount(QString roleId) {
    auto job = [id = toStd(roleId)](DbHandle& db) {
        const DbRow row = db.queryFirst("SELECT COUNT(*) as count FROM moments WHERE role_id = ?", {id});
        // COUNT gives 0 for a role without moments; the test covers a result that is no row or no
        // integer.
        return row.is_object() && row["count"].is_number_integer() ? int(row["count"].get<int64_t>()) : 0;
    };
    co_return co_await m_db.run(std::move(job));
}

// The values stand in the order of the placeholders: content, time, id. SQLite counts a matched
// row even when its content stays the same, so that case is announced too.
QCoro::Task<void> MomentStore::updateMomentContent(QString momentId, QString content) {
    DbParams params{toStd(content), toStd(dbNowText()), toStd(momentId)};
    auto job = [values = std::move(params)](DbHandle& db) {
        return db.run("UPDATE moments SET content = ?, updated_at = ? WHERE id = ?", values) > 0;
    };
    if (co_await m_db.run(std::move(job))) announce(momentId, StoreChange::Updated);
}

QCoro::Task<void> MomentStore::updateMomentImages(QString momentId, QStringList images) {
    // Replaces the whole list: the old rows go, and the new ones are numbered from 0 by their
    // place in `images`. An empty list leaves the moment without pictures. Several statements
    // belong together here, hence transaction() below instead of run().
    auto job = [id = toStd(momentId), images, now = toStd(dbNowText())](DbHandle& db) {
        db.run("DELETE FROM moment_images WHERE moment_id = ?", {id});
        for (int i = 0; i < images.size(); ++i)
            db.run("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                   {id, toStd(images[i]), i, now});
        return db.run("UPDATE moments SET updated_at = ? WHERE id = ?", {now, id}) > 0;
    };
    if (co_await m_db.transaction(std::move(job))) announce(momentId, StoreChange::Updated);
}

QCoro::Task<bool> MomentStore::toggleMomentLike(QString momentId, QString userName) {
    // With no further names, only a like under `userName` itself counts as already given.
    co_return co_await toggleMomentLike(std::move(momentId), std::move(userName), QStringList());
}

// Removing looks at all the names, adding uses `userName` alone. With "ME" and sameUser ["我"], a
// stored like under "我" is deleted and the result is false; the next toggle finds none, stores
// "ME" and gives true.
QCoro::Task<bool> MomentStore::toggleMomentLike(QString momentId, QString userName, QStringList sameUser) {
    Json names = Json::array();
    names.push_back(toStd(userName));
    for (const QString& other : sameUser) names.push_back(toStd(other));
    // One job: the check and the change cannot be split by another toggle.
    auto job = [id = toStd(momentId), user = toStd(userName), names = names.dump(),
                now = toStd(dbNowText())](DbHandle& db) {
        // A deleted row means the moment was liked, so the job ends here; going on would add the
        // like straight back.
        if (db.run("DELETE FROM moment_likes WHERE moment_id = ? AND user_name IN (SELECT value FROM json_each(?))",
                   {id, names}) > 0)
            return false;
        db.run("INSERT OR IGNORE INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
               {id, user, now});
        return true;
    };
    const bool liked = co_await m_db.run(std::move(job));
    // Sent for both directions; the caller learns which one it was from the result.
    announce(momentId, StoreChange::Updated);
    co_return liked;
}

QCoro::Task<void> MomentStore::addMomentComment(QString momentId, QString userName, QString content) {
    DbParams params{toStd(momentId), toStd(userName), toStd(content), toStd(dbNowText())};
    auto job = [values = std::move(params)](DbHandle& db) {
        db.run("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)", values);
    };
    co_await m_db.run(std::move(job));
    // A comment has no notice of its own: adding, changing or deleting one is announced as an
    // update of its moment.
    announce(momentId, StoreChange::Updated);
}

QCoro::Task<bool> MomentStore::updateMomentComment(qint64 commentId, QString content) {
    DbParams params{toStd(content), commentId};
    // The comment's moment is read in the same job, so the notice names the moment it changed.
    auto job = [values = std::move(params), commentId](DbHandle& db) {
        const DbRow owner = db.queryFirst("SELECT moment_id FROM moment_comments WHERE id = ?", {commentId});
        // The empty text stands for nothing changed, so one value tells the caller both whether a
        // comment was updated and which moment to announce.
        if (db.run("UPDATE moment_comments SET content = ? WHERE id = ?", values) == 0 || !owner.is_object())
            return QString();
        return jsonAsText(owner["moment_id"]);
    };
    const QString momentId = co_await m_db.run(std::move(job));
    if (!momentId.isEmpty()) announce(momentId, StoreChange::Updated);
    co_return !momentId.isEmpty();
}

QCoro::Task<bool> MomentStore::deleteMomentComment(qint64 commentId) {
    auto job = [commentId](DbHandle& db) {
        // Has to come before the delete, since the comment's row is what names its moment.
        const DbRow owner = db.queryFirst("SELECT moment_id FROM moment_comments WHERE id = ?", {commentId});
        if (db.run("DELETE FROM moment_comments WHERE id = ?", {commentId}) == 0 || !owner.is_object())
            return QString();
        return jsonAsText(owner["moment_id"]);
    };
    const QString momentId = co_await m_db.run(std::move(job));
    if (!momentId.isEmpty()) announce(momentId, StoreChange::Updated);
    co_return !momentId.isEmpty();
}

QCoro::Task<void> MomentStore::deleteMoment(QString momentId) {
    // Foreign keys are not enforced on this connection, so the children go explicitly, together.
    auto job = [id = toStd(momentId)](DbHandle& db) {
        db.run("DELETE FROM moment_images WHERE moment_id = ?", {id});
        db.run("DELETE FROM moment_likes WHERE moment_id = ?", {id});
        db.run("DELETE FROM moment_comments WHERE moment_id = ?", {id});
        // The moment's own row alone decides about the notice; children deleted above do not
        // count.
        return db.run("DELETE FROM moments WHERE id = ?", {id}) > 0;
    };
    if (co_await m_db.transaction(std::move(job))) announce(momentId, StoreChange::Removed);
}

QCoro::Task<int> MomentStore::deleteRoleMoments(QString roleId) {
    // All or nothing: a failure part-way leaves every moment of the role as it was.
    auto job = [id = toStd(roleId)](DbHandle& db) {
        // Collected before the deletes, as the ids could not be read afterwards; they serve the
        // notices and the returned count.
        QStringList removed;
        for (const auto& row : db.query("SELECT id FROM moments WHERE role_id = ?", {id}))
            removed << jsonAsText(row["id"]);
        // The subquery finds the children through the role's moments, so the moments themselves
        // must be deleted last; with them gone first, it would match nothing and the children
        // would stay.
        const char* const owned = "moment_id IN (SELECT id FROM moments WHERE role_id = ?)";
        db.run(std::string("DELETE FROM moment_images WHERE ") + owned, {id});
        db.run(std::string("DELETE FROM moment_likes WHERE ") + owned, {id});
        db.run(std::string("DELETE FROM moment_comments WHERE ") + owned, {id});
        db.run("DELETE FROM moments WHERE role_id = ?", {id});
        return removed;
    };
    const QStringList removed = co_await m_db.transaction(std::move(job));
    // One notice per moment, sent once the transaction is over, so a failed delete announces none.
    for (const QString& momentId : removed) announce(momentId, StoreChange::Removed);
    co_return int(removed.size());
}

// The column holds a JSON array of message ids as text. A missing moment, a null column and text
// that is not such an array all give an empty list.
QCoro::Task<Json> MomentStore::getRelatedChatRecords(QString momentId) {
    auto job = [id = toStd(momentId)](DbHandle& db) {
        Json out = Json::array();
        const DbRow row = db.queryFirst("SELECT related_chat_records FROM moments WHERE id = ?", {id});
        if (!row.is_object() || !row["related_chat_records"].is_string()) return out;
        const auto ids = parseJson(row["related_chat_records"].get<std::string>());
        if (!ids || !ids->is_array()) return out;
        // Looked up one by one, so the messages come back in the order of the stored ids, and an
        // id listed twice appears twice.
        for (const Json& messageId : *ids) {
            // A message deleted since the moment was written is no longer part of its chat.
            DbRow message = db.queryFirst("SELECT * FROM messages WHERE id = ? AND is_deleted = 0", {messageId});
            if (message.is_object()) out.push_back(dbdetail::searchForm(std::move(message)));
        }
        return out;
    };
    co_return co_await dbdetail::orEmptyList("DbService.getRelatedChatRecords - 获取相关聊天记录失败: ",
                                             m_db.run(std::move(job)));
}

}  // namespace vorel
