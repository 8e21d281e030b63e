// Stories (stories/<id>.json under the documents folder).
#include "storage/stores/story_store.h"

#include "storage/stores/story_store_backup.h"

#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/record_files_p.h"

#include <QFileInfo>

namespace vorel {

namespace {

// Takes `meta.<metaKey>`, else the top-level `<topKey>`, else "", in text form.
std::string storyField(const Json& story, const char* metaKey, const char* topKey) {
    // Only a missing or null member falls through to the top-level field; an empty string in
    // "meta" still wins. With {"meta":{"name":null},"title":"A"} the title is "A", while a "name"
    // of "" gives "".
    if (story.contains("meta") && story["meta"].is_object()) {
        const Json& meta = story["meta"];
        if (meta.contains(metaKey) && !meta[metaKey].is_null()) return toStd(jsonText(meta, metaKey));
    }
    return toStd(jsonText(story, topKey));
}

// The summary the list shows of one story file; throws when the file is not a readable story.
Json storySummary(const QString& path) {
    const QByteArray bytes = recordfiles::read(path);
    auto story = parseJson(bytes, kStoryJsonMaxDepth);
    if (!story) throw StorageError(QStringLiteral("not JSON (or nested too deeply)"));
    if (!story->is_object()) throw StorageError(QStringLiteral("not a JSON object"));
    const Json& s = *story;
    // A story without "meta" passes, as storyField() then takes the top-level fields. A "meta" of
    // another type, null included, rejects the file.
    if (const Json* meta = jsonMember(s, "meta"); meta && !meta->is_object())
        throw StorageError(QStringLiteral("\"meta\" is not an object"));
    Json summary = Json::object();
    // The id comes from the file name, not from an "id" inside the JSON, so it matches the name
    // that reading, writing and deleting use. Dropping five characters removes ".json": "abc.json"
    // gives "abc".
    summary["id"] = toStd(QFileInfo(path).fileName().chopped(5));
    summary["title"] = storyField(s, "name", "title");
    summary["author"] = storyField(s, "author", "author");
    summary["description"] = storyField(s, "detail", "description");
    // The bytes as read, not a dump of the parsed story, so that layout and key order survive when
    // the content is written back.
    summary["content"] = bytes.toStdString();
    return summary;
}

}  // namespace

StoryStore::StoryStore(DocumentsFolder documents, QObject* parent)
    : QObject(parent), m_documents(std::move(documents)),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit storyChanged(id, kinds); }) {
    m_backup = std::make_unique<StoryStoreBackup>(*this);
}

// Placed where StoryStoreBackup is a complete type, which the unique_ptr needs to delete it.
StoryStore::~StoryStore() = default;

BackupSection& StoryStore::backupSection() { return *m_backup; }

// Asks for the folder to be made on every call, so a mere lookup such as exists() does so too.
QString StoryStore::directory() const {
    const QString dir = m_documents.path() + QStringLiteral("/stories");
    recordfiles::makeDir(dir);
    return dir;
}

QCoro::Task<Json> StoryStore::getStoryConfigs() {
    Json stories = Json::array();
    try {
        const QString dir = directory();
        // The worker gets a copy of the folder path and does not touch this object, whose members
        // stay with the calling thread.
        auto work = recordfiles::offThread([dir] {
            Json out = Json::array();
            for (const QString& path : recordfiles::jsonFiles(dir)) {
                // Caught for each file, so that one damaged story costs only its own entry in the
                // list.
                try {
                    out.push_back(storySummary(path));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("Error reading story file ") + path + QStringLiteral(": ") + errorText(e));
                }
            }
            return out;
        });
        stories = co_await std::move(work);
    } catch (const std::exception& e) {
        // The caller then gets the empty array, the same answer as for a folder without stories.
        logLine(QStringLiteral("Error getting story configs: ") + errorText(e));
    }
    co_return stories;
}

