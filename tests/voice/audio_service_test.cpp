/*
 * Exercises the audio queue twice over: with fake players that end when a test says so, and with
 * real Qt Multimedia players on tone files. The fixture gives each test a queue and records the
 * playing states it publishes, in order. Awaiting the call that starts playback lasts until the
 * queue has run out or is stopped, so the tests start it from a local coroutine and watch a flag
 * while waitUntil runs the event loop. Order matters at both ends: the real player factory is
 * registered before the queue is built, and the queue is destroyed before the base fixture is torn
 * down.
 */
#include "voice/audio_service.h"
#include "voice_fixture.h"

#include "plugins/qt_audio_player.h"
#include "support/task_failure.h"

using namespace vorel;
using namespace vorel::test;

namespace {

class AudioServiceTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        queue = std::make_unique<AudioService>(clock);
        QObject::connect(queue.get(), &AudioService::playingStateChanged, [this](bool p) { published << p; });
    }
    void TearDown() override {
        queue.reset();
        VoiceTest::TearDown();
    }
    // Opening for writing creates the file, so passing {} gives a file that exists but holds
    // nothing. The QFile closes on return, before the caller can use the path.
    QString tempFile(const char* name, const QByteArray& bytes) {
        const QString path = env->temporaryPath() + u'/' + QLatin1String(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    std::unique_ptr<AudioService> queue;
    // Repeats are kept, so comparing the whole list also catches an extra or a missing signal.
    QList<bool> published;
};

TEST_F(AudioServiceTest, MissingOrEmptyFilesAreRefused) {
    EXPECT_EQ(failureOf(queue->play(env->temporaryPath() + "/none.mp3")), "Audio file not found");
    EXPECT_EQ(failureOf(queue->play(tempFile("empty.mp3", {}))), "The audio file is empty");
    // Two falses with no true between them: the signal reports outcomes, not only changes.
    EXPECT_EQ(published, (QList<bool>{false, false})) << "each refusal publishes false";
    // stop and clearQueue never fail, also on an empty queue.
    EXPECT_EQ(failureOf(queue->stop()), "");
    EXPECT_EQ(failureOf(queue->clearQueue()), "");
}

TEST_F(AudioServiceTest, QueueAdvancesAndReportsItsEnd) {
    const QString a = tempFile("a.mp3", mp3Bytes()), b = tempFile("b.mp3", mp3Bytes());
    bool firstDone = false;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must live until the coroutine ends. Called as a temporary, it would leave dangling
    // captures.
    auto first = [&]() -> QCoro::Task<void> {
        co_await queue->enqueue(a);
        firstDone = true;
    };
    first();
    ASSERT_TRUE(waitUntil([&] { return queue->isPlaying(); }));
    // No player has finished yet, so this wait could not return if enqueue on a running queue
    // waited for b to be played.
    QCoro::waitFor(queue->enqueue(b));  // only appends
    EXPECT_EQ(queue->playlist(), (QStringList{a, b}));
    FakeAudioPlayer* player = players->last();
    EXPECT_EQ(player->file, a);

    player->finish();
    // The same player object is expected to take the second file; the pointer is not fetched
    // again.
    ASSERT_TRUE(waitUntil([&] { return player->file == b && queue->isPlaying(); }));
    // The first enqueue covers the whole queue: a has ended, but b still keeps its caller waiting.
    EXPECT_FALSE(firstDone);
    EXPECT_EQ(published, QList<bool>{true}) << "no gap is published between two files";

    player->finish();
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_FALSE(queue->hasQueuedItems());
    EXPECT_FALSE(queue->isPlaying());
    EXPECT_EQ(published, (QList<bool>{true, false}));
}

TEST_F(AudioServiceTest, PlayHoldsBackNotPlayingReportsWhileStarting) {
    const QString a = tempFile("a.mp3", mp3Bytes());
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await queue->play(a);
        done = true;
    };
    FakeAudioPlayerFactory* factory = players.get();
    run();
    // Nothing waits between run() and these checks, so play must create its player and publish
    // true before it first suspends.
    FakeAudioPlayer* player = factory->last();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(published, QList<bool>{true});
    EXPECT_DOUBLE_EQ(queue->volume(), 1.0);
    player->finish();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(published, (QList<bool>{true, false}));
}

