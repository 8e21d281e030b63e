#include "browser/video_cache_service.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/views/background_video.h"
#include "support/loopback_http_server.h"
#include "support/portable_paths_fixture.h"

#include <QFile>
#include <QMediaPlayer>

namespace vorel::test {
namespace {

// The composition root hands the chat background the video cache: a web video streams on its first
// showing while the cache downloads it, and plays from the cached copy the next time.
using VideoCacheWiringTest = PortablePathsTest;

TEST_F(VideoCacheWiringTest, AWebVideoStreamsFirstAndPlaysFromTheCacheTheSecondTime) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(QByteArray(2048, 'v'), 200, "video/mp4");
    });
    const QString url = server.url("/talk.mp4");

    BackgroundVideo first(env->chatPages().wiring().videoCache);
    first.setInputs(url, {});
    ASSERT_TRUE(waitUntil([&] { return first.player() != nullptr; }));
    EXPECT_EQ(first.player()->source(), QUrl(url)) << "no copy yet: the address itself plays";
    ASSERT_TRUE(waitUntil([&] { return QCoro::waitFor(VideoCacheService::isCached(url)); }));
    bool ours = false;
    for (const auto& r : server.requests()) ours = ours || r.header("user-agent") == "VOrel/1.0";
    EXPECT_TRUE(ours) << "the cache downloaded the address";

    BackgroundVideo second(env->chatPages().wiring().videoCache);
    second.setInputs(url, {});
    ASSERT_TRUE(waitUntil([&] { return second.player() != nullptr; }));
    EXPECT_EQ(second.player()->source(),
              QUrl::fromLocalFile(VideoCacheService::cacheFolder() + "/" + VideoCacheService::cacheFileName(url)));
}

}  // namespace
}  // namespace vorel::test
