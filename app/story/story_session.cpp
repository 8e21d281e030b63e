/*
 * Opens a story record, reveals, edits and saves its lines, and prepares the service that
 * generation asks. Content is decoded into m_storyData, which every edit changes; serializeStory
 * turns it back into text, setContent holds that text as pending bytes, and writeRecord hands them
 * to the store. The pending bytes are folded into the record when someone reads it. m_talksText
 * caches the written lines, and m_talksRevision tells whether a cache made on a worker still fits.
 * initStoryData comes first, then initStorageService; coroutines hold a shared pointer to the
 * session across their waits.
 */
#include "story/story_session.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/notice_host.h"
#include "platform/log.h"
#include "story/story_data.h"
#include "story/story_prompts.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

// Counts far past any story's length are clamped, so doubling one never overflows.
constexpr qint64 kMaxCount = 1'000'000'000;

// Bounds the size and keeps the sign: 5'000'000'000 becomes 1'000'000'000, while -3 stays -3.
qint64 clampCount(qint64 n) { return std::clamp(n, -kMaxCount, kMaxCount); }

// The service is released (its requests end as cancelled) when the last operation using it ends.
std::shared_ptr<AIService> shareService(std::unique_ptr<AIService> service) {
    // A shared pointer made from null with a custom deleter still runs that deleter, which would
    // call dispose() on null. Returning an empty pointer also lets hasAIService() answer false.
    if (!service) return nullptr;
    return std::shared_ptr<AIService>(service.release(), [](AIService* s) {
        // dispose() has to come before delete, while the object still exists to end its requests.
        s->dispose();
        delete s;
    });
}

}  // namespace

std::shared_ptr<StorySession> StorySession::create(std::shared_ptr<AppStores> stores, Json record,
                                                   NoticeHost& notices) {
    // The constructor is private, so make_shared cannot reach it. The shared pointer made here is
    // what shared_from_this() relies on in the coroutines; a session owned in another way would
    // throw there. Nothing is decoded yet.
    return std::shared_ptr<StorySession>(new StorySession(std::move(stores), std::move(record), notices));
}

// A record that is not an object is replaced by an empty one, so that record() can assign
// "content" by key without throwing.
StorySession::StorySession(std::shared_ptr<AppStores> stores, Json record, NoticeHost& notices)
    : m_stores(std::move(stores)), m_notices(notices),
      m_record(record.is_object() ? std::move(record) : Json::object()) {}

// Slots get a reference that dies with the session, so they must copy what they keep.
// shared_from_this() no longer works here, which rules out starting a save from this point.
StorySession::~StorySession() { emit closing(record()); }

const Json& StorySession::record() const {
    // Folds the pending bytes in on first read and drops them, so the next call returns at once.
    // This changes mutable members behind a const method, and the returned reference shows later
    // changes too.
    if (m_pendingContent) {
        m_record["content"] = m_pendingContent->toStdString();
        m_pendingContent.reset();
    }
    return m_record;
}

const Json& StorySession::talks() const { return StoryData::talks(m_storyData); }

Json StorySession::displayedTalks() const {
    const Json& all = talks();
    Json shown = Json::array();
    // Both bounds are tested, so a read index of 5 over 3 lines yields 3. Each line is copied into
    // the new array.
    for (qsizetype i = 0; i < m_readIndex && i < qsizetype(all.size()); ++i) shown.push_back(all[size_t(i)]);
    return shown;
}

QString StorySession::getSelectedRoleNames() const {
    return StoryPrompts::getSelectedRoleNames(m_storyData, m_lastSelectedRoles);
}

// ---- Opening ----

