// The chat page's registry, its start-up over the chat's session, the session's questions (as
// toasts and dialogs) and its closing.
#include "chat/ui/chat_detail_page.h"

#include "chat/chat_environment.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_registry.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "chat/ui/chat_actions.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/detail/greeting_controller.h"
#include "chat/ui/detail/message_edit_actions.h"
#include "chat/ui/detail/role_video_layers.h"
#include "chat/ui/detail/streamed_pieces.h"
#include "chat/ui/session_dialogs.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/choice_dialog.h"
#include "livepage/live_page_extractor.h"
#include "platform/log.h"
#include "storage/message_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/preference_value_store.h"

#include <QHash>
#include <QPointer>
#include <QTextEdit>
#include <QVariantMap>

namespace vorel {

// ---- lifecycle ----

ChatDetailPage::ChatDetailPage(ChatSessionRegistry& sessions, const Json& chatRecord, QWidget* parent, Wiring wiring)
    : QWidget(parent), m_chatId(jsonText(chatRecord, "id")), m_wiring(std::move(wiring)),
      m_session(sessions.acquire(chatRecord)), m_state(m_session->state()) {
    setObjectName(QStringLiteral("chatDetailPage"));
    // Both helpers work on the page's session and report back through `changed`, which redraws the
    // page. dispose() clears these callbacks before the page lets go of its parts.
    m_greetings = std::make_unique<GreetingController>(*m_session);
    m_greetings->changed = [this] { rebuild(); };
    m_edits = std::make_unique<MessageEditActions>(*m_session, this);
    m_edits->changed = [this] { rebuild(); };
    // Set before the session is connected, because onWindowChanged(), onMessageChanged() and the
    // tasks of pageStart() return early while it is false.
    m_open = true;
    m_session->setHost(this);
    // The order matters: the session's slots write to the widgets, so these are built before
    // connectSession(), and the tasks of pageStart() can change the session, so they begin once
    // its signals are connected.
    buildWidgets();
    connectSession();
    pageStart();
}

// Closing early and destroying the page both end in dispose(), whose m_disposed flag makes a
// second call do nothing.
ChatDetailPage::~ChatDetailPage() { dispose(); }

ChatSessionState& ChatDetailPage::state() { return m_state; }
ChatTurnEngine& ChatDetailPage::engine() { return m_session->engine(); }
int ChatDetailPage::serviceBuilds() const { return m_session->serviceBuilds(); }

void ChatDetailPage::connectSession() {
    ChatSession* s = m_session.get();
    // A change to the set of messages marks the whole list dirty through onWindowChanged(), while
    // messageChanged goes to onMessageChanged(), which touches one bubble where it can.
    connect(s, &ChatSession::messageAdded, this, [this] { onWindowChanged(); });
    connect(s, &ChatSession::messageRemoved, this, [this] { onWindowChanged(); });
    connect(s, &ChatSession::messagesReplaced, this, [this] { onWindowChanged(); });
    connect(s, &ChatSession::messageChanged, this, &ChatDetailPage::onMessageChanged);
    // Created before streamedText is connected, since that slot adds to it. Pieces gather here and
    // come out through appendStreamedText(); onMessageChanged() flushes them first, so text cannot
    // land after a later change to its message.
    m_streamed = new StreamedPieces(
        [this](const QString& messageId, const QString& text) { appendStreamedText(messageId, text); }, this);
    connect(s, &ChatSession::streamedText, this,
            [this](const QString& messageId, const QString& piece) { m_streamed->add(messageId, piece); });
    // These signals carry nothing the page needs, so one redraw serves them alike. A braced list
    // needs one common element type, so a signal with another signature cannot simply be added
    // here.
    for (auto signal : {&ChatSession::requestStateChanged, &ChatSession::suggestionsChanged,
                        &ChatSession::pickedImagesChanged, &ChatSession::stateChanged})
        connect(s, signal, this, [this] { rebuild(); });
    connect(s, &ChatSession::recordChanged, this, [this] {
        readScreenSettings();
        // While this is set, onMessageChanged() and appendStreamedText() return early, because the
        // list is about to be filled anew from the window anyway.
        m_listDirty = true;
        rebuild();
    });
    connect(s, &ChatSession::inputTaken, this, [this] { setInputText(QString()); });
    connect(s, &ChatSession::requestLeft, this, [this] {
        // Reads and clears the flag in one step, so a redraw held back during sending runs once,
        // and nothing is drawn when none was held.
        if (std::exchange(m_rebuildHeld, false)) rebuild();
    });
    connect(s, &ChatSession::textReturned, this, &ChatDetailPage::onTextReturned);
    connect(s, &ChatSession::scrollToEndRequested, this, [this] { scrollToBottom(); });
    connect(s, &ChatSession::focusInputRequested, this, [this](bool focus) {
        if (focus)
            focusInput();
        else
            unfocusInput();
    });
    // Synced messages carry their mark only while chats are synced; the switch may change on
    // another page while this one is open.
    if (m_state.stores)
        connect(&m_state.stores->preferences(), &PreferenceValueStore::valueChanged, this, [this](const QString& key) {
            if (key == PreferenceValueStore::cloudChatSyncEnabledKey()) rebuild();
        });
    connect(s, &ChatSession::talkingChanged, this, [this](bool talking) {
        if (talking)
            switchToTalkingVideo();
        else
            switchToStandingVideo();
    });
}

void ChatDetailPage::pageStart() {
    // Desktop windows have no on-screen keyboard: the bottom inset stays 0, and the system UI
    // overlay modes have no counterpart.
    m_pinnedButtons = ChatActionId::defaultPins();
    // The cache is handed in from outside through the wiring and may be absent. Clearing it at
    // page start keeps this page from building cards out of configurations cached earlier.
    if (m_wiring.livePages) m_wiring.livePages->clear();
    // A first reading from the record as it stands, so the first drawing has settings;
    // startScreen() reads them again after the session has started.
    readScreenSettings();
    m_greetings->initAlternateGreetings();
    // The draft listener is the input box's change action (installed with the widgets).
    fireAndForget(checkChatHistories());
    // These tasks run side by side with no fixed order of finishing. Each holds a QPointer to the
    // page and checks it after waiting, since the page may be gone by then; a task added here
    // needs the same check.
    fireAndForget(initializeMessageLoading());
    fireAndForget(triggerAutoDownload());
    fireAndForget(startScreen());
    rebuild();
}

// The session starts once (a session that still runs from an earlier page started already); the
// page then restores the draft and its pinned actions. Nothing about the window (size, language)
// runs this again.
QCoro::Task<void> ChatDetailPage::startScreen() {
    QPointer<ChatDetailPage> self(this);
    // This local shared pointer keeps the session alive during the wait, even when dispose()
    // resets m_session meanwhile.
    const auto session = m_session;
    auto starting = session->start();
    co_await std::move(starting);
    // `self` has to be tested first: m_open is a member, and reading it is only valid while the
    // page still exists.
    if (!self || !m_open) co_return;

    const QString draft = m_state.stores ? m_state.stores->preferences().getDraftMessage(m_chatId) : QString();
    // A draft never replaces what the user typed while the page was starting.
    if (!draft.isEmpty() && inputText().isEmpty()) setInputText(draft);

    // An array counts as the user's choice even when it is empty, so a chat without pins stays
    // that way. Only a missing or differently typed entry brings in the defaults.
    if (auto it = m_state.chatRecord.find("pinned_buttons"); it != m_state.chatRecord.end() && it->is_array()) {
        QStringList ids;
        // An entry that is no string is kept as its JSON text, so the number 7 becomes the id "7".
        for (const auto& v : *it) ids << (v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump()));
        m_pinnedButtons = ids;
    } else {
        m_pinnedButtons = ChatActionId::defaultPins();
        Json list = Json::array();
        for (const QString& id : m_pinnedButtons) list.push_back(toStd(id));
        // Stores the defaults in the record, so that the next opening finds an array and takes the
        // branch above.
        fireAndForget(session->saveRecordChanges(Json{{"pinned_buttons", list}}));
    }
    m_pinnedLivePageSlugs.clear();
    if (auto it = m_state.chatRecord.find("livepage_pinned_slugs"); it != m_state.chatRecord.end() && it->is_array()) {
        for (const auto& v : *it) {
            const QString slug = v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump());
            // Keeps the stored order and drops empty and repeated slugs: "a", "", "b", "a" gives
            // "a", "b".
            if (!slug.isEmpty() && !m_pinnedLivePageSlugs.contains(slug)) m_pinnedLivePageSlugs << slug;
        }
    }
    readScreenSettings();
    m_servicesReady = true;
    rebuild();
    // Comes after the slugs were read, because the first step of loadLivePages() asks for just
    // those pages.
    fireAndForget(loadLivePages());
}

