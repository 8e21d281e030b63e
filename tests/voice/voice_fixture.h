/*
 * Puts the surroundings of a voice test into a known state: locale, paths, audio player plugin,
 * clock and HTTP endpoint. SetUp registers the fake player factory and keeps a shared pointer to
 * it, so a test can script the same object that is looked up through the registry. TearDown
 * withdraws the registration and the locale override before the base class cleans up.
 */
#pragma once

#include "core/json.h"
#include "core/locale_service.h"
#include "platform/plugin_registry.h"
#include "storage/path_utils.h"
#include "support/fake_audio_player.h"
#include "support/fake_voice_clock.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

namespace vorel::test {

// A fresh world on an English system with scripted players, a hand-moved clock and a loopback
// server for the speech and transcription endpoints.
class VoiceTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LocaleService::instance().reset();
        LocaleService::setSystemLocaleOverride(QStringLiteral("en_US"));
        QCoro::waitFor(PathUtils::init());
        players = std::make_shared<FakeAudioPlayerFactory>();
        pluginRegistry().add<AudioPlayerFactory>(players);
        clock = std::make_shared<FakeVoiceClock>();
    }
    void TearDown() override {
        pluginRegistry().add<AudioPlayerFactory>(std::shared_ptr<AudioPlayerFactory>());
        LocaleService::setSystemLocaleOverride(std::nullopt);
        AppTest::TearDown();
    }

    // An API configuration whose endpoints are the loopback server.
    Json api(Json extra = Json::object()) const {
        Json config{{"apiBaseUrl", server.url("/v1").toStdString()},
                    {"apiKey", "sk-main"},
                    {"speechModel", "tts-1"}};
        // Keys in `extra` replace a default or are added: api({{"apiKey", "k"}}) changes the key
        // and keeps the loopback URL.
        for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = *it;
        return config;
    }

    // The explicit length 5 is needed because the literal holds a zero byte, where a constructor
    // without a length would stop. The result is 205 bytes.
    static QByteArray mp3Bytes() { return QByteArray("ID3\x03\x00", 5) + QByteArray(200, '\x11'); }

    static QString fixture(const char* name) { return QStringLiteral(VOREL_VOICE_FIXTURES "/") + QLatin1String(name); }

    int filesIn(const QString& folder) const {
        return int(QDir(folder).entryList(QDir::Files).size());
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeAudioPlayerFactory> players;
    std::shared_ptr<FakeVoiceClock> clock;
};

}  // namespace vorel::test