QCoro::Task<std::optional<Json>> StoryStore::getStoryConfig(QString id) {
    try {
        const auto path = SafePath::child(directory(), id, QStringLiteral(".json"), "story");
        // An id that cannot name a file in the folder counts as a story that is not there, and
        // nothing is logged.
        if (!path) co_return std::nullopt;
        auto work = recordfiles::offThread([file = *path]() -> std::optional<Json> {
            // A missing file is an ordinary answer. An unreadable one throws from storySummary()
            // instead and is logged below, though the caller gets nothing in both cases.
            if (!QFileInfo::exists(file)) return std::nullopt;
            return storySummary(file);
        });
        co_return co_await std::move(work);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error reading story ") + id + QStringLiteral(": ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<QString> StoryStore::addStoryConfig(Json story) {
    try {
        const QString dir = directory();
        // A missing, null or empty id leads to a fresh one below. An id that is not a string is
        // used in its text form.
        QString id =
            story.is_object() && story.contains("id") && !story["id"].is_null() ? jsonText(story, "id") : QString();
        if (id.isEmpty())
            id = RecordClock::uniqueMillisId([&](const QString& c) {
                return QFileInfo::exists(recordfiles::child(dir, c, QStringLiteral(".json")));
            });
        // Stored text goes to the file as its UTF-8 bytes, without a round trip through UTF-16.
        const Json* content = jsonMember(story, "content");
        // The content is not checked to be JSON before it is written. A value that is not a string
        // is stored in its text form, and a missing or null one as "{}".
        QByteArray bytes;
        if (content && content->is_string())
            bytes = QByteArray::fromStdString(content->get_ref<const std::string&>());
        else
            bytes = (content && !content->is_null() ? jsonText(story, "content") : QStringLiteral("{}")).toUtf8();
        auto writing = writeContent(dir, id, std::move(bytes));
        co_await std::move(writing);
        co_return id;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error adding story config: ") + errorText(e));
        // Logged and then passed on, because a returned id tells the caller that the file holds
        // the story.
        throw;
    }
}

QCoro::Task<void> StoryStore::writeStoryContent(QString id, QByteArray content) {
    try {
        // No id is made up here, unlike in addStoryConfig(): this call returns nothing, so the
        // caller could not learn it.
        if (id.isEmpty()) throw StorageError(QStringLiteral("Story ID is null"));
        auto writing = writeContent(directory(), id, std::move(content));
        co_await std::move(writing);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error adding story config: ") + errorText(e));
        throw;
    }
}

// Both kinds of story write end here. The parameters are held by value because the coroutine is
// suspended while the queue works.
QCoro::Task<void> StoryStore::writeContent(QString dir, QString id, QByteArray bytes) {
    const QString path = recordfiles::child(dir, id, QStringLiteral(".json"));
    // Looked up before the write, since afterwards the file is there in either case and Added
    // could not be told from Updated.
    const bool existed = QFileInfo::exists(path);
    auto writing = m_writes.write(path, std::move(bytes));
    co_await std::move(writing);
    // Reached only when the write went through; a failure throws out of the await above, and
    // nothing is announced.
    m_notices.note(id, existed ? StoreChange::Updated : StoreChange::Added);
}

bool StoryStore::exists(const QString& id) const {
    try {
        const auto path = SafePath::child(directory(), id, QStringLiteral(".json"), "story");
        return path && QFileInfo::exists(*path);
    } catch (const std::exception& e) {
        // An error is answered like a missing file, so false alone does not prove that the story
        // is absent.
        logLine(QStringLiteral("Error checking story file: ") + errorText(e));
        return false;
    }
}

// Only the "id" of the given story is used; its other members may be missing or out of date.
QCoro::Task<void> StoryStore::deleteStoryConfig(Json story) {
    try {
        if (!story.is_object() || !story.contains("id") || story["id"].is_null())
            throw StorageError(QStringLiteral("Story ID is null"));
        const QString id = jsonText(story, "id");
        const QString path = recordfiles::child(directory(), id, QStringLiteral(".json"));
        const bool existed = QFileInfo::exists(path);
        // The removal takes its turn in the same queue as the writes. It replaces a write of this
        // file that is still waiting, so older content does not bring the story back.
        auto removing = m_writes.remove(path);
        co_await std::move(removing);
        // Removing a story that had no file is still sent to the queue but announces nothing.
        if (existed) m_notices.note(id, StoreChange::Removed);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting story config: ") + errorText(e));
        throw;
    }
}

}  // namespace vorel
