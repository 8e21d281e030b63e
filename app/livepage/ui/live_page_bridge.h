#pragma once

#include "core/json.h"
#include "core/outside_fetcher.h"
#include "livepage/live_page_config.h"
#include "livepage/live_page_scripts.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;
class PreferenceValueStore;

// The one object a LivePage's web channel sees: a call and its answer, both as JSON text. Nothing
// else of the host is reachable from the page.
class VOREL_EXPORT LivePageChannelObject final : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString& callId, const QString& name, const QString& arguments)>;
    explicit LivePageChannelObject(Receiver receiver, QObject* parent = nullptr);

    // A page call: `arguments` is the JSON text of the argument list.
    Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& arguments);

Q_SIGNALS:
    // The answer of a call, as JSON text.
    void resolved(const QString& callId, const QString& value);

private:
    Receiver m_receiver;
};

// The host side of the LivePage page API: the notebook rows of the chat, the model services of the
// API configuration the page was opened with, the guarded fetch, the page switch and the page's
// error reports. Every handler answers its neutral value instead of failing. Calls still running
// when the page closes finish without reaching the page or its overlay.
class VOREL_EXPORT LivePageBridge final {
public:
    // The longest notebook value a page may write (characters).
    static constexpr qsizetype kMaxNotebookValueChars = 1024 * 1024;
    struct Setup {
        std::shared_ptr<AppStores> stores;  // the world's stores, held while the page is open
        QString chatId;           // "0" in preview
        std::optional<Json> api;  // with its keys; none: the model calls answer an error
        // Resolves host names for the fetch (the system resolver when empty).
        OutsideFetcher::Resolver resolver;
    };
    // What the overlay does for the page; both are dropped when the overlay closes.
    struct Hooks {
        std::function<void(LivePageJsError)> addError;
        // Shows another stored page with the merged data.
        std::function<void(const LivePageConfig& page, const Json& data)> switchPage;
    };

    LivePageBridge(Setup setup, Hooks hooks);
    ~LivePageBridge();
    LivePageBridge(const LivePageBridge&) = delete;
    LivePageBridge& operator=(const LivePageBridge&) = delete;

    // The handler names a page may call, in registration order.
    [[nodiscard]] static const QStringList& handlerNames();
    // Answers one call; unknown names are refused (null, logged).
    [[nodiscard]] QCoro::Task<Json> handle(QString name, Json arguments);
    // Answers through `channel` when the call ends and both are still there.
    void dispatch(QPointer<LivePageChannelObject> channel, QString callId, QString name, QString arguments);

    // An argument's text as the key-value handlers store it: texts as they are, numbers and
    // booleans in their usual form, null as "null", lists and objects as compact JSON.
    [[nodiscard]] static QString argumentText(const Json& value);

    // The fetch alone (no page needed): the request object of window.vorel.fetch, the answer
    // {ok, status, url, headers, body}. Never fails.
    [[nodiscard]] static QCoro::Task<Json> fetch(Json request, QList<QUrl> trustedOrigins,
                                                 OutsideFetcher::Resolver resolver = {});
    // The fetch's time-out in seconds: its "timeout" read as an integer, else 30.
    [[nodiscard]] static int fetchTimeout(const Json& request);
    // "aichat" and "aiimage" over a copy of `api`.
    [[nodiscard]] static QCoro::Task<Json> aiChat(std::optional<Json> api, Json arguments);
    [[nodiscard]] static QCoro::Task<Json> aiImage(std::optional<Json> api, Json arguments);
    // "aiaudio": the text spoken with the configuration's speech model, {base64, mime} of the MP3.
    // `preferences`: where the speech cache's expiry is read (the defaults when null).
    [[nodiscard]] static QCoro::Task<Json> aiAudio(std::optional<Json> api, Json arguments,
                                                   PreferenceValueStore* preferences);
    // The configuration of an "aichat" call of `modelType` (summary and vision settings swapped
    // in), or none when it names no model.
    [[nodiscard]] static std::optional<Json> chatConfigFor(const Json& api, const QString& modelType);
    // The messages of an "aichat" call as plain role/content maps.
    [[nodiscard]] static Json chatMessages(const Json& list);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace vorel