bool StorySession::initStoryData() {
    (void)record();  // the newest content is the one decoded
    // Reset before decoding, so a story that fails to decode reports nothing as read.
    m_readIndex = 0;
    // Makes the result of a worker started for the earlier content stale; without it, old lines
    // could be saved into the new story.
    ++m_talksRevision;
    m_talksText.reset();
    const Json* content = jsonMember(m_record, "content");
    std::optional<Json> decoded;
    // Text content is parsed from the record's own string without a copy; absent content or
    // another kind goes through jsonText.
    if (content && content->is_string())
        decoded = parseJson(content->get_ref<const std::string&>(), kStoryJsonMaxDepth);
    else
        decoded = parseJson(jsonText(m_record, "content").toUtf8(), kStoryJsonMaxDepth);
    m_shapeError = decoded ? StoryData::shapeError(*decoded) : std::nullopt;
    if (!decoded || !decoded->is_object()) {
        // Text that did not decode has no value to examine, so the message for a null value stands
        // in.
        if (!m_shapeError) m_shapeError = StoryData::shapeError(Json());
        // An empty object instead of null keeps later lookups and writes by key working. The
        // cleared flag makes initializeAIService parse the text itself.
        m_storyData = Json::object();
        m_storyDecoded = false;
        emit storyReloaded();
        emit talksChanged();
        emit progressChanged(m_readIndex);
        return false;
    }
    m_storyData = std::move(*decoded);
    m_storyDecoded = true;
    // Must follow the revision step above, because the worker's result is matched against the
    // revision noted at its start.
    prepareTalksText();
    // With 12 lines a stored 12 means all are read, while 13 or -1 leaves m_readIndex at 0. The
    // odd stored value stays in the map until the next save writes the index over it.
    const auto stored = StoryData::integer(m_storyData, "last_read_index");
    if (!stored)
        m_storyData["last_read_index"] = 0;
    else if (*stored >= 0 && *stored <= qint64(talks().size()))
        m_readIndex = qsizetype(*stored);
    // Signals come after the members are set, so a slot that reads the session sees the new story
    // and position together.
    emit storyReloaded();
    emit talksChanged();
    emit progressChanged(m_readIndex);
    return true;
}

QCoro::Task<void> StorySession::initStorageService() {
    auto self = shared_from_this();
    // Set before preparing, so that a save made during the wait does not see an unready store in
    // writeRecord.
    m_storeReady = true;
    auto preparing = initializeAIService();
    co_await std::move(preparing);
}

QCoro::Task<void> StorySession::initializeAIService() {
    auto self = shared_from_this();
    // Read by writeRecord, which starts no second preparation while this one runs.
    m_preparing = true;
    try {
        std::optional<Json> data;
        if (jsonMember(m_record, "content")) {
            // The decoded story is the content as written (it is saved from that map); only a
            // session that has not decoded it yet reads the text. Only the settings are kept.
            std::optional<Json> decoded;
            if (!m_storyDecoded) decoded = parseJson(jsonText(record(), "content").toUtf8(), kStoryJsonMaxDepth);
            const Json* story = m_storyDecoded ? &m_storyData : decoded ? &*decoded : nullptr;
            // Thrown before m_apiConfig is reset, so the catch below leaves the previous
            // configuration and service in place.
            if (!story || !story->is_object()) throw std::runtime_error("the story is not a JSON object");
            // Copied because `story` points into m_storyData, which may change during the waits
            // below, or into `decoded`, which ends with this block.
            data = Json::object();
            for (const char* key : {"selectedApiId", "contextCount", "lastGenerateCount", "lastSelectedRoles"})
                if (const auto it = story->find(key); it != story->end()) (*data)[key] = *it;
        }
        m_apiConfig.reset();
        if (data) {
            // An id that matches no configuration leaves m_apiConfig unset, and the default is
            // then taken below; its id replaces m_selectedApiId and is stored by the next
            // saveStoryData.
            if (const auto wanted = StoryData::text(*data, "selectedApiId")) {
                auto loading = m_stores->apiConfigs().getApiConfigs();
                const Json configs = co_await std::move(loading);
                for (const Json& config : configs)
                    if (config.is_object() && jsonText(config, "id") == *wanted) {
                        m_apiConfig = config;
                        m_selectedApiId = jsonText(config, "id");
                        break;
                    }
            }
            // A stored value of another type counts as absent and leaves the current value.
            if (data->contains("contextCount")) {
                // An explicit null means 10, whereas an absent key keeps the current value, which
                // is 50 in a new session.
                if ((*data)["contextCount"].is_null())
                    m_contextCount = 10;
                else if (auto n = StoryData::integer(*data, "contextCount"))
                    m_contextCount = clampCount(*n);
            }
            if (data->contains("lastGenerateCount")) {
                if (auto n = StoryData::integer(*data, "lastGenerateCount"))
                    m_lastGenerateCount = clampCount(*n);
                else
                    m_lastGenerateCount = 6;
            }
            if (data->contains("lastSelectedRoles")) {
                // The first occurrence wins and the order is kept: a, b, a becomes a, b.
                QStringList roles;
                for (const Json& id : StoryData::list(*data, "lastSelectedRoles")) {
                    const QString text = jsonAsText(id);
                    if (!roles.contains(text)) roles << text;
                }
                m_lastSelectedRoles = roles;
            }
        }
        if (!m_apiConfig) {
            auto loading = m_stores->apiConfigs().getDefaultApiConfig();
            m_apiConfig = co_await std::move(loading);
            m_selectedApiId = jsonText(*m_apiConfig, "id");
        }
        // Replacing the pointer does not cut off a running request, since ask() holds its own
        // reference to the service it began with.
        m_aiService = shareService(AIServiceFactory::createSummaryService(*m_apiConfig));
        m_customPrompts = PromptTemplates::overridesFromJson(m_stores->prompts().getCustomPrompts());
        m_roleConfigs = m_stores->roles().getRoleConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("初始化故事AI服务失败: ") + errorText(e));
    }
    // Reached after success and after a caught failure alike; left set, it would stop writeRecord
    // from ever starting a preparation.
    m_preparing = false;
    emit settingsChanged();
}

