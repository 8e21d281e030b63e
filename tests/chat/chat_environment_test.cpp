/*
 * Checks the JSON that ChatEnvironment derives from a chat record and from stored live pages.
 * Image paths become URLs, role and mask are copied with those URLs, and pages are looked up by
 * slug. Relative paths depend on PathUtils, so the fixture initialises it around each test and the
 * expected URLs are built from its documents folder. Live pages are written through the store and
 * read back by the loaders, whose full result then feeds the pinned row.
 */
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "support/turn_fixture.h"

#include "chat/chat_environment.h"
#include "storage/path_utils.h"

namespace vorel {
namespace {

class ChatEnvironmentTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        QCoro::waitFor(PathUtils::init());
    }
    // PathUtils is used through static calls, so its state would outlast the fixture object. It is
    // reset before the base class tears down, the reverse of the setup order.
    void TearDown() override {
        PathUtils::reset();
        TurnTest::TearDown();
    }
    // Stores a page whose name is derived from its slug. A null `icon` leaves the key out of the
    // row altogether, which differs from a blank icon such as "  ", stored as given.
    void savePage(const char* id, const char* slug, Json icon, int showIcon = 1) {
        Json row = {{"id", id},
                    {"name", std::string("Page ") + slug},
                    {"slug", slug},
                    {"show_icon", showIcon},
                    {"html_code", "<html></html>"},
                    {"created_at", "2024-01-01T00:00:00.000"},
                    {"updated_at", "2024-01-01T00:00:00.000"}};
        if (!icon.is_null()) row["icon"] = icon;
        QCoro::waitFor(state().stores->livePages().saveLivePage(row));
    }
};

TEST_F(ChatEnvironmentTest, LocalPathsBecomeFileUrls) {
    const QString docs = PathUtils::documentsPath();
    struct Case {
        QString path;
        QString url;
    };
    const Case cases[] = {
        {"rel://avatars/a.png", "file://" + docs + "/avatars/a.png"},
        {"/abs/b.png", "file:///abs/b.png"},
        {"file:///c.png", "file:///c.png"},
        {"https://example.com/d.png", "https://example.com/d.png"},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"rel://../outside.png", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatEnvironment::localFileUrl(c.path), c.url) << c.path.toStdString();
}

TEST_F(ChatEnvironmentTest, BuildCopiesRoleAndMaskWithUrls) {
    const QString docs = PathUtils::documentsPath();
    const Json record = {
        {"role", {{"name", "Alice"}, {"avatar", "rel://a.png"}, {"background", "/bg.jpg"}, {"desp", "x"}}},
        {"mask", {{"name", "Bob"}, {"avatar", "https://example.com/m.png"}, {"background", "rel://not-touched"}}}};
    const Json env = ChatEnvironment::build(record);
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(jsonText(env["role"], "avatar"), "file://" + docs + "/a.png");
    EXPECT_EQ(jsonText(env["role"], "background"), "file:///bg.jpg");
    EXPECT_EQ(jsonText(env["role"], "desp"), "x");
    EXPECT_EQ(jsonText(env["mask"], "avatar"), "https://example.com/m.png");
    EXPECT_EQ(jsonText(env["mask"], "background"), "rel://not-touched") << "only the mask's avatar is rewritten";
    EXPECT_EQ(jsonText(record["role"], "avatar"), "rel://a.png") << "the record is not changed";

    const Json bare = ChatEnvironment::build(Json{{"role", {{"name", "A"}, {"avatar", ""}}}});
    EXPECT_EQ(jsonText(bare["role"], "avatar"), "");
    // `bare` is const, so reading it cannot add a key: the result has to hold `mask` as null even
    // when the record has none.
    EXPECT_TRUE(bare["mask"].is_null());
    EXPECT_TRUE(ChatEnvironment::build(Json::object())["role"].is_null());
}

TEST_F(ChatEnvironmentTest, PinnedAndAllLivePagesAndTheRowTheyShow) {
    savePage("p1", "dice", "🎲");
    savePage("p2", "map", "  ", 0);
    savePage("p3", "notes", Json());
    savePage("p4", "clock", "⏰");

    const Json pinned = QCoro::waitFor(
        ChatEnvironment::loadPinnedLivePages(env->stores().livePages(), {"clock", "map", "gone"}));
    // Three slugs were asked for, but "gone" has no page and gets no entry. The result is keyed by
    // slug, and the stored 0 or 1 of `show_icon` arrives as a boolean.
    EXPECT_EQ(pinned.size(), 2u);
    ASSERT_TRUE(pinned.contains("clock"));
    EXPECT_EQ(jsonText(pinned["clock"], "htmlCode"), "<html></html>");
    EXPECT_EQ(jsonText(pinned["clock"], "name"), "Page clock");
    EXPECT_TRUE(pinned["clock"]["showIcon"].get<bool>());
    EXPECT_FALSE(pinned["map"]["showIcon"].get<bool>());

    const Json all = QCoro::waitFor(ChatEnvironment::loadAllLivePages(env->stores().livePages()));
    EXPECT_EQ(all.size(), 4u);

    // Stored order of the pinned slugs; missing pages are left out, pages without an icon stay
    // (the row draws a default icon for them).
    const QList<Json> row = ChatEnvironment::pinnedRowConfigs({"map", "clock", "gone", "notes", "dice"}, all);
    QStringList slugs;
    for (const Json& c : row) slugs << jsonText(c, "slug");
    // "map" stays in the row although its icon is blank and its `show_icon` is 0; "gone" is the
    // one slug dropped.
    EXPECT_EQ(slugs, (QStringList{"map", "clock", "notes", "dice"}));
}

}  // namespace
}  // namespace vorel