QCoro::Task<void> ChatDetailPage::applySavedSettings(Json record) {
    if (!m_open) co_return;
    const auto session = m_session;
    auto applying = session->applySavedSettings(std::move(record));
    co_await std::move(applying);
    readScreenSettings();
    m_listDirty = true;
    rebuild();
}

QCoro::Task<void> ChatDetailPage::loadLivePages() {
    QPointer<ChatDetailPage> self(this);
    try {
        // Loads in two steps: the pinned pages first, so that their row can be drawn early, then
        // all pages. Both merge into m_livePageConfigs by slug, the later value replacing the
        // earlier one, and a failure in the second step leaves the pinned pages usable.
        auto pinned = ChatEnvironment::loadPinnedLivePages(
            m_state.stores->livePages(), QSet<QString>(m_pinnedLivePageSlugs.begin(), m_pinnedLivePageSlugs.end()));
        const Json configs = co_await std::move(pinned);
        if (!self || !m_open) co_return;
        if (configs.is_object())
            for (auto it = configs.begin(); it != configs.end(); ++it) m_livePageConfigs[it.key()] = it.value();
        rebuildPinnedLivePageRow();
        auto all = ChatEnvironment::loadAllLivePages(m_state.stores->livePages());
        const Json every = co_await std::move(all);
        if (!self || !m_open) co_return;
        if (every.is_object())
            for (auto it = every.begin(); it != every.end(); ++it) m_livePageConfigs[it.key()] = it.value();
        rebuildPinnedLivePageRow();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - loading LivePages failed: ") + errorText(e));
    }
}