QCoro::Task<void> StorySession::takeSavedRecord(Json record) {
    auto self = shared_from_this();
    if (record.is_object()) {
        m_record = std::move(record);
        // Pending bytes belong to the old record. Kept, they would overwrite the new content at
        // the next record() call, so they go before the signal lets slots read it.
        m_pendingContent.reset();
        emit recordChanged(true);
    }
    // Runs even when the given record was not an object and the old one stayed. The result is not
    // needed, as preparation copes with an undecoded story.
    initStoryData();
    auto preparing = initializeAIService();
    co_await std::move(preparing);
}

// ---- Reading and saving ----

void StorySession::showNextTalk() {
    // At the end nothing is emitted or saved, so repeated calls there cost nothing.
    if (m_readIndex >= qsizetype(talks().size())) return;
    ++m_readIndex;
    emit progressChanged(m_readIndex);
    updateReadingProgress();
}

void StorySession::updateReadingProgress() {
    m_storyData["last_read_index"] = qint64(m_readIndex);
    setContent(serializeStory());
    // A record without an id has no file to write to; its content still changes in memory.
    if (jsonMember(m_record, "id")) fireAndForget(writeRecord());
}

QCoro::Task<void> StorySession::saveStoryConfig(QString content) {
    auto self = shared_from_this();
    // Changes the record's content but leaves m_storyData as decoded; takeSavedRecord is the way
    // to decode a changed record.
    setContent(content.toUtf8());
    auto writing = writeRecord();
    co_await std::move(writing);
}

QCoro::Task<void> StorySession::writeRecord() {
    auto self = shared_from_this();
    // The store is there from the start; preparing generation never holds a save back, so saves
    // reach the write queue in the order they were made.
    if (!m_storeReady) {
        // Set first, so that the next save does not come in here again.
        m_storeReady = true;
        if (!m_preparing) fireAndForget(initializeAIService());
    }
    // The newest content, handed to the file write as it is (no copy of a long story).
    QByteArray bytes;
    // Copying a QByteArray shares its buffer, and a later setContent puts another array in place,
    // so the bytes being written stay as they are.
    if (m_pendingContent)
        bytes = *m_pendingContent;
    else if (const Json* content = jsonMember(m_record, "content"); content && content->is_string())
        bytes = QByteArray::fromStdString(content->get_ref<const std::string&>());
    else
        bytes = QByteArrayLiteral("{}");
    StoryStore& stories = m_stores->stories();
    // No wait comes before this call, and the bytes are already taken. A co_await added above
    // would let a later save overtake an earlier one.
    auto writing = stories.writeStoryContent(jsonText(m_record, "id"), std::move(bytes));
    co_await std::move(writing);
}

