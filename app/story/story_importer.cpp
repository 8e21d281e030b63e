/*
 * Turns a picked file, a link or a list of links into stored stories. The ways in end in one JSON
 * object: bytes come in under a size cap, decodeStoryObject checks them, saveStoryConfig queues
 * the object behind the import before it, and storeInTurn settles id and duplicates, writes the
 * record and has the list reloaded. The steps are coroutines on one object that may be destroyed
 * while they wait, so a toast is shown only while the AliveGuard still holds. Reasons for refusal
 * travel as exceptions up to the coroutine that words them for the user.
 */
#include "story/story_importer.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/file_selector.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/stores/story_store.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// Counted in UTF-8 bytes, not characters: 66 Chinese characters of three bytes each (198) fit, 67
// (201) do not.
constexpr qsizetype kMaxIdBytes = 200;

// The language is picked when the failure is created, so the text is already final when a catch
// block shows it.
std::runtime_error failure(const char* zh, const char* en) { return std::runtime_error(toStd(pickText(zh, en))); }

QString tooLargeText(qint64 cap) {
    // Three significant digits without trailing zeros: a cap of 16 MiB reads "16", one of 1.5 MiB
    // "1.5". From 1000 MiB on this format switches to exponents.
    const QString size = QString::number(double(cap) / (1024.0 * 1024.0), 'g', 3);
    return isChineseLocale() ? QStringLiteral("内容超过 %1 MiB").arg(size)
                             : QStringLiteral("the content is larger than %1 MiB").arg(size);
}

// The worker's answer. An empty `error` means success, even when `bytes` is empty because the file
// is; a failed read carries no bytes.
struct FileRead {
    QByteArray bytes;
    QString error;
};

// Reads at most cap + 1 bytes, so a huge file is never loaded whole. Runs on a worker thread.
FileRead readCapped(const QString& path, qint64 cap) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    // Refuses by the reported size first, so an oversized file costs no read at all.
    if (file.size() > cap) return {{}, tooLargeText(cap)};
    // The one extra byte tells a file of exactly `cap` bytes from a longer one, also when the file
    // grew after the size check or its size is not reported truthfully.
    QByteArray bytes = file.read(cap + 1);
    if (bytes.size() > cap) return {{}, tooLargeText(cap)};
    // A read that breaks off still returns what it got; without this check a truncated file would
    // pass as a complete one.
    if (file.error() != QFileDevice::NoError) return {{}, file.errorString()};
    return {std::move(bytes), {}};
}

// The characters an id keeps; the others would make it a path or trouble some file system.
bool fileNameCharacter(QChar c) {
    // Control characters are not in this set: they pass here and make isUsableId refuse the id
    // later.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    return !forbidden.contains(c);
}

// The title a duplicate dialog names for the incoming story.
QString incomingTitle(const Json& object) {
    const Json* meta = jsonMember(object, "meta");
    if (meta && jsonMember(*meta, "name")) return jsonText(*meta, "name");
    if (jsonMember(object, "title")) return jsonText(object, "title");
    return pickText("新故事", "New story");
}

// meta `<metaKey>`, else the top-level `<topKey>`, else "" (in text form).
QString summaryField(const Json& object, const char* metaKey, const char* topKey) {
    const Json* meta = jsonMember(object, "meta");
    if (meta && jsonMember(*meta, metaKey)) return jsonText(*meta, metaKey);
    return jsonText(object, topKey);
}

// Whether the object names the id it is stored under (`meta.id` or a top-level `id`).
bool namesId(const Json& object) {
    // Looks in the same two places as importId. When this is false, importId made the id up from
    // the clock, so comparing ids says nothing about whether the story is already stored.
    const Json* meta = jsonMember(object, "meta");
    return (meta && meta->is_object() && jsonMember(*meta, "id")) || jsonMember(object, "id");
}

// Two stories with the same title (as the list shows it) and the same lines, at least one, are
// one story.
bool sameStory(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    const Json* linesA = jsonMember(a, "talks");
    const Json* linesB = jsonMember(b, "talks");
    // Lines must exist because two stories without any would otherwise match on their title alone.
    // `linesB` needs no type check of its own: it equals an array only if it is one.
    return linesA && linesB && linesA->is_array() && !linesA->empty() && *linesA == *linesB &&
           summaryField(a, "name", "title") == summaryField(b, "name", "title");
}

}  // namespace