void ChatDetailPage::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    if (m_registry) m_registry->remove(m_chatId, this);
    // Cut first, so that nothing the helpers still do can call rebuild() on a page that is
    // closing.
    m_greetings->changed = nullptr;
    m_edits->changed = nullptr;
    if (m_scrollAnim) m_scrollAnim->stop();
    if (m_videoLayers) m_videoLayers->stop();

    // The input box still exists here even when the destructor is calling, because QWidget deletes
    // its children only after the body of ~ChatDetailPage() has run.
    const QString text = inputText();
    try {
        AppStores& stores = *m_state.stores;
        // An empty box deletes the stored draft, so cleared text does not come back through
        // startScreen(). Text of spaces alone is not empty and is saved.
        if (!text.isEmpty())
            stores.preferences().saveDraftMessage(m_chatId, text);
        else
            stores.preferences().deleteDraftMessage(m_chatId);
    } catch (const std::exception& e) {
        // The exception must stop here: dispose() also runs from the destructor, and one escaping
        // from there would end the program.
        logLine(QStringLiteral("ChatDetailPage - keeping the draft failed: ") + errorText(e));
    }
    m_popTimer.stop();
    if (std::exchange(m_popAttempted, false)) hideBackToast();
    // Tasks of this page that resume after this point see the page as closed and leave its widgets
    // alone.
    m_open = false;
    // The session answers nobody from now on; a reply that still comes in is stored, and the
    // session goes once that is done. Replies that never received text go when nothing runs.
    disconnect(m_session.get(), nullptr, this, nullptr);
    // The session can be shared with a later page, so the host is cleared only while it is still
    // this page.
    if (&m_session->host() == this) m_session->setHost(nullptr);
    if (!m_session->isBusy() && !m_session->isRequesting()) fireAndForget(m_edits->cleanupEmptyMessages());
    // Gives up only the page's share. m_state is a reference into the session, so nothing in the
    // page may read it after this.
    m_session.reset();
}

// ---- the session's questions ----

void ChatDetailPage::notify(Notice kind, const QString& text, const QString& actionLabel) {
    SessionDialogs::notify(kind, text, actionLabel);
}