void StorySession::setContent(QByteArray content) {
    m_pendingContent = std::move(content);
    // A slot that calls record() here moves the pending bytes into the record, which is why
    // writeRecord also looks there.
    emit recordChanged(false);
}

// Call it before changing a line. The revision step discards a worker's result still on its way,
// and the reset makes the next save write the lines afresh.
Json& StorySession::editTalks() {
    ++m_talksRevision;
    m_talksText.reset();
    return StoryData::mutableTalks(m_storyData);
}

namespace {

// Invalid UTF-8 is written as the replacement character where dump would throw by default, so one
// bad byte in a line does not stop a save.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void append(QByteArray& out, const std::string& text) { out.append(text.data(), qsizetype(text.size())); }

}  // namespace

QByteArray StorySession::serializeStory() {
    if (!m_storyData.is_object()) return QByteArray::fromStdString(compact(m_storyData));
    const auto lines = m_storyData.find("talks");
    if (lines == m_storyData.end()) return QByteArray::fromStdString(compact(m_storyData));
    // After a reveal the lines are unchanged, so this text is reused and only the small keys are
    // dumped again.
    if (!m_talksText) m_talksText = compact(*lines);
    QByteArray out;
    out.reserve(qsizetype(m_talksText->size()) + 1024);
    out += '{';
    // Follows the map's own order, as dump does. Keys go through compact too, which quotes and
    // escapes them: a"b is written as "a\"b".
    for (auto it = m_storyData.begin(); it != m_storyData.end(); ++it) {
        if (it != m_storyData.begin()) out += ',';
        append(out, compact(Json(it.key())));
        out += ':';
        append(out, it == lines ? *m_talksText : compact(it.value()));
    }
    out += '}';
    return out;
}

void StorySession::prepareTalksText() {
    const Json* content = jsonMember(record(), "content");
    if (!content || !content->is_string()) return;
    const quint64 revision = m_talksRevision;
    // Decoding the same text again gives the same lines, so their written form can be made away
    // from the UI thread while nothing has changed them.
    auto* watcher = new QFutureWatcher<std::optional<std::string>>(this);
    // Connected before setFuture, so a quick finish is not missed. With the session as context and
    // parent, the slot is gone once the session is.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, revision] {
        watcher->deleteLater();
        // Started at revision 4, a result arriving at revision 5 is dropped, because an edit came
        // between. Text that a save has made meanwhile is kept.
        if (revision == m_talksRevision && !m_talksText) m_talksText = watcher->result();
    });
    // The worker owns a copy of the text and touches no member, so it may outlive the session.
    watcher->setFuture(QtConcurrent::run([text = content->get<std::string>()]() -> std::optional<std::string> {
        const auto data = parseJson(text, kStoryJsonMaxDepth);
        if (!data || !data->is_object()) return std::nullopt;
        const auto lines = data->find("talks");
        if (lines == data->end()) return std::nullopt;
        return compact(*lines);
    }));
}

QCoro::Task<void> StorySession::saveStoryData() {
    auto self = shared_from_this();
    try {
        m_storyData["last_read_index"] = qint64(m_readIndex);
        m_storyData["selectedApiId"] = m_selectedApiId ? Json(toStd(*m_selectedApiId)) : Json();
        m_storyData["contextCount"] = m_contextCount;
        m_storyData["lastGenerateCount"] = m_lastGenerateCount;
        m_storyData["lastSelectedRoles"] = toJsonArray(m_lastSelectedRoles);
        setContent(serializeStory());
        // The same rule as in updateReadingProgress: without an id the content changes in memory
        // alone.
        if (jsonMember(m_record, "id")) {
            auto saving = writeRecord();
            co_await std::move(saving);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("保存故事数据失败: ") + errorText(e));
    }
}

