#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "core/outside_fetcher.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class StoryStore;

// What the story list lends its importer.
struct StoryImporterHooks {
    // Whether the list has finished its first load; an import before that is dropped.
    std::function<bool()> isLoaded;
    // Reloads the list after a story was stored (awaited).
    std::function<QCoro::Task<void>()> reload;
    // The duplicate dialog: existing title, new title → overwrite (true), keep both (false) or
    // cancel (nullopt).
    std::function<QCoro::Task<std::optional<bool>>(QString existingTitle, QString newTitle)> askDuplicate;
    // The QR scan page: the scanned text, nullopt when closed without one.
    std::function<QCoro::Task<std::optional<QString>>()> scanLink;
};

// Brings stories into the library from a picked JSON file, a scanned link and the links the card
// catalogue hands over, and stores each under its own id (asking what to do when that id is
// taken). Reports every outcome itself through toasts. Lives as long as the list page that hosts
// it; an import still running when the page goes finishes its store and shows nothing more.
//
// Outside input is handled with care: links are fetched through OutsideFetcher (http and https
// only, redirects checked again, time-outs, a size cap); files and bodies over the cap, nested
// too deeply, not UTF-8 or not a JSON object are refused and nothing is stored; an id that would
// still not be a plain file name is refused. Imports run one at a time, so each one's duplicate
// check sees what the one before stored.
class VOREL_EXPORT StoryImporter final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 16LL * 1024 * 1024;
        int connectTimeoutMs = 30000;
        int transferTimeoutMs = 60000;
    };

    StoryImporter(StoryStore& stories, StoryImporterHooks hooks, QObject* parent = nullptr);
    StoryImporter(StoryStore& stories, StoryImporterHooks hooks, Limits limits, OutsideFetcher fetcher,
                  QObject* parent = nullptr);
    ~StoryImporter() override;

    // Imports the links one after another, then shows "所有故事已成功导入" / "All stories imported".
    [[nodiscard]] QCoro::Task<void> processUrlResources(QStringList urls);
    // Imports one link; reports its own failure with the link.
    [[nodiscard]] QCoro::Task<void> processUrlResource(QString url);
    // Opens the scan page and imports the link it returns.
    [[nodiscard]] QCoro::Task<void> handleScan();
    // Opens the open dialog (".json") and imports the chosen file.
    [[nodiscard]] QCoro::Task<void> handleImport();
    // Imports one local file; reports its own failure.
    [[nodiscard]] QCoro::Task<void> processJsonFile(QString path);
    // Stores one story object under its id, asking on a duplicate; reports its outcome.
    [[nodiscard]] QCoro::Task<void> saveStoryConfig(Json object);

    // The milliseconds since the epoch, "_" and four digits from 0000 to 9998.
    [[nodiscard]] static QString generateRandomStoryId();
    // The import's id: meta `id`, else `id` (as text), else the milliseconds; < > : " / \ | ? *
    // become "_". Throws when `meta` is not an object.
    [[nodiscard]] static QString importId(const Json& object);
    // Whether an id can name a story file: not empty, not "." or "..", no control characters, at
    // most 200 bytes.
    [[nodiscard]] static bool isUsableId(const QString& id);
    // The bytes as one JSON object; throws with the reason (too deep, not UTF-8, not JSON, not an
    // object).
    [[nodiscard]] static Json decodeStoryObject(const QByteArray& bytes);

private:
    [[nodiscard]] QCoro::Task<void> storeInTurn(Json object);

    StoryStore& m_stories;
    StoryImporterHooks m_hooks;
    Limits m_limits;
    OutsideFetcher m_fetcher;
    // Completed when the import that started last has finished.
    Completer<bool> m_lastTurn;
};

}  // namespace vorel