// The real Qt Multimedia player with real MP3 files (no sound device needed).
// The real players, the newest kept in sight (the queue keeps its players while it lives).
class SeenQtPlayers final : public AudioPlayerFactory {
public:
    std::unique_ptr<AudioPlayer> createPlayer() override {
        auto player = QtAudioPlayerFactory().createPlayer();
        // Only a plain pointer is kept; ownership passes to the caller.
        last = player.get();
        return player;
    }
    AudioPlayer* last = nullptr;
};

class RealAudioQueueTest : public AudioServiceTest {
protected:
    void SetUp() override {
        // Skips the direct parent's SetUp on purpose, because that would build a queue on the test
        // clock. Real playback needs the system clock below.
        VoiceTest::SetUp();
        realPlayers = std::make_shared<SeenQtPlayers>();
        pluginRegistry().add<AudioPlayerFactory>(realPlayers);
        queue = std::make_unique<AudioService>(VoiceClock::system());
        QObject::connect(queue.get(), &AudioService::playingStateChanged, [this](bool p) { published << p; });
    }
    void TearDown() override {
        queue.reset();
        // The players went with the queue, so the pointer would dangle from here on.
        realPlayers->last = nullptr;
        AudioServiceTest::TearDown();
    }
    std::shared_ptr<SeenQtPlayers> realPlayers;
};

TEST_F(RealAudioQueueTest, TwoFilesPlayBackToBack) {
    const QString a = fixture("tone_a.mp3"), b = fixture("tone_b.mp3");
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await queue->enqueue(a);
        done = true;
    };
    run();
    QCoro::waitFor(queue->enqueue(b));
    // The playlist starts with the file being played, so it shrinks to b alone once a has ended.
    ASSERT_TRUE(waitUntil([&] { return queue->playlist() == QStringList{b} && queue->isPlaying(); }))
        << "the second file plays after the first";
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(queue->hasQueuedItems());
    EXPECT_FALSE(queue->isPlaying());
    ASSERT_FALSE(published.isEmpty());
    // Just the first and last reports are fixed here; the number between them is left open.
    EXPECT_TRUE(published.first());
    EXPECT_FALSE(published.last());
}

TEST_F(RealAudioQueueTest, PlayReplacesTheQueue) {
    const QString a = fixture("tone_a.mp3"), b = fixture("tone_b.mp3");
    auto first = queue->enqueue(a);
    QCoro::waitFor(queue->enqueue(b));
    bool done = false;
    auto replace = [&]() -> QCoro::Task<void> {
        co_await queue->play(b);
        done = true;
    };
    replace();
    // Checked without waiting: a and the earlier b must be gone before play first suspends.
    EXPECT_EQ(queue->playlist(), QStringList{b});
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(queue->hasQueuedItems());
}

TEST_F(RealAudioQueueTest, RingtoneRepeatsUntilStopped) {
    bool done = false;
    auto ring = [&]() -> QCoro::Task<void> {
        co_await queue->playAsset();
        done = true;
    };
    ring();
    ASSERT_TRUE(waitUntil([&] { return queue->isPlaying(); }));
    EXPECT_DOUBLE_EQ(queue->volume(), 0.7);
    EXPECT_TRUE(queue->looping());
    // The ringtone lasts 2.4 s: it plays towards its end, then from the start again.
    ASSERT_TRUE(waitUntil([&] { return realPlayers->last && realPlayers->last->positionMs() > 1800; }));
    // A fall from above 1800 to below 1000 shows the restart, which isPlaying alone could not
    // reveal.
    ASSERT_TRUE(waitUntil([&] { return realPlayers->last->positionMs() < 1000; }));
    EXPECT_FALSE(done);
    EXPECT_TRUE(queue->isPlaying());
    // A looping file has no end of its own, so stop is what lets the awaiting coroutine finish.
    QCoro::waitFor(queue->stop());
    ASSERT_TRUE(waitUntil([&] { return done && !queue->isPlaying(); }));
}

}  // namespace