void StorySession::saveInBackground() { fireAndForget(saveStoryData()); }

bool StorySession::lineIsLocked(const QString& key) const {
    // Rewrites use the line's key as their task id, which is what makes this test work. The check
    // also tells the person when it refuses, so ask it once per action.
    if (!m_activeTaskIds.contains(key)) return false;
    m_notices.notify(NoticeHost::Notice::info, pickText("正在生成中，请稍等...", "Please wait while generating..."));
    return true;
}

bool StorySession::deleteTalk(const QString& key) {
    if (lineIsLocked(key)) return false;
    try {
        const qsizetype position = StoryData::findLine(m_storyData, key);
        if (position < 0) {
            m_notices.notify(NoticeHost::Notice::error,
                             pickText("找不到要删除的对话", "The line to delete is not there"));
            return false;
        }
        Json& lines = editTalks();
        lines.erase(lines.begin() + position);
        const bool wasShown = position < m_readIndex;
        if (wasShown) --m_readIndex;
        emit linesReplaced(position, 1, 0);
        emit talksChanged();
        if (wasShown) emit progressChanged(m_readIndex);
        // The save is not awaited, so true means the line left the story in memory; a failed write
        // is logged by saveStoryData.
        saveInBackground();
        m_notices.notify(NoticeHost::Notice::info, pickText("已删除对话", "Line deleted"));
        return true;
    } catch (const std::exception& e) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("删除对话失败: ", "Deleting the line failed: ") + errorText(e));
        return false;
    }
}

bool StorySession::updateTalkText(const QString& key, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        m_notices.notify(NoticeHost::Notice::error, pickText("对话内容不能为空", "A line cannot be empty"));
        return false;
    }
    if (lineIsLocked(key)) return false;
    try {
        const qsizetype position = StoryData::findLine(m_storyData, key);
        if (position < 0) {
            m_notices.notify(NoticeHost::Notice::error,
                             pickText("找不到要编辑的对话", "The line to edit is not there"));
            return false;
        }
        // Only the text changes; id, type and role_id stay, so the line keeps its speaker.
        editTalks()[size_t(position)]["text"] = toStd(trimmed);
        emit linesReplaced(position, 1, 1);
        emit talksChanged();
        saveInBackground();
        m_notices.notify(NoticeHost::Notice::info, pickText("已更新对话内容", "Line updated"));
        return true;
    } catch (const std::exception& e) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("更新对话内容失败: ", "Updating the line failed: ") + errorText(e));
        return false;
    }
}

void StorySession::restartStory() {
    m_readIndex = 0;
    // Written before the signal, so a slot that reads storyData() finds the same position as in
    // readIndex().
    m_storyData["last_read_index"] = 0;
    emit progressChanged(m_readIndex);
    updateReadingProgress();
}

void StorySession::setLastGenerateCount(qint64 count) {
    m_lastGenerateCount = clampCount(count);
    emit settingsChanged();
}

void StorySession::setLastSelectedRoles(QStringList roleIds) {
    // Keeps the first of equal ids and the order chosen, as the loading of stored roles does.
    roleIds.removeDuplicates();
    m_lastSelectedRoles = std::move(roleIds);
    emit settingsChanged();
}

// ---- Busy state ----

// Every change is announced: the page locks exactly the lines being rewritten.
void StorySession::setGenerating(bool generating) {
    // Announces the combined state: ending a continuation while a rewrite runs still sends true.
    m_isGenerating = generating;
    emit busyChanged(isBusy());
}

void StorySession::addTask(const QString& id) {
    // A set, so an id added twice is one entry and a single removeTask clears it.
    m_activeTaskIds.insert(id);
    emit busyChanged(isBusy());
}

void StorySession::removeTask(const QString& id) {
    m_activeTaskIds.remove(id);
    emit busyChanged(isBusy());
}

}  // namespace vorel
