// LivePage rows.
#include "storage/stores/live_page_store.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/db/db_error.h"
#include "storage/db/db_service_p.h"
#include "storage/db/row_columns_p.h"

namespace vorel {

namespace {

// Column names are taken from this fixed list only; a row's other keys are not stored.
const std::vector<std::string> kLivePageColumns = {"id",        "name",       "slug",        "icon",
                                                   "show_icon", "html_code",  "data_define", "data_demo",
                                                   "note",      "created_at", "updated_at"};

}  // namespace

// What announce() records in m_notices leaves this object as livePageChanged, emitted by the
// callback given here.
LivePageStore::LivePageStore(DbService db, QObject* parent)
    : QObject(parent), m_db(std::move(db)),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit livePageChanged(id, kinds); }) {}

LivePageStore::~LivePageStore() = default;

void LivePageStore::announce(const QString& id, StoreChanges kinds) {
    m_notices.note(id, kinds);
}

// Every check and the write run in one database job, and the job reports whether the row already
// existed so that the notice can tell an added page from an updated one.
QCoro::Task<void> LivePageStore::saveLivePage(Json row) {
    auto job = [row = std::move(row)](DbHandle& db) {
        // Checked before anything else: the id is bound in the slug check, the lookup and the
        // update, and is read as text at the end of the job.
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string())
            throw DbError(QStringLiteral("LivePage row without a text id"));
        const Json id = row["id"];
        const dbdetail::ColumnValues c = dbdetail::presentColumns(row, kLivePageColumns);
        // The slug check, the lookup and the write share one transaction, and a refused slug
        // throws before commit() is reached. A null slug collides with nothing, because an SQL
        // comparison with NULL is never true.
        DbTransaction tx(db);
        // A slug belongs to one page: saving another page under it is refused, never resolved by
        // deleting the page that has it.
        if (row.contains("slug") &&
            !db.query("SELECT id FROM live_pages WHERE slug = ? AND id != ?", {row["slug"], id}).empty()) {
            // A slug that is not text is shown as its JSON form, so the number 7 appears as 7 in
            // the message.
            const QString slug =
                row["slug"].is_string() ? toQ(row["slug"].get<std::string>()) : toQ(row["slug"].dump());
            throw DbError(pickText("页面标识已被其他页面使用: ", "The slug is already used by another page: ") + slug);
        }
        const bool existed = !db.queryFirst("SELECT id FROM live_pages WHERE id = ?", {id}).is_null();
        if (!existed) {
            db.run(dbdetail::insertSql("INSERT", "live_pages", c), c.values);
        } else {
            DbParams values = c.values;
            // The id goes last because the WHERE placeholder follows those of the columns.
            values.push_back(id);
            db.run(dbdetail::updateSql("live_pages", c), values);
        }
        tx.commit();
        return std::make_pair(toQ(id.get<std::string>()), existed);
    };
    const auto [id, existed] =
        co_await dbdetail::logged("DbService.saveLivePage - 保存LivePage失败: ", m_db.run(std::move(job)));
    // Reached only after the job has committed, so a listener that reads the page again finds the
    // saved row.
    announce(id, existed ? StoreChange::Updated : StoreChange::Added);
}

QCoro::Task<Json> LivePageStore::getLivePageById(QString id) {
    auto job = [pageId = toStd(id)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM live_pages WHERE id = ?", {pageId});
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<Json> LivePageStore::getLivePageBySlug(QString slug) {
    auto job = [wanted = toStd(slug)](DbHandle& db) {
        return db.queryFirst("SELECT * FROM live_pages WHERE slug = ?", {wanted});
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<Json> LivePageStore::getLivePages() {
    auto job = [](DbHandle& db) {
        return dbdetail::toArray(db.query("SELECT * FROM live_pages ORDER BY updated_at DESC"));
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<bool> LivePageStore::livePageSlugExists(QString slug, QString excludeId) {
    // A null `excludeId`, the default, means no page is left out. An empty but non-null one still
    // takes the second form of the query and leaves out a page whose id is the empty text.
    auto job = [wanted = toStd(slug),
                exclude = excludeId.isNull() ? std::optional<std::string>() : toStd(excludeId)](DbHandle& db) {
        if (exclude)
            return !db.query("SELECT id FROM live_pages WHERE slug = ? AND id != ?", {wanted, *exclude}).empty();
        return !db.query("SELECT id FROM live_pages WHERE slug = ?", {wanted}).empty();
    };
    co_return co_await m_db.run(std::move(job));
}

QCoro::Task<void> LivePageStore::deleteLivePage(QString id) {
    auto job = [pageId = toStd(id)](DbHandle& db) {
        // An id without a row deletes nothing and gives false, so no Removed notice is sent for
        // it.
        return db.run("DELETE FROM live_pages WHERE id = ?", {pageId}) > 0;
    };
    if (co_await dbdetail::logged("DbService.deleteLivePage - 删除失败: ", m_db.run(std::move(job))))
        announce(id, StoreChange::Removed);
}

}  // namespace vorel
