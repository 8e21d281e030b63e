/*
 * Checks how the settings page chooses a configuration and stores environment variables. Each test
 * puts configurations into the store, opens the page, changes its rows and saves, then reads the
 * preferences back. Edits stay in the page until saveSettings(), and a save without a chosen
 * configuration stores nothing, the variables included.
 */
#include "authoring_fixture.h"
#include "livepage/ui/live_page_settings_page.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_value_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

using namespace vorel;

namespace {

class LivePageSettingsPageTest : public test::AuthoringTest {
protected:
    LivePageSettingsPage* openSettings() {
        auto* page = new LivePageSettingsPage(storage());
        nav->push(page);
        EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // The id of each marked row.
    static QStringList marked(QWidget* page) {
        QStringList ids;
        // Each row is expected to hold one radio button, whose checked state decides whether its
        // id is listed.
        for (QWidget* row : page->findChildren<QWidget*>("livePageConfigRow"))
            if (row->findChild<QRadioButton*>()->isChecked()) ids << row->property("configId").toString();
        return ids;
    }
    // One index serves both lists, because the key and value fields of a row are found in the same
    // order. The row has to exist, so call addEnvVar() first.
    void setRow(QWidget* page, int index, const QString& key, const QString& value) {
        const auto keys = page->findChildren<QLineEdit*>("livePageEnvKey");
        const auto values = page->findChildren<QLineEdit*>("livePageEnvValue");
        keys[index]->setText(key);
        values[index]->setText(value);
    }
};

}  // namespace

TEST_F(LivePageSettingsPageTest, MarksTheStoredOrActiveConfiguration) {
    // c1 is made inactive and c2 stays active, so c2 is the fallback while no id is stored. c2
    // also lacks a name, which the page shows as "Unknown". Note that isActive holds the text
    // "false", not a boolean.
    Json idle = modelConfig("c1");
    idle["isActive"] = "false";
    Json nameless = modelConfig("c2");
    nameless.erase("name");
    storeConfigs(Json::array({idle, nameless}));

    LivePageSettingsPage* page = openSettings();
    EXPECT_EQ(marked(page), QStringList{"c2"}) << "the active one when nothing is stored";
    QStringList names;
    for (QLabel* label : page->findChildren<QLabel*>("livePageConfigName")) names << label->text();
    EXPECT_EQ(names, (QStringList{"Config c1", "Unknown"}));
    EXPECT_EQ(page->findChildren<QLabel*>("livePageConfigDetail").first()->text(), "openai - chat-model");

    // Choosing marks the row but stores nothing until Save.
    QTest::mouseClick(page->findChildren<QWidget*>("livePageConfigRow").first(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return marked(page) == QStringList{"c1"}; }));
    EXPECT_EQ(storage().preferences().getLivePageApiConfigId(), std::nullopt);
    QCoro::waitFor(page->saveSettings());
    EXPECT_EQ(toast(), "Settings saved");
    EXPECT_EQ(storage().preferences().getLivePageApiConfigId(), std::optional<QString>("c1"));

    // A stored id whose configuration is gone marks nothing and is stored again.
    storage().preferences().setLivePageApiConfigId(QStringLiteral("deleted"));
    LivePageSettingsPage* again = openSettings();
    EXPECT_TRUE(marked(again).isEmpty());
    QCoro::waitFor(again->saveSettings());
    EXPECT_EQ(storage().preferences().getLivePageApiConfigId(), std::optional<QString>("deleted"));
    // The preference keeps the id that no longer exists, and the lookup falls back to the active
    // configuration, c2.
    EXPECT_EQ(jsonText(QCoro::waitFor(storage().apiConfigs().getConfigOrActive(storage().preferences().getLivePageApiConfigId())), "id"), "c2") << "the active one serves";
}

TEST_F(LivePageSettingsPageTest, SaveRefusedWithoutAnyConfiguration) {
    // A configuration does exist, but it is neither stored as the choice nor active, so no row is
    // marked and the save has nothing to store.
    Json idle = modelConfig("c1");
    idle["isActive"] = "false";
    storeConfigs(Json::array({idle}));
    LivePageSettingsPage* page = openSettings();
    EXPECT_TRUE(marked(page).isEmpty());
    page->addEnvVar();
    setRow(page, 0, "mood", "calm");
    QCoro::waitFor(page->saveSettings());
    EXPECT_EQ(toast(), "Please select an API configuration first");
    EXPECT_EQ(storage().preferences().getLivePageEnvVariables(), Json::object()) << "variables wait for a configuration";
}

TEST_F(LivePageSettingsPageTest, VariablesAreTrimmedBlankKeysDroppedRepeatsMerged) {
    storeConfigs(Json::array({modelConfig("c1")}));
    storage().preferences().saveLivePageEnvVariables(Json{{"old", "1"}});
    LivePageSettingsPage* page = openSettings();
    EXPECT_EQ(page->envRows(), (QList<QPair<QString, QString>>{{"old", "1"}}));
    EXPECT_TRUE(page->findChild<QWidget*>("livePageEnvEmpty")->isHidden());

    // "old" is row 0, so the new rows are 1 to 4. Row 1 gives mood = calm after trimming, row 2
    // drops out for its blank key, and row 4 repeats mood, so its "angry" replaces "calm".
    for (int i = 0; i < 4; ++i) page->addEnvVar();
    setRow(page, 1, " mood ", " calm ");
    setRow(page, 2, "   ", "dropped");
    setRow(page, 3, "name", "Ann");
    setRow(page, 4, "mood", "angry");
    // Removes "old". Four rows are left after that, so index 9 is out of range and must change
    // nothing.
    page->removeEnvVar(0);
    page->removeEnvVar(9);
    QCoro::waitFor(page->saveSettings());
    EXPECT_EQ(dumpCompact(storage().preferences().getLivePageEnvVariables()), R"({"mood":"angry","name":"Ann"})");

    LivePageSettingsPage* reopened = openSettings();
    EXPECT_EQ(reopened->envRows(), (QList<QPair<QString, QString>>{{"mood", "angry"}, {"name", "Ann"}}));
    // Index 0 twice, because the second row moves up once the first is gone.
    reopened->removeEnvVar(0);
    reopened->removeEnvVar(0);
    // isHidden() reads the widget's own flag, so the check does not depend on whether its parents
    // are on show.
    EXPECT_FALSE(reopened->findChild<QWidget*>("livePageEnvEmpty")->isHidden());
    QCoro::waitFor(reopened->saveSettings());
    EXPECT_EQ(storage().preferences().getLivePageEnvVariables(), Json::object()) << "removing every row stores none";
}