StoryImporter::StoryImporter(StoryStore& stories, StoryImporterHooks hooks, QObject* parent)
    : StoryImporter(stories, std::move(hooks), Limits{}, OutsideFetcher(), parent) {}

StoryImporter::StoryImporter(StoryStore& stories, StoryImporterHooks hooks, Limits limits, OutsideFetcher fetcher,
                             QObject* parent)
    : QObject(parent), m_stories(stories), m_hooks(std::move(hooks)), m_limits(limits), m_fetcher(std::move(fetcher)) {
    // The first import waits for this turn like for any other; left incomplete, it would wait
    // forever.
    m_lastTurn.complete(true);
}

StoryImporter::~StoryImporter() = default;

QString StoryImporter::generateRandomStoryId() {
    // The upper bound is exclusive, and smaller numbers are padded, so 7 becomes "0007". Two calls
    // in one millisecond can still collide, which is why storeInTurn repeats until the store has
    // no such id.
    const int n = int(QRandomGenerator::global()->bounded(9999));
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') +
           QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
}

QString StoryImporter::importId(const Json& object) {
    const Json* meta = jsonMember(object, "meta");
    // Refused before the lookups below, so a malformed `meta` does not silently fall through to
    // the top-level id.
    if (meta && !meta->is_object()) throw failure("meta 不是对象", "\"meta\" is not an object");
    QString id;
    if (meta && jsonMember(*meta, "id"))
        id = jsonText(*meta, "id");
    else if (jsonMember(object, "id"))
        id = jsonText(object, "id");
    else
        id = QString::number(QDateTime::currentMSecsSinceEpoch());
    // Replaces one for one, so "a/b:c" becomes "a_b_c". Different ids can meet this way: "a/b" and
    // "a_b" both end as "a_b" and are then treated as duplicates.
    for (QChar& c : id)
        if (!fileNameCharacter(c)) c = QLatin1Char('_');
    return id;
}

bool StoryImporter::isUsableId(const QString& id) {
    // The dot is not among the replaced characters, so "." and ".." come out of importId unchanged
    // and have to be caught here, as does an id given as empty text.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return false;
    if (id.toUtf8().size() > kMaxIdBytes) return false;
    for (const QChar c : id)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

Json StoryImporter::decodeStoryObject(const QByteArray& bytes) {
    // Measured on the raw bytes before parsing, so no tree deeper than the limit is built.
    if (!jsonNestingWithin(bytes.constBegin(), bytes.constEnd(), kStoryJsonMaxDepth))
        throw std::runtime_error(
            toStd(pickText("JSON 嵌套超过 %1 层", "the JSON nests deeper than %1 levels").arg(kStoryJsonMaxDepth)));
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);  // the conversion runs here, not at decode()
    Q_UNUSED(decoded);
    if (utf8.hasError()) throw failure("内容不是有效的 UTF-8 文本", "the content is not valid UTF-8 text");
    Json value;
    try {
        value = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(e.what());
    }
    // Text such as [] or 3 is valid JSON but has no members for importId to look up.
    if (!value.is_object()) throw failure("内容不是 JSON 对象", "the content is not a JSON object");
    return value;
}

// The list is taken by value because the coroutine's frame must own it across the awaits. A link
// that fails is reported inside processUrlResource, so the loop goes on with the next one.
QCoro::Task<void> StoryImporter::processUrlResources(QStringList urls) {
    const AliveGuard alive(this);
    try {
        for (const QString& url : std::as_const(urls)) {
            auto importing = processUrlResource(url);
            co_await std::move(importing);
            if (!alive) co_return;
        }
        ToastUtils::showInfo(pickText("所有故事已成功导入", "All stories imported"));
    } catch (const std::exception& e) {
        if (alive) ToastUtils::showError(pickText("批量导入故事时发生错误: ", "Batch import error: ") + errorText(e));
    }
}

