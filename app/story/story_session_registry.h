#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

namespace vorel {

class AppStores;
class NoticeHost;

class StorySession;

// The open stories of one world, by story id. A story has one session while anything holds it (its
// reader, or a generation still running after the reader closed), so opening it again continues
// that session instead of starting a second one from an older text that would overwrite its
// lines. Announces every change of a session's record and the record a session ended with, so
// the story list keeps its records current without reading the files again.
class VOREL_EXPORT StorySessionRegistry final : public QObject {
    Q_OBJECT
public:
    // `notices`: what the sessions tell the person goes there; it outlives every session.
    StorySessionRegistry(std::shared_ptr<AppStores> stores, NoticeHost& notices, QObject* parent = nullptr);
    ~StorySessionRegistry() override;

    struct Opened {
        std::shared_ptr<StorySession> session;
        bool created = false;  // a new session: its story is still to be decoded (initStoryData)
    };
    // The live session of the record's story, else a new one over the record.
    [[nodiscard]] Opened open(const Json& record);
    // The live session of a story, if any.
    [[nodiscard]] std::shared_ptr<StorySession> find(const QString& id) const;

signals:
    // A live session's record changed; `replaced`: the whole record (its title too), not only its
    // content. The live session has the record (find(id)->record()).
    void recordChanged(const QString& id, bool replaced);
    // A session ended with this record.
    void sessionEnded(const QString& id, const vorel::Json& record);

private:
    std::shared_ptr<AppStores> m_stores;
    NoticeHost& m_notices;
    QHash<QString, std::weak_ptr<StorySession>> m_sessions;
};

}  // namespace vorel
