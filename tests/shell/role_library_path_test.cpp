// The Roles tab over a large library, as a person meets it in the started application: the cards
// in the list's order (pinned first, then by name) with only those in reach built, and a search
// that shows its matches in that order.
#include "plugins/json_preference_store.h"
#include "roles/role_config.h"
#include "roles/ui/role_card_list.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "shell/home/home_tabs.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/app_world.h"
#include "support/store_seeds.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vorel;
using test::AppWorld;

namespace {

constexpr int kRoles = 400;
const char* const kNames[] = {"Mara", "bella", "Tomas", "Ansel", "marek", "Zeno", "Liv", "Omar"};

// `kRoles` roles of about 3 KB each (more than a megabyte together), every 50th pinned.
Json library() {
    Json roles = Json::array();
    for (int n = 0; n < kRoles; ++n)
        roles.push_back(Json{{"id", "lib-" + std::to_string(n)},
                             {"name", std::string(kNames[n % 8]) + " " + std::to_string(n)},
                             {"avatar", "rel://library_avatar.png"},
                             {"desp", std::string(3000, 'd')},
                             {"similarity_threshold", "0.5"},
                             {"max_recall_count", "5"},
                             {"is_pinned", n % 50 == 3 ? "true" : "false"}});
    return roles;
}

QStringList idsInOrder(Json roles, const QString& search = {}) {
    QStringList ids;
    for (const Json& role : RoleConfig::filterRoles(roles, search)) ids << jsonText(role, "id");
    if (search.isEmpty()) {
        RoleConfig::sortRoles(roles);
        ids.clear();
        for (const Json& role : roles) ids << jsonText(role, "id");
    }
    return ids;
}

QStringList rowIds(const RoleCardList* list) {
    QStringList ids;
    for (int row = 0; row < list->rowCount(); ++row) ids << list->rowKey(row);
    return ids;
}

}  // namespace

TEST(RoleLibraryPathTest, CardsAndTheSearchFollowTheLibrarysOrder) {
    AppWorld::Options options;
    options.beforeStart = [](test::TestEnv& env) {
        // The editor saves a role only with its avatar file there.
        QImage face(64, 64, QImage::Format_RGB32);
        face.fill(Qt::darkCyan);
        ASSERT_TRUE(face.save(env.documentsPath() + QStringLiteral("/library_avatar.png")));
        ASSERT_TRUE(test::storeRoles(env.stores().roles(), library()));
    };
    AppWorld world(options);
    ASSERT_TRUE(world.started());
    auto* page = qobject_cast<RoleListPage*>(world.showTab(HomeTabs::Roles));
    ASSERT_NE(page, nullptr);
    auto* list = page->findChild<RoleCardList*>();
    ASSERT_NE(list, nullptr);
    const Json stored = world.stores().roles().getRoleConfigs();
    ASSERT_TRUE(test::waitUntil([&] { return list->rowCount() == kRoles && list->builtRowCount() > 0; }));
    EXPECT_EQ(rowIds(list), idsInOrder(stored)) << "pinned first, then by name";
    EXPECT_LT(list->builtRowCount(), 40) << "only the cards in reach are built";

    // The search shows its matches in the list's order, and every role again once cleared.
    AppWorld::click(page->findChild<QToolButton*>(QStringLiteral("roleSearchButton")));
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("roleSearchField"));
    ASSERT_TRUE(test::waitUntil([&] { return field->isVisible(); }));
    QTest::keyClicks(field, QStringLiteral("MAR"));
    const QStringList marks = idsInOrder(stored, QStringLiteral("mar"));
    ASSERT_EQ(marks.size(), kRoles / 8 * 3) << "Mara, marek and Omar";
    ASSERT_TRUE(test::waitUntil([&] { return rowIds(list) == marks; }));
    QTest::keyClicks(field, QStringLiteral("zz"));
    ASSERT_TRUE(test::waitUntil([&] { return !list->isVisible(); }));
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("roleListEmpty"))->isVisible());
    AppWorld::click(page->findChild<QToolButton*>(QStringLiteral("roleSearchClose")));
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible() && rowIds(list) == idsInOrder(stored); }));
}
