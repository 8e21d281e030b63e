/*
 * Checks how an avatar text becomes a picture or the fallback icon, how several avatars stack, and
 * how the status bar turns fields into one line. The avatar tests share a fixture that writes one
 * small blue PNG twice, as bytes in memory and as a file under the documents path, so the base64
 * and file forms lead to the same picture. The status bar test needs neither paths nor pictures
 * and runs without the fixture.
 */
#include "core/ui/avatar_widget.h"
#include "chat/ui/views/chat_status_bar.h"
#include "core/ui/stacked_avatars.h"
#include "storage/path_utils.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>

namespace vorel {
namespace {

class AvatarTest : public test::AppTest {
protected:
    // The base set-up goes first, and the paths must be initialised before documentsPath() is
    // asked where to put the picture.
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        docs = PathUtils::documentsPath();
        QDir().mkpath(docs + QStringLiteral("/pics"));
        img.save(docs + QStringLiteral("/pics/a.png"));
    }
    // Undoes SetUp in reverse: the paths are reset while the base environment still stands.
    void TearDown() override {
        PathUtils::reset();
        AppTest::TearDown();
    }
    // Raw PNG bytes; each test encodes them to base64 itself.
    QByteArray png;
    QString docs;
};

TEST_F(AvatarTest, EveryStoredFormFindsItsPictureOrTheIcon) {
    using K = AvatarWidget::SourceKind;
    const QString b64 = QString::fromLatin1(png.toBase64());
    struct Case {
        QString avatar;
        K kind;
        // Expected right after construction, so a web address counts as no fallback while its load
        // is still open.
        bool fallback;
    } cases[] = {
        {QString(), K::AppIcon, true},
        {QStringLiteral("rel://pics/a.png"), K::LocalFile, false},
        {QStringLiteral("file://") + docs + QStringLiteral("/pics/a.png"), K::LocalFile, false},
        {docs + QStringLiteral("/pics/a.png"), K::LocalFile, false},  // a plain absolute path
        {QStringLiteral("rel://pics/missing.png"), K::LocalFile, true},
        {QStringLiteral("data:image/png;base64,") + b64, K::Base64, false},
        {QStringLiteral("data:image/png;base64,"), K::Base64, true},
        {QStringLiteral("data:image/png;base64,@@not base64@@"), K::Base64, true},
        {QStringLiteral("base64") + b64, K::Base64,
         true},                   // the marker without a comma: the whole text, which is no picture
        {b64, K::AppIcon, true},  // raw base64 without the word is taken for an address: no web scheme
        {QStringLiteral("http://127.0.0.1:1/a.png"), K::Web, false},
        {QStringLiteral("ftp://example.com/a.png"), K::AppIcon, true},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure does not print a whole encoded picture.
        EXPECT_EQ(AvatarWidget::sourceFor(c.avatar).kind, c.kind) << c.avatar.left(60).toStdString();
        AvatarWidget w(c.avatar, 30);
        EXPECT_EQ(w.showsFallback(), c.fallback) << c.avatar.left(60).toStdString();
    }
    // An unreachable address ends in the icon.
    AvatarWidget web(QStringLiteral("http://127.0.0.1:1/a.png"), 30);
    // The load fails asynchronously, so the event loop has to turn before the icon can be
    // expected.
    EXPECT_TRUE(test::waitUntil([&] { return !web.isLoading(); }));
    EXPECT_TRUE(web.showsFallback());
}

TEST_F(AvatarTest, DecodesBase64OncePerText) {
    const QString avatar = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    AvatarWidget w(avatar, 30);
    w.setAvatar(avatar);
    w.setAvatar(avatar);
    // The constructor and two more calls with the same text decode once between them.
    EXPECT_EQ(w.decodeCount(), 1);
    EXPECT_EQ(w.image().pixelColor(2, 2), QColor(Qt::blue));
    w.setAvatar(QString());
    EXPECT_TRUE(w.showsFallback());
    w.setAvatar(avatar);
    EXPECT_EQ(w.decodeCount(), 2);  // a different text in between dropped the cache
}

TEST_F(AvatarTest, StacksAtMostThreeMainRoleFirst) {
    Json five = Json::array();
    for (int i = 0; i < 5; ++i) five.push_back({{"avatar", ""}});
    // Five roles with a limit of 3; the overlap of 0.65 leaves 0.35 of each 32-pixel avatar as the
    // step to the next.
    StackedAvatars group(five, {}, 32, 0.65, 3);
    EXPECT_EQ(group.avatarCount(), 3);
    EXPECT_EQ(group.width(), 59);  // 2 × 32 × 0.35 + 36 = 58.4, rounded up
    // The role with neither avatar nor base64 is left out, and the one marked ismain moves from
    // last to first, giving b, then a.
    const Json roles = StackedAvatars::extractRolesWithAvatars(
        QStringLiteral(R"({"roles":[{"avatar":"a"},{"name":"none"},{"base64":"b","ismain":true}]})"));
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(roles[0]["base64"], "b");
    EXPECT_TRUE(StackedAvatars::extractRolesWithAvatars(QStringLiteral("{broken")).empty());
    // Unreadable text yields no roles, yet the group keeps the size of one avatar.
    StackedAvatars none(Json(), QStringLiteral("{broken"));
    EXPECT_EQ(none.size(), QSize(32, 32));
}

TEST(ChatStatusBar, ShowsIconValuesAndNames) {
    ChatStatusBar bar;
    // A value with a bar is split into icon and value and loses its field name; one without a bar
    // is shown as name and value.
    bar.setFields(TextMap{{QStringLiteral("HP"), QStringLiteral("❤️|80")},
                          {QStringLiteral("Mood"), QStringLiteral("happy")}});
    EXPECT_EQ(bar.displayText(), QStringLiteral("❤️ 80 · Mood: happy"));
    // Parts after the second are dropped.
    bar.setFields(TextMap{{QStringLiteral("X"), QStringLiteral("i|v|rest")}});
    EXPECT_EQ(bar.displayText(), QStringLiteral("i v"));
    bar.setFields(TextMap{});
    EXPECT_EQ(bar.height(), 0);
    EXPECT_TRUE(bar.isHidden());
}

}  // namespace
}  // namespace vorel