QCoro::Task<int> ChatDetailPage::choose(Question question) {
    auto asking = SessionDialogs::choose(this, std::move(question));
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<ChatSessionHost::TextAnswer>> ChatDetailPage::askText(TextQuestion question) {
    auto asking = SessionDialogs::askText(this, std::move(question));
    co_return co_await std::move(asking);
}

// ---- what the page answers itself ----

QString ChatDetailPage::inputText() const { return m_inputBox ? m_inputBox->field()->toPlainText() : QString(); }

void ChatDetailPage::setInputText(const QString& text) {
    if (!m_inputBox) return;
    QTextEdit* field = m_inputBox->field();
    field->setPlainText(text);
    // setPlainText() leaves the cursor at the start, so it is moved to the end for further typing.
    // textCursor() returns a copy, which takes effect only through setTextCursor().
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

// A rolled-back turn's text comes back before whatever was typed while it ran.
void ChatDetailPage::onTextReturned(const QString& text) {
    const QString typed = inputText();
    // With "hello" returned and "more" typed meanwhile, the box holds "hello", a line of three
    // dashes, then "more"; neither text is lost.
    setInputText(typed.isEmpty() ? text : text + QStringLiteral("\n---\n") + typed);
}

void ChatDetailPage::focusInput() {
    if (m_inputBox) m_inputBox->field()->setFocus(Qt::OtherFocusReason);
}

void ChatDetailPage::unfocusInput() {
    if (m_inputBox) m_inputBox->field()->clearFocus();
}

void ChatDetailPage::checkEmptyConversationAndGreetings() {
    if (m_open) m_greetings->checkEmptyConversationAndGreetings();
}

void ChatDetailPage::switchToTalkingVideo() {
    if (m_open && m_videoLayers) m_videoLayers->switchToTalkingVideo();
}

void ChatDetailPage::switchToStandingVideo() {
    if (m_open && m_videoLayers) m_videoLayers->switchToStandingVideo();
}

Json ChatDetailPage::buildChatEnvironment() const { return ChatEnvironment::build(m_state.chatRecord); }

void ChatDetailPage::openLivePage(const QString& replyContent) {
    if (m_open) openLivePageOfReply(replyContent);
}

QCoro::Task<void> ChatDetailPage::speakReply(QString text, Json apiConfig, Json role, QString speechFilter) {
    // Without a speaker the task ends at once; speaksReplies() tells the session beforehand
    // whether one is set.
    if (!m_replySpeaker) co_return;
    auto speaking = m_replySpeaker(std::move(text), std::move(apiConfig), std::move(role), std::move(speechFilter));
    co_await std::move(speaking);
}

void ChatDetailPage::openLivePageOfReply(const QString& content) {
    if (!m_wiring.openLivePage || !LivePageExtractor::hasLivePageTag(content)) return;
    const QList<LivePageMatch> matches = LivePageExtractor::extractFromContent(content);
    if (matches.isEmpty()) return;
    // Only the first tag opens a page, even when the reply holds several.
    const LivePageMatch& first = matches.first();
    const auto it = m_livePageConfigs.find(toStd(first.slug));
    // m_livePageConfigs is filled by loadLivePages(), so a slug can also be unknown because that
    // loading has not finished yet.
    if (it == m_livePageConfigs.end() || !it->is_object()) {
        logLine(QStringLiteral("ChatDetailPage - the reply names an unknown LivePage: ") + first.slug);
        return;
    }
    m_wiring.openLivePage(this, *it, first.data, m_chatId, buildChatEnvironment(),
                          m_state.chatRecord.value("api", Json::object()));
}

void ChatDetailPage::openSavedLivePage(const QString& slug) {
    const auto it = m_livePageConfigs.find(toStd(slug));
    // Unlike openLivePageOfReply(), an unknown slug is passed over without a log line.
    if (!m_wiring.openLivePage || it == m_livePageConfigs.end() || !it->is_object()) return;
    m_wiring.openLivePage(this, *it, std::nullopt, m_chatId, buildChatEnvironment(),
                          m_state.chatRecord.value("api", Json::object()));
}

}  // namespace vorel
