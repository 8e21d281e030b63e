#pragma once

#include "core/json.h"
#include "platform/audio_player.h"
#include "support/test_env.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QListView;

namespace vorel {
class AppContext;
class AppNavigator;
class ChatDetailPage;
class ChatListPage;
class MyApp;
class MyHomePage;
}  // namespace vorel

namespace vorel::test {

// Audio players that make no sound and count how many were made: whether a path started audio.
class CountingAudioPlayerFactory final : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> createPlayer() override;
    int made = 0;
};

// The application as `vorel` starts it, over a throwaway profile of its own: the world's stores and
// context wired by installAreas, the start-up run over them (window, theme, language, fonts, the
// root view in a 400×800 main window, the home tabs), the privacy policy accepted. A person's path is
// clicked and typed through it. A process builds and tears down as many worlds as it likes, one
// after another; tests and benchmarks use the same one.
class AppWorld {
public:
    struct Options {
        // The language of the start ("en" or "zh").
        QString language = QStringLiteral("en");
        QSize size{400, 800};
        // The desktop's own audio players (Qt Multimedia) instead of counted silent ones.
        bool realAudio = false;
        // Runs over the world before the start-up (stores filled, preferences set).
        std::function<void(TestEnv&)> beforeStart;
        // A profile another world left (the caller keeps and removes it), as at a restart; none:
        // a new one of its own.
        std::optional<QString> profile;
    };

    AppWorld();
    explicit AppWorld(Options options);
    ~AppWorld();
    AppWorld(const AppWorld&) = delete;
    AppWorld& operator=(const AppWorld&) = delete;

    // Whether the start-up reached the home screen's tabs.
    [[nodiscard]] bool started() const { return m_started; }

    [[nodiscard]] TestEnv& env() const { return *m_env; }
    [[nodiscard]] AppContext& context() const;
    [[nodiscard]] AppStores& stores() const;
    [[nodiscard]] QMainWindow& window() const { return *m_window; }
    [[nodiscard]] MyApp* app() const;
    [[nodiscard]] AppNavigator* navigator() const;
    [[nodiscard]] MyHomePage* home() const;
    [[nodiscard]] QWidget* topPage() const;
    // How often something asked the main window to close (a quit): the world keeps its window
    // open, and a test checks this instead.
    [[nodiscard]] int closeRequests() const;
    // Silent players made so far (0 with real audio).
    [[nodiscard]] int audioPlayersMade() const { return m_audio ? m_audio->made : 0; }

    // ---- the world's records, as another screen would have stored them ----
    // A role by id, added or replaced; the store's notices of it have gone out when this returns
    // (as before a person's next step).
    Json putRole(Json role);
    // An OpenAI-compatible API configuration at `baseUrl` (a loopback model server), made the
    // active one; the configuration as stored (its notices out, as above).
    Json useModelServer(const QString& baseUrl, const QString& id = QStringLiteral("api1"),
                        const QString& model = QStringLiteral("m1"));
    // A one-to-one chat with the role and the API configuration of those ids (their stored copies),
    // stored as the new-conversation dialog stores one; `extra` keys go over the record.
    Json addChat(const QString& id, const QString& title, const QString& roleId,
                 const QString& apiId = QStringLiteral("api1"), const Json& extra = Json::object());

    // ---- what a person does ----
    // Clicks the tab's button and waits until its page shows.
    QWidget* showTab(int index);
    // The Chat tab shown, its list loaded.
    ChatListPage* chatList();
    // Clicks the chat's row in the chat list (the tab must show); false when it has no row.
    bool clickChatRow(const QString& chatId);
    // The row's click, then the chat's page on top with its newest messages shown.
    ChatDetailPage* openChatFromList(const QString& chatId);
    // A key press and release at `target` (the focused widget when null).
    static void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr);
    // A left click at the middle of `target` (or at `at` inside it).
    static void click(QWidget* target, std::optional<QPoint> at = std::nullopt);
    // Types `text` into the chat page's input and sends it with Ctrl+Enter.
    static void sendWithKeys(ChatDetailPage* page, const QString& text);
    // How the second click of a double click meets the application.
    enum class SecondClick {
        AfterFirstHandled,  // what the first click did (a dialog closed) reached the screen first
        Queued,             // both were waiting before the application handled the first (a busy moment)
    };
    // A double click of a person at the middle of `target` (or at `at` inside it): the first click
    // lands on it; the second, within the double-click time, on whatever the window system finds
    // at that place when it is handled (the window beneath, when the first one closed a dialog).
    static void doubleClick(QWidget* target, std::optional<QPoint> at = std::nullopt,
                            SecondClick second = SecondClick::AfterFirstHandled);
    // The text of the toast on screen (empty when none shows).
    [[nodiscard]] QString shownToast() const;

    // Waits until the navigator's top page is a `T` (and `ready` holds for it); null when it never is.
    template <typename T>
    T* waitForTop(const std::function<bool(T*)>& ready = {}) {
        T* found = nullptr;
        waitUntil([&] {
            found = qobject_cast<T*>(topPage());
            return found && found->isVisible() && (!ready || ready(found));
        });
        return found && (!ready || ready(found)) ? found : nullptr;
    }
    // Whether the chat page shows its newest messages (loaded, laid out, the cover gone).
    [[nodiscard]] static bool chatShown(ChatDetailPage* page);
    // The visible top-level window of type `T` (a dialog, an editor), waiting for it.
    template <typename T>
    static T* waitForWindow() {
        T* found = nullptr;
        waitUntil([&] {
            found = visibleWindow<T>();
            return found != nullptr;
        });
        return found;
    }
    template <typename T>
    static T* visibleWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
        return nullptr;
    }

    // A picture of the window as it is now, saved at `path`.
    bool grab(const QString& path) const;

private:
    void start(Options options);

    std::unique_ptr<TestEnv> m_env;
    std::shared_ptr<CountingAudioPlayerFactory> m_audio;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<QObject> m_closeWatch;
    bool m_started = false;
};

}  // namespace vorel::test