QCoro::Task<void> StoryImporter::processUrlResource(QString url) {
    const AliveGuard alive(this);
    Json object;
    // Covers only fetching and decoding; saveStoryConfig stays outside because it reports its own
    // failures.
    try {
        OutsideFetcher::Request request;
        request.url = QUrl(url.trimmed());
        // A link the person scanned or chose in the catalogue: it may name this machine.
        request.allowLocal = true;
        request.maxBytes = m_limits.maxBytes;
        request.timeoutMs = m_limits.transferTimeoutMs;
        request.headTimeoutMs = m_limits.connectTimeoutMs;
        auto fetching = m_fetcher.fetch(std::move(request));
        const OutsideFetcher::Response response = co_await std::move(fetching);
        // Checked before decoding, so an error page is reported by its status and not as broken
        // JSON.
        if (!response.ok()) throw std::runtime_error("HTTP " + std::to_string(response.status));
        // Whatever Content-Type it declares: hosts commonly serve .json files as text/plain.
        object = decodeStoryObject(response.body);
    } catch (const std::exception& e) {
        if (alive)
            ToastUtils::showError(pickText("处理URL资源时发生错误: ", "Error processing URL resource: ") +
                                  errorText(e) + QLatin1Char(' ') + url);
        co_return;
    }
    if (!alive) co_return;
    auto saving = saveStoryConfig(std::move(object));
    co_await std::move(saving);
}

QCoro::Task<void> StoryImporter::handleScan() {
    const AliveGuard alive(this);
    try {
        if (!m_hooks.scanLink) co_return;
        auto scanning = m_hooks.scanLink();
        const std::optional<QString> link = co_await std::move(scanning);
        // A scan page closed without a link is no error and ends quietly.
        if (!link || !alive) co_return;
        auto importing = processUrlResource(*link);
        co_await std::move(importing);
    } catch (const std::exception& e) {
        if (alive) ToastUtils::showError(pickText("扫描二维码时发生错误: ", "Scan QR code error: ") + errorText(e));
    }
}

QCoro::Task<void> StoryImporter::handleImport() {
    const AliveGuard alive(this);
    // Declared outside the try so that picking and importing stay apart: each has its own error
    // text.
    std::optional<QString> path;
    try {
        auto& dialogs = requiredPlugin<FileSelector>();
        auto picking = dialogs.openFile(pickText("导入故事", "Import story"), {QStringLiteral("JSON (*.json)")}, {});
        path = co_await std::move(picking);
    } catch (const std::exception& e) {
        if (alive) ToastUtils::showError(pickText("选择文件时发生错误: ", "Error picking file: ") + errorText(e));
        co_return;
    }
    if (!path || !alive) co_return;
    auto importing = processJsonFile(*path);
    co_await std::move(importing);
}

QCoro::Task<void> StoryImporter::processJsonFile(QString path) {
    const AliveGuard alive(this);
    Json object;
    try {
        // Copied for the worker, which must not touch `this`: the importer can be destroyed while
        // the file is still being read.
        const qint64 cap = m_limits.maxBytes;
        QFuture<FileRead> reading = QtConcurrent::run([path, cap] { return readCapped(path, cap); });
        const FileRead read = co_await awaitFuture(reading);
        if (!read.error.isEmpty()) throw std::runtime_error(toStd(read.error));
        object = decodeStoryObject(read.bytes);
    } catch (const std::exception& e) {
        if (alive)
            ToastUtils::showError(pickText("处理JSON文件时发生错误: ", "Reading the JSON file failed: ") + errorText(e));
        co_return;
    }
    if (!alive) co_return;
    auto saving = saveStoryConfig(std::move(object));
    co_await std::move(saving);
}

QCoro::Task<void> StoryImporter::saveStoryConfig(Json object) {
    // An unset hook counts as "not loaded", and the import is dropped without a toast.
    if (!m_hooks.isLoaded || !m_hooks.isLoaded()) co_return;
    // One import at a time: wait for the one before, let the next wait for this one.
    const Completer<bool> before = m_lastTurn;
    // Copies of a Completer share one completion. With imports A, B and C, B waits for A's and C
    // for B's. Nothing is awaited between copying m_lastTurn and replacing it, so two imports
    // cannot wait for the same predecessor.
    Completer<bool> mine;
    m_lastTurn = mine;
    const AliveGuard alive(this);
    co_await before.future();
    // If the importer went while this import was queued, nothing is stored, but the turn below is
    // still completed.
    if (alive) {
        auto storing = storeInTurn(std::move(object));
        co_await std::move(storing);
    }
    // Reached after a failed store too, since storeInTurn catches its exceptions; otherwise the
    // imports behind would hang. Uses the local copy because the member may be gone.
    mine.complete(true);
}

