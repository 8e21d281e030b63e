// How chat pages read replies aloud: each page owns a read-aloud service for its speaker buttons
// and for the automatic reading after a reply, and each group room one for the voice tags of its
// speaking roles; the service stops when the page closes.
#include "chat/session/chat_session.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/detail/read_aloud_toggle.h"
#include "core/async.h"
#include "core/ui/app_routes.h"
#include "settings/ui/settings_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "voice/audio_device_notice.h"
#include "voice/speech_service.h"
#include "voice/ui/speech_cache_settings_page.h"
#include "voice/ui/voice_call_page.h"

namespace vorel {
namespace {

const QString kHolderName = QStringLiteral("vorelPageSpeech");

QCoro::Task<void> speakWith(std::weak_ptr<SpeechService> weak, QString text, Json api, Json role, QString filter) {
    const std::shared_ptr<SpeechService> speech = weak.lock();
    if (!speech) co_return;
    auto speaking = speech->speak(std::move(text), std::move(api), std::move(role), std::move(filter));
    co_await std::move(speaking);
}

// A speaker button's tap: without a device to play on, the person hears why at every tap.
QCoro::Task<void> speakAtTap(std::weak_ptr<SpeechService> weak, QString text, Json api, Json role, QString filter) {
    if (!AudioDeviceNotice::outputReadyForTap()) co_return;
    auto speaking = speakWith(std::move(weak), std::move(text), std::move(api), std::move(role), std::move(filter));
    co_await std::move(speaking);
}

QCoro::Task<void> stopWith(std::weak_ptr<SpeechService> weak) {
    const std::shared_ptr<SpeechService> speech = weak.lock();
    if (!speech) co_return;
    auto stopping = speech->stop();
    co_await std::move(stopping);
}

// Reading aloud through `weak` while the service lives.
ReadAloudToggle::Speech speechOf(const std::weak_ptr<SpeechService>& weak) {
    return ReadAloudToggle::Speech{[weak](const QString& text) {
                                       const auto speech = weak.lock();
                                       return speech && speech->isPlaying(text);
                                   },
                                   [weak] { return stopWith(weak); },
                                   [weak](QString text, Json api, Json role, QString filter) {
                                       return speakAtTap(weak, std::move(text), std::move(api), std::move(role),
                                                         std::move(filter));
                                   }};
}

// A read-aloud service that stops and goes with the object holding it (a child of its page).
class SpeechHolder : public QObject {
public:
    // `preferences`: where the speech cache's expiry is read.
    explicit SpeechHolder(PreferenceValueStore& preferences, QObject* parent = nullptr)
        : QObject(parent), m_speech(SpeechService::create(&preferences)) {}
    ~SpeechHolder() override {
        fireAndForget(m_speech->stop());
        m_speech->dispose();
    }

    [[nodiscard]] std::weak_ptr<SpeechService> service() const { return m_speech; }

protected:
    std::shared_ptr<SpeechService> m_speech;
};

// The page's read-aloud service and its speaker-button logic, a child of the page, made the first
// time the page reads something aloud.
class PageSpeech final : public SpeechHolder {
public:
    explicit PageSpeech(ChatDetailPage* page)
        : SpeechHolder(page->session().services().stores->preferences(), page), m_toggle(page->session()) {
        setObjectName(kHolderName);
        m_toggle.speech = speechOf(m_speech);
        // The bubbles' speaker buttons follow the playing state.
        connect(m_speech.get(), &SpeechService::playingStateChanged, page, [page](bool) { page->update(); });
    }

    // The page's own, made now when it has none yet.
    static PageSpeech* of(ChatDetailPage* page) {
        auto* holder = dynamic_cast<PageSpeech*>(page->findChild<QObject*>(kHolderName, Qt::FindDirectChildrenOnly));
        return holder ? holder : new PageSpeech(page);
    }

    ReadAloudToggle& toggle() { return m_toggle; }

private:
    ReadAloudToggle m_toggle;
};

}  // namespace

std::function<void(ChatDetailPage*, const Json&)> readAloudHandler() {
    return [](ChatDetailPage* page, const Json& message) { fireAndForget(PageSpeech::of(page)->toggle().toggle(message)); };
}

QObject* roomReadAloud(PreferenceValueStore& preferences, ChatRoomPage::Options& options) {
    auto* holder = new SpeechHolder(preferences);
    options.speech = speechOf(holder->service());
    return holder;
}

void installVoiceCall(AppContext& context) {
    // The call with the role of a chat {chatRecord}: the record's own API map, its keys filled in
    // from the secure store by the page.
    context.routes().add(QLatin1String(routes::kVoiceCall), [&context](const QVariant& arguments) -> QWidget* {
        const QString text = arguments.toMap().value(QLatin1String(routes::kChatRecordArgument)).toString();
        const std::optional<Json> parsed = parseJson(text);
        const Json record = parsed && parsed->is_object() ? *parsed : Json::object();
        const Json* api = jsonMember(record, "api");
        VoiceCallPage::Setup setup{record, api && api->is_object() ? *api : Json::object(),
                                   context.chat().stores};
        return new VoiceCallPage(std::move(setup));
    });
    // The settings tab's "Cache Settings" item.
    context.routes().add(QLatin1String(routes::kCacheSettings), [&context](const QVariant&) -> QWidget* {
        return new SpeechCacheSettingsPage(context.stores().preferences());
    });
}

void attachReadAloud(ChatDetailPage* page) {
    if (!page || page->speaksReplies()) return;
    // Replies read aloud by themselves (the chat's automatic speech) take the page's service too;
    // nothing of audio exists until the first of them.
    page->setReplySpeaker([page](QString text, Json api, Json role, QString filter) {
        return speakWith(PageSpeech::of(page)->service(), std::move(text), std::move(api), std::move(role),
                         std::move(filter));
    });
}

}  // namespace vorel