QCoro::Task<void> StoryImporter::storeInTurn(Json object) {
    const AliveGuard alive(this);
    try {
        const QString id = importId(object);
        if (!isUsableId(id)) throw failure("故事 ID 不能用作文件名", "the story id cannot be used as a file name");
        auto listing = m_stories.getStoryConfigs();
        const Json stored = co_await std::move(listing);
        // Points into `stored`, which therefore has to outlive the dialog and the overwrite below.
        const Json* existing = nullptr;
        for (const Json& record : stored)
            if (jsonText(record, "id") == id) {
                existing = &record;
                break;
            }
        // A story file that names no id (one exported before exports carried it) is the stored
        // story that has its title and its lines: asked about like any other duplicate.
        QString storedId = id;
        // Costly, as it parses the content of stored stories until one matches, so it runs only
        // when the ids cannot decide. Records whose content does not parse are passed over.
        if (!existing && !namesId(object)) {
            for (const Json& record : stored) {
                const auto content = parseJson(jsonText(record, "content").toUtf8(), kStoryJsonMaxDepth);
                if (content && sameStory(*content, object)) {
                    existing = &record;
                    storedId = jsonText(record, "id");
                    break;
                }
            }
        }
        QString finalId = storedId;
        bool overwrite = false;
        if (existing) {
            // Without a dialog hook a duplicate is dropped: neither overwritten nor added. While
            // the dialog is open, the imports behind this one wait.
            if (!alive || !m_hooks.askDuplicate) co_return;
            auto asking = m_hooks.askDuplicate(jsonText(*existing, "title"), incomingTitle(object));
            const std::optional<bool> answer = co_await std::move(asking);
            if (!answer || !alive) co_return;
            overwrite = *answer;
            if (overwrite) {
                // Overwriting keeps the reader's place: with 12 stored and 0 in the file, 12 is
                // written. If the stored story has no place, the file's own value stays.
                const auto storedContent = parseJson(jsonText(*existing, "content").toUtf8(), kStoryJsonMaxDepth);
                if (storedContent && storedContent->is_object() && storedContent->contains("last_read_index"))
                    object["last_read_index"] = (*storedContent)["last_read_index"];
            } else {
                do finalId = generateRandomStoryId();
                while (m_stories.exists(finalId));
            }
        }
        // `content` holds the object with the id it came with, so that id can differ from the
        // record's, for instance after keeping both.
        Json record = Json::object();
        record["id"] = toStd(finalId);
        record["title"] = toStd(summaryField(object, "name", "title"));
        record["author"] = toStd(summaryField(object, "author", "author"));
        record["description"] = toStd(summaryField(object, "detail", "description"));
        record["content"] = toStd(dumpCompact(object));
        auto adding = m_stories.addStoryConfig(std::move(record));
        co_await std::move(adding);
        // The story is stored by now; only the reload and the toast are left out.
        if (!alive) co_return;
        if (m_hooks.reload) {
            auto reloading = m_hooks.reload();
            co_await std::move(reloading);
        }
        if (!alive) co_return;
        // Tested first because an overwrite also has finalId equal to storedId and would be
        // announced as a plain import.
        if (overwrite)
            ToastUtils::showInfo(pickText("故事已覆盖更新", "The story was overwritten"));
        else if (finalId == storedId)
            ToastUtils::showInfo(pickText("故事导入成功", "Story imported"));
        else
            ToastUtils::showInfo(pickText("故事已导入为新故事", "Story imported as a new story"));
    } catch (const std::exception& e) {
        if (alive)
            ToastUtils::showError(pickText("保存故事配置时发生错误: ", "Saving the story failed: ") + errorText(e));
    }
}

}  // namespace vorel
