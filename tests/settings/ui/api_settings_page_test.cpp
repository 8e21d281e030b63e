/*
 * Opens the API settings tab over seeded stores and checks both what the tab shows and what the
 * stores hold afterwards. Tests call openPage, which stores the configurations, builds the page on
 * them and waits until the deck is filled; then they act through page methods, through child
 * widgets found by object name, or by writing to the stores behind the page. Dialog answers are
 * armed before the call that opens the dialog, because that call is waited on until the dialog
 * closes. Writes begun by a click have to be settled before the stores are read. Toasts, the guide
 * address and the bundled-files root are shared by the whole process, so tests clear or restore
 * them around their checks.
 */
#include "settings/ui/api_settings_page.h"

#include "core/bundled_files.h"
#include "core/theme_service.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/color_picker_view.h"
#include "core/ui/confirm_word_dialog.h"
#include "settings/ui/settings_routes.h"
#include "settings/user_guide.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/core_fixture.h"
#include "support/dialog_answers.h"
#include "support/log_capture.h"
#include "support/store_seeds.h"
#include "worldinfo/ui/injected_prompts_page.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/prompt_settings_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

Json pageConfig(const std::string& id, bool active, const std::string& key = "") {
    return Json{{"id", id},
                {"name", "Config " + id},
                {"apiKey", key},
                {"apiBaseUrl", "https://api/" + id},
                {"chatModel", "model"},
                {"isActive", active ? "true" : "false"}};
}

// The fixture keeps one page at a time over the stores of the core fixture's environment, with a
// navigator beside it so that tiles have routes to look up and open.
class SettingsPageTest : public test::CoreTest {
protected:
    // The base fixture goes first, then the texts are loaded, since the tests compare English
    // labels and the page takes them while it is built. The navigator starts on a plain home
    // label, so pages opened from a tile are stacked above something.
    void SetUp() override {
        CoreTest::SetUp();
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        root = std::make_unique<QWidget>();
        root->resize(480, 900);
        nav = new AppNavigator(root.get());
        nav->resize(480, 900);
        nav->registerRoute("/", [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
        nav->pushNamed("/");
        root->show();
    }
    // The page works on the stores of the environment, so it goes before the base fixture tears
    // down. Deleting it also takes it out of root's children, so root does not delete it a second
    // time.
    void TearDown() override {
        page.reset();
        CoreTest::TearDown();
    }

    // May be called before or after openPage: the page holds a lambda that reads this member when
    // an editor is opened, so a later opener takes effect on a page already open.
    void setEditorOpener(ApiSettingsPage::ApiConfigEditorOpener opener) { editorOpener = std::move(opener); }

    // Seeds the stores first, so the page finds the configurations on its first load. At least one
    // configuration is expected, since the last step waits for a deck that is not empty.
    void openPage(Json configs) {
        AppStores& storage = env->stores();
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), std::move(configs))));
        AppStores& stores = env->stores();
        // The page reaches whatever editor the test set at the time it opens one.
        ApiSettingsPage::Wiring wiring;
        // Captures the fixture and not the opener itself; copying editorOpener here would freeze
        // whatever was set, possibly nothing, at the time the page is built.
        wiring.editorOpener = [this](QWidget* context, std::optional<Json> config, std::function<void(Json)> dup) {
            return editorOpener(context, std::move(config), std::move(dup));
        };
        // root is the Qt parent, but page holds the owning pointer. Resetting it first deletes any
        // page of an earlier openPage call, and a deleted child leaves its parent's list by
        // itself.
        page.reset(static_cast<ApiSettingsPage*>(
            createSettingsTab(stores.apiConfigs(), stores.roles(), stores.preferences(), wiring, root.get())));
        page->resize(480, 900);
        page->show();
        // Loading goes on after the constructor returns. Without this wait a test could ask for a
        // card index while the deck is still empty.
        ASSERT_TRUE(test::waitUntil([&] { return page->isInitialized() && page->deck().size() > 0; }));
    }

    // Reads through the store and not the page's deck, so a test sees what was written and can
    // compare the two.
    Json stored() {
        AppStores& storage = env->stores();
        return QCoro::waitFor(storage.apiConfigs().getApiConfigs());
    }

    // Answers the next word dialog with `word`, or cancels it when `word` is null.
    void answerWordDialog(const char* word) {
        // Cleared before arming, so an accepted word or a cancelled dialog leaves it empty and no
        // message of an earlier case is mistaken for this one.
        wordError.clear();
        test::whenDialog<ConfirmWordDialog>([this, word](ConfirmWordDialog* d) {
            if (!word) {
                d->reject();
                return;
            }
            d->field()->setText(QString::fromUtf8(word));
            d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm"))->click();
            // A dialog that is hidden after the click took the word, and there is no message to
            // read. One that is still visible refused it: its message is kept first, then it is
            // rejected so that the waiting deletion can end.
            if (!d->isVisible()) return;
            wordError = d->errorText();
            d->reject();  // a refused word: the user gives up
        });
    }
    QString wordError;  // what the dialog said under its field

    // Declared before page, so at destruction the page goes first and root then finds no child it
    // would delete again.
    std::unique_ptr<QWidget> root;
    // Owned by root through Qt parentage, which is why a raw pointer is enough here.
    AppNavigator* nav = nullptr;
    ApiSettingsPage::ApiConfigEditorOpener editorOpener;
    std::unique_ptr<ApiSettingsPage> page;
};

}  // namespace

// The editor hands back an inactive record, yet the stored one ends up active: adding is what
// activates, not the flag the editor returns. The two other configurations must lose the flag in
// the same step.
TEST_F(SettingsPageTest, AddingThroughTheEditorUpsertsAndActivates) {
    openPage(Json::array({pageConfig("a", true), pageConfig("b", false)}));
    int opened = 0;
    setEditorOpener(
        [&](QWidget*, std::optional<Json> existing, std::function<void(Json)>) -> QCoro::Task<std::optional<Json>> {
            ++opened;
            // Adding passes no existing configuration; the edit path in the next test passes the
            // one being edited.
            EXPECT_FALSE(existing.has_value());
            co_return pageConfig("new", false, "sk-1234567890abcdef");
        });
    // The editor saves the same new record twice (its auto-save); the list gets it once.
    QCoro::waitFor(page->handleAddConfig());
    QCoro::waitFor(page->handleAddConfig());
    EXPECT_EQ(opened, 2);
    const Json list = stored();
    // Two runs with the same id "new" give 2 + 1 = 3 entries. Matching by id is what keeps the
    // second save from adding a fourth.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]["id"], "new");
    EXPECT_EQ(list[2]["isActive"], "true");
    EXPECT_EQ(list[0]["isActive"], "false");
    EXPECT_EQ(list[1]["isActive"], "false");
    EXPECT_EQ(list[2]["apiKey"], "sk-1234567890abcdef") << "the key comes back from the secure store";

    // The card shows the key masked, never whole.
    QStringList keyTexts;
    for (auto* label : page->findChildren<QLabel*>(QStringLiteral("apiConfigKey"))) keyTexts << label->text();
    // The mask keeps the first eight characters and the last four: "sk-1234567890abcdef" becomes
    // "sk-12345", three dots, then "cdef". The next check makes sure that the whole key is in no
    // key label.
    EXPECT_TRUE(keyTexts.join('\n').contains(QStringLiteral("sk-12345...cdef")));
    EXPECT_FALSE(keyTexts.join('\n').contains(QStringLiteral("sk-1234567890abcdef")));
}

// Covers two ways the active flag could go wrong: an editor that returns its own value for it, and
// an activation that leaves two configurations active.
TEST_F(SettingsPageTest, EditKeepsTheFlagAndActivationStoresOneActive) {
    openPage(Json::array({pageConfig("a", true), pageConfig("b", false)}));
    setEditorOpener(
        [&](QWidget*, std::optional<Json> existing, std::function<void(Json)>) -> QCoro::Task<std::optional<Json>> {
            Json edited = existing.value();
            edited["name"] = "Renamed";
            edited["isActive"] = "true";  // the editor's copy does not decide the flag
            co_return edited;
        });
    // Looked up by id, since the position of a card in the deck need not be the position it was
    // seeded at.
    QCoro::waitFor(page->handleEditConfig(page->deck().indexOfId(QStringLiteral("b"))));
    Json list = stored();
    // After the edit b stands first in the stored list and a second, so index 0 is the renamed one
    // from here on. Its flag stays "false" although the editor returned "true", and a keeps
    // "true".
    EXPECT_EQ(list[0]["name"], "Renamed");
    EXPECT_EQ(list[0]["isActive"], "false");
    EXPECT_EQ(list[1]["isActive"], "true");

    // The activation button: flags change at once, cards keep their place until the next sort.
    auto buttons = page->findChildren<QToolButton*>(QStringLiteral("apiConfigActivate"));
    // The activation buttons share one object name. The card a button belongs to is told by the
    // configId property on its parent widget.
    QToolButton* forB = nullptr;
    for (auto* b : buttons)
        if (b->parentWidget()->property("configId").toString() == QLatin1String("b")) forB = b;
    ASSERT_NE(forB, nullptr);
    forB->click();
    EXPECT_EQ(page->deck().configs()[0]["id"], "b") << "no re-sort on activation";
    // The click changes the deck at once, but the store is written afterwards. The deck is checked
    // before this wait and the store after it; reading the store earlier could still show the old
    // flags.
    QCoro::waitFor(page->settleWrites());
    list = stored();
    EXPECT_EQ(list[0]["isActive"], "true");
    EXPECT_EQ(list[1]["isActive"], "false");
}

// The configuration to be deleted is the active one, so the test also shows where the flag goes
// once its holder is removed.
TEST_F(SettingsPageTest, DeletionAsksForTheExactWordAndKeepsOne) {
    openPage(Json::array({pageConfig("a", false), pageConfig("b", false), pageConfig("c", true)}));
    // The accepted word comes last because it removes c, which the earlier cases still need. The
    // refused words differ from it by one capital letter or by one space before or after, so
    // neither case folding nor trimming may be applied.
    struct Case {
        const char* word;  // null: the dialog is cancelled
        bool removed;
    } cases[] = {{"Delete", false}, {" delete", false}, {"delete ", false}, {nullptr, false}, {"delete", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(cancel)");
        ToastUtils::clearSnackBars();
        answerWordDialog(c.word);
        QCoro::waitFor(page->deleteConfig(page->deck().indexOfId(QStringLiteral("c"))));
        QCoro::waitFor(page->settleWrites());
        // indexOfId gives a negative number for an id that is not in the deck. For the first four
        // cases c must still be found, for the last one it must be gone.
        EXPECT_EQ(page->deck().indexOfId(QStringLiteral("c")) < 0, c.removed);
        // A cancelled dialog was given no word, so the message is checked just for words that were
        // typed and refused.
        if (c.word && !c.removed) EXPECT_EQ(wordError, QStringLiteral("The input confirmation word is incorrect"));
    }
    Json list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "a");
    EXPECT_EQ(list[0]["isActive"], "true") << "the active one's flag passed to the first left";

    // Down to one: the keep-one warning and no dialog at all.
    answerWordDialog("delete");
    // Index 1 is b here, which leaves a alone in the deck.
    QCoro::waitFor(page->deleteConfig(1));
    ASSERT_EQ(page->deck().size(), 1);
    // Drops any toast left by the deletions before, so the text read below can come only from the
    // refusal. No dialog answer is armed for the next call, as none should open.
    ToastUtils::clearSnackBars();
    QCoro::waitFor(page->deleteConfig(0));
    EXPECT_EQ(page->deck().size(), 1);
    EXPECT_EQ(ToastUtils::rememberedText(),
              QStringLiteral("At least one API configuration must be kept: it cannot be deleted"));
}

// Taps toggle the deck: card 0 opens it, card 0 again closes it, and card 1 on a closed deck opens
// it too. The search cases then run on the open deck.
TEST_F(SettingsPageTest, DeckTapsSearchAndEmptyResult) {
    openPage(Json::array({pageConfig("a", true), pageConfig("b", false)}));
    EXPECT_FALSE(page->isDeckExpanded());
    page->tapCard(0);
    EXPECT_TRUE(page->isDeckExpanded()) << "the first tap on the first card expands";
    page->tapCard(0);
    EXPECT_FALSE(page->isDeckExpanded());
    page->tapCard(1);
    EXPECT_TRUE(page->isDeckExpanded());

    page->setSearchMode(true);
    struct Case {
        const char* text;
        int cards;
        bool emptyText;
    } cases[] = {{"   ", 2, false}, {"api/b", 1, false}, {"zzz", 0, true}};
    for (const auto& c : cases) {
        page->setSearchText(QString::fromLatin1(c.text));
        ASSERT_TRUE(test::waitForLayoutShown(page.get()));
        // Widgets given to deleteLater remain children until this event is handled. Without it,
        // cards of the previous search could still be found and counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int visibleCards = 0;
        for (auto* card : page->findChildren<QWidget*>(QStringLiteral("apiConfigCard")))
            visibleCards += card->isVisible();
        EXPECT_EQ(visibleCards, c.cards) << c.text;
        auto* empty = page->findChild<QLabel*>(QStringLiteral("apiDeckEmpty"));
        // The label may be absent or merely hidden when there are matches; both count as not
        // shown.
        EXPECT_EQ(empty != nullptr && empty->isVisible(), c.emptyText) << c.text;
        if (c.emptyText) EXPECT_EQ(empty->text(), QStringLiteral("No matching API configurations"));
    }
}

TEST_F(SettingsPageTest, ThemeColoursAreStoredWithAShortHistory) {
    openPage(Json::array({pageConfig("a", true)}));
    PreferenceValueStore& theme = env->stores().preferences();
    // The spy is attached after the page has opened, so it counts just the colour changes made by
    // this test.
    QSignalSpy rethemed(&ThemeColorStream::instance(), &ThemeColorStream::themeColorChanged);

    // A preset swatch: stored and broadcast, the history untouched.
    QCoro::waitFor(page->pickThemeColor(QColor::fromRgba(0xFF16A34A)));
    EXPECT_EQ(theme.getThemeColor().rgba(), 0xFF16A34Au);
    EXPECT_TRUE(theme.getHistoryColors().isEmpty());
    // One broadcast for each choice: one now, and four more from the wheel below give the five
    // checked at the end.
    EXPECT_EQ(rethemed.count(), 1);

    // Four custom colours from the wheel: the newest three are kept, newest first.
    const QPointF points[] = {{300, 0}, {150, 0}, {300, 120}, {60, 60}};
    // Filled inside the dialog with the colours the picker really gave, so the test does not
    // depend on how a point on the wheel turns into a colour.
    QList<quint32> picked;
    for (const QPointF& at : points) {
        // Armed anew on each round, since one call answers one dialog. The object name is checked
        // first so that another dialog is not answered by mistake.
        test::whenDialog<QDialog>([&](QDialog* w) {
            ASSERT_EQ(w->objectName(), QStringLiteral("themeColorDialog"));
            auto* view = w->findChild<ColorPickerView*>();
            view->pickAt(at);
            picked << view->color().rgba();
            w->findChild<QPushButton*>(QStringLiteral("themeColorConfirm"))->click();
        });
        QCoro::waitFor(page->openThemeColorDialog());
    }
    ASSERT_EQ(picked.size(), 4);
    EXPECT_EQ(theme.getThemeColor().rgba(), picked[3]);
    QList<quint32> history;
    for (const QColor& c : theme.getHistoryColors()) history << c.rgba();
    // Four picks with room for three: picked[0] falls out, and the rest stand in reverse order of
    // picking, with picked[3] in front.
    EXPECT_EQ(history, (QList<quint32>{picked[3], picked[2], picked[1]}));
    EXPECT_EQ(rethemed.count(), 5);
    // The swatch row shows presets then history.
    EXPECT_EQ(page->findChildren<QPushButton*>(QStringLiteral("themeSwatch")).size(), 9);
}

TEST_F(SettingsPageTest, LanguageDropdownSwitchesTheTab) {
    openPage(Json::array({pageConfig("a", true)}));
    // Collects the labels afresh at each call, because a change of language may replace them and a
    // list of earlier pointers would go stale.
    auto headings = [&] {
        QStringList out;
        for (auto* l : page->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(headings().contains(QStringLiteral("Language Settings")));
    auto* combo = page->findChild<QComboBox*>(QStringLiteral("languageDropdown"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Follow System"));
    combo->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand to stand for that choice.
    Q_EMIT combo->activated(2);
    ASSERT_TRUE(test::waitUntil([&] { return headings().contains(QStringLiteral("语言设置")); }));
    EXPECT_EQ(env->preferences().getString(QStringLiteral("selected_locale")), QStringLiteral("zh"));
    // Looked up again, since the tab may have been rebuilt in the new language and the earlier
    // pointer would then be gone.
    combo = page->findChild<QComboBox*>(QStringLiteral("languageDropdown"));
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("zh"));
    // The system entry is translated with the tab, while a language keeps its own name in both
    // languages.
    EXPECT_EQ(combo->itemText(0), QStringLiteral("跟随系统"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("English"));
}

// A setting another page changes (it writes through the same preferences) shows on this open
// page without a reload.
TEST_F(SettingsPageTest, SettingsChangedOnAnotherPageShowWhileThisOneIsOpen) {
    // Registered before the page opens: a tile needs its route to exist, and without it the lab
    // case could never show its tile.
    nav->registerRoute(QString::fromLatin1(routes::kLab), [](const QVariant&) { return new QLabel; });
    openPage(Json::array({pageConfig("a", true)}));
    PreferenceValueStore& preferences = env->stores().preferences();
    // Lists the widgets of that name that belong to the page as it is now. Widgets waiting for
    // deletion are removed first, and isVisibleTo leaves out those hidden within the page without
    // asking whether the window itself is on screen.
    auto live = [&](const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QWidget*> out;
        for (auto* w : page->findChildren<QWidget*>(name))
            if (w->isVisibleTo(page.get())) out << w;
        return out;
    };
    auto swatchColors = [&] {
        QList<quint32> out;
        for (QWidget* swatch : live(QStringLiteral("themeSwatch"))) out << swatch->property("swatchColor").toUInt();
        return out;
    };
    // The chosen swatch is recognised by the white border in its style sheet, the one place where
    // the choice shows on the widget. Zero means that no swatch has the border.
    auto chosenSwatch = [&]() -> quint32 {
        for (QWidget* swatch : live(QStringLiteral("themeSwatch")))
            if (swatch->styleSheet().contains(QStringLiteral("2px solid white")))
                return swatch->property("swatchColor").toUInt();
        return 0;
    };
    auto tiles = [&] {
        QStringList out;
        for (QWidget* tile : live(QStringLiteral("settingsTile"))) out << tile->property("tileTitle").toString();
        return out;
    };
    // Each change writes to the preferences directly and calls nothing on the page, so whatever
    // appears has come through the page's own listening.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"theme colour", [&] { preferences.saveThemeColor(QColor::fromRgba(0xFF0EA5E9)); },
         [&] { return chosenSwatch() == 0xFF0EA5E9u; }},
        {"custom colour kept", [&] { preferences.addHistoryColor(QColor::fromRgba(0xFF123456)); },
         [&] { return swatchColors().contains(0xFF123456u); }},
        {"lab opened", [&] { preferences.setBool(PreferenceValueStore::labEnabledKey(), true); },
         [&] { return tiles().contains(QStringLiteral("VOrel Lab")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the change as well; otherwise something already on the page would let the
        // case pass without any update.
        ASSERT_FALSE(c.shown());
        c.change();
        EXPECT_TRUE(test::waitUntil(c.shown));
    }
}

// Walks from a navigator that knows one route to one with more, and checks after each step that
// the tiles follow the routes registered by then.
TEST_F(SettingsPageTest, TilesAppearOnlyForPagesThatExist) {
    openPage(Json::array({pageConfig("a", true)}));
    auto tiles = [&] {
        QStringList out;
        for (auto* t : page->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (t->isVisibleTo(page.get())) out << t->property("tileTitle").toString();
        return out;
    };
    // The fixture's navigator knows only the home route: no page, no tile but the chat settings and
    // the guide (a web page, not a route).
    EXPECT_EQ(tiles(), (QStringList{QStringLiteral("Chat Settings"), QStringLiteral("User Guide")}));
    nav->registerRoute(QString::fromLatin1(routes::kAbout), [](const QVariant&) { return new QLabel; });
    page->tapCard(0);  // any redraw of the deck does not rebuild tiles; a locale change does
    // Setting the language makes the tab build its tiles again, and that is when the new route is
    // noticed. The language can stay English, as the rebuild is all that is wanted.
    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("en")));
    ASSERT_TRUE(test::waitUntil([&] { return tiles().contains(QStringLiteral("About")); }));

    // The mask list tile carries the active mask as a chip whose button clears it.
    AppStores& storage = env->stores();
    // The masks are stored before the rebuild that brings the tile, so the chip is there when the
    // tile first shows. The active mask is the second one, so taking simply the first would give
    // the wrong name.
    test::storeMasks(storage.roles(), Json::array({Json{{"id", "m1"}, {"name", "Traveller"}, {"isActive", "false"}},
                                                   Json{{"id", "m2"}, {"name", "Knight"}, {"isActive", "true"}}}));
    nav->registerRoute(QString::fromLatin1(routes::kMaskList), [](const QVariant&) { return new QLabel; });
    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("zh")));
    ASSERT_TRUE(test::waitUntil([&] { return tiles().contains(QStringLiteral("面具列表")); }));
    auto* chip = page->findChild<QWidget*>(QStringLiteral("activeMaskChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->findChild<QLabel*>()->text() == QStringLiteral("Knight"));
    chip->findChild<QToolButton*>(QStringLiteral("activeMaskRemove"))->click();
    // Read right after the click without a wait: the flag is cleared within the click itself,
    // while the chip leaves the page later.
    EXPECT_EQ(storage.roles().getMaskConfigs()[1]["isActive"], "false");
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page->findChild<QWidget*>(QStringLiteral("activeMaskChip")) == nullptr;
    }));
}

// The hub's Mask List tile and the mask page meet on one route name: with the routes the
// application registers, the tile shows and a click opens the mask list.
TEST_F(SettingsPageTest, MaskListTileOpensTheMaskPageThroughTheApplicationsRoutes) {
    // The application's table goes in first, then "/" is registered again so that home remains a
    // plain label. Both come before openPage, since the page decides on its tiles while it is
    // built.
    nav->setRoutes(env->routes().table());
    nav->registerRoute("/", [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
    openPage(Json::array({pageConfig("a", true)}));
    QWidget* maskTile = nullptr;
    for (auto* t : page->findChildren<QWidget*>(QStringLiteral("settingsTile")))
        if (t->property("tileTitle").toString() == QStringLiteral("Mask List")) maskTile = t;
    ASSERT_NE(maskTile, nullptr) << "the Mask List tile is not shown";
    QTest::mouseClick(maskTile, Qt::LeftButton);

    // The type of the page is checked, not just the route name, so a route that leads to some
    // other page fails here.
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<MaskSettingsPage*>(nav->currentPage()) != nullptr; }));
    EXPECT_EQ(nav->routeNames().last(), QLatin1String(routes::kMaskList));
}

// The hub's prompt tiles open the injected-prompt library and the template settings through the
// routes the application registers.
TEST_F(SettingsPageTest, PromptTilesOpenThePromptPagesThroughTheApplicationsRoutes) {
    // Routes have to be in place before the page is built, as its tiles depend on them.
    nav->setRoutes(env->routes().table());
    nav->registerRoute("/", [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
    openPage(Json::array({pageConfig("a", true)}));
    auto tile = [this](const QString& title) -> QWidget* {
        for (auto* t : page->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (t->property("tileTitle").toString() == title) return t;
        return nullptr;
    };
    // Both tiles are looked up before the first click, so a missing one is reported before any
    // page is opened.
    QWidget* injection = tile(QStringLiteral("Prompt Injection"));
    QWidget* customization = tile(QStringLiteral("Prompt Customization"));
    ASSERT_NE(injection, nullptr);
    ASSERT_NE(customization, nullptr);
    QTest::mouseClick(injection, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<InjectedPromptsPage*>(nav->currentPage()) != nullptr; }));
    EXPECT_EQ(nav->routeNames().last(), QLatin1String(routes::kInjectedPrompts));
    // Goes back to home first, so the second check sees a page opened by the second tile and not
    // the one left from the first.
    nav->pop();
    QTest::mouseClick(customization, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<PromptSettingsPage*>(nav->currentPage()) != nullptr; }));
    EXPECT_EQ(nav->routeNames().last(), QLatin1String(routes::kPromptSettings));
}

TEST_F(SettingsPageTest, ThemeSwatchesStayRoundAndTheRingMarksEachChoiceAtOnce) {
    // Puts the application's own style in force, button padding included. Without it the size
    // checks at the end would say nothing about that padding.
    AppTheme::apply(QColor::fromRgba(ThemeService::kDefaultColor));
    openPage(Json::array({pageConfig("a", true)}));
    auto swatches = [&] { return page->findChildren<QPushButton*>(QStringLiteral("themeSwatch")); };
    // Returns the colours of all ringed swatches, so comparing with a list of one proves both that
    // the right one is marked and that the former ring has gone.
    auto ringed = [&] {
        QList<quint32> out;
        for (auto* s : swatches())
            if (s->isVisible() && s->styleSheet().contains(QStringLiteral("solid white")))
                out << s->property("swatchColor").toUInt();
        return out;
    };
    // The row is read again on every round, as a choice may rebuild it. The last pick moves back
    // to the left, so the ring is followed in both directions.
    for (int pick : {2, 4, 1}) {
        SCOPED_TRACE(pick);
        const QList<QPushButton*> row = swatches();
        ASSERT_GT(row.size(), pick);
        const quint32 chosen = row[pick]->property("swatchColor").toUInt();
        QTest::mouseClick(row[pick], Qt::LeftButton);
        // The click starts work that runs on after it returns; it has to end before the next round
        // clicks again.
        ASSERT_TRUE(test::waitForDetachedWork());
        EXPECT_TRUE(test::waitUntil([&] { return ringed() == QList<quint32>{chosen}; }))
            << "the ring is on the colour just chosen, not the one before";
    }
    // The application's button padding must not stretch them into ovals.
    for (auto* s : swatches())
        if (s->isVisible()) EXPECT_EQ(s->size(), QSize(20, 20));
    auto* wheel = page->findChild<QPushButton*>(QStringLiteral("themeColorWheel"));
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->size(), QSize(20, 20));
}

// A configuration written elsewhere (an editor opened from a chat, a restore) reaches the open
// deck through the store, card by card: added, changed, removed, without a reload.
TEST_F(SettingsPageTest, TheDeckFollowsConfigurationsWrittenElsewhere) {
    openPage(Json::array({pageConfig("a", true), pageConfig("b", false)}));
    // Gives "id=name" for each card, such as "c=Added", so one text shows both which configuration
    // it is and whether its new name arrived. It is also printed when a wait runs out.
    auto names = [this] {
        QStringList out;
        for (const Json& c : page->deck().configs()) out << jsonText(c, "id") + "=" + jsonText(c, "name");
        return out;
    };
    ApiConfigStore& apis = env->stores().apiConfigs();
    Json list = QCoro::waitFor(apis.getApiConfigs());
    // Copies the stored record and changes just the name, so the deck is asked to follow a change
    // to a card it already shows.
    Json renamed = list[1];
    renamed["name"] = "Renamed";
    Json added = pageConfig("c", false);
    added["name"] = "Added";
    // A single write both renames b and adds c. The wait asks for the two together, since the deck
    // may take them in one after the other.
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(apis, Json::array({list[0], renamed, added}))));
    ASSERT_TRUE(test::waitUntil([&] { return names().contains("c=Added") && names().contains("b=Renamed"); }, 20000))
        << names().join(", ").toStdString();
    // The list without b stands for a removal; a and c are given as before and have to stay.
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(apis, Json::array({list[0], added}))));
    ASSERT_TRUE(test::waitUntil([&] { return page->deck().size() == 2 && page->deck().indexOfId("b") < 0; }, 20000))
        << names().join(", ").toStdString();
}

// The User Guide tile opens the guide shipped with the application, or the build's web page in its
// place, in the browser; when the browser cannot open it the person is told where the guide is, and
// a copy without any guide says so on the tile.
TEST_F(SettingsPageTest, UserGuideTileOpensTheShippedGuideOrTheBuildsAddress) {
    // One row is one situation on a freshly opened page: where the guide is to be found, how the
    // browser behaves, and what the person then sees.
    struct Case {
        const char* name;
        std::optional<QString> address;  // the build's value
        bool shipped;                    // this copy carries the guide
        // canOpen false stops before the browser is asked for anything, succeed false means it was
        // asked and refused, and fail makes it throw.
        bool canOpen, succeed, fail;
        const char* opens;   // the address the browser is asked for: "shipped", a URL, or "" for none
        const char* logged;  // a console line that must appear (empty: "Error launching URL" must not)
        bool saysMissing;    // the tile and a tap say that there is no guide
    };
    const Case cases[] = {
        {"the shipped guide", QString(), true, true, true, false, "shipped", "", false},
        {"the build's web page replaces it", QStringLiteral("https://guide.example/start"), true, true, true, false,
         "https://guide.example/start", "", false},
        {"a build value that is no web page is ignored", QStringLiteral("file:///etc/passwd"), true, true, true, false,
         "shipped", "", false},
        {"platform cannot open it", QString(), true, false, true, false, "", "Error launching URL: ", false},
        {"the browser reports a failure", QStringLiteral("https://guide.example/start"), true, true, false, false,
         "https://guide.example/start", "Error launching URL: ", false},
        {"the browser throws", QString(), true, true, true, true, "shipped", "Error launching URL: the browser broke",
         false},
        {"no guide at all", QString(), false, true, true, false, "", "", true},
    };
    QTemporaryDir shipped;
    ASSERT_TRUE(QDir().mkpath(shipped.filePath("guide/en")));
    QFile page0(shipped.filePath("guide/en/index.html"));
    ASSERT_TRUE(page0.open(QIODevice::WriteOnly));
    page0.write("<html><body>Guide</body></html>");
    page0.close();
    // A temporary folder may lie behind a symbolic link; the canonical path gives the one form
    // that the opened address is compared with.
    const QUrl shippedUrl = QUrl::fromLocalFile(QFileInfo(page0.fileName()).canonicalFilePath());
    QTemporaryDir nothing;
    // Shared with the plugin registry, so the test can change its behaviour for every case and
    // read what it was asked to open.
    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    pluginRegistry().add<UrlLauncher>(launcher);
    toastHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Address and folder are set before the page is opened, because the tile already shows on
        // opening whether there is a guide.
        UserGuide::setAddress(c.address);
        BundledFiles::setRootOverride(c.shipped ? shipped.path() : nothing.path());
        launcher->launched.clear();
        launcher->canOpen = c.canOpen;
        launcher->succeed = c.succeed;
        launcher->fail = c.fail;
        ToastUtils::clearSnackBars();
        // The page of the previous case goes before a new one is built, so the tile found below
        // belongs to this case.
        page.reset();
        openPage(Json::array({pageConfig("a", true)}));
        QWidget* tile = nullptr;
        for (auto* t : page->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (t->property("tileTitle").toString() == QStringLiteral("User Guide")) tile = t;
        ASSERT_NE(tile, nullptr);
        auto* missing = tile->findChild<QLabel*>(QStringLiteral("userGuideMissing"));
        EXPECT_EQ(missing != nullptr, c.saysMissing);
        if (missing) EXPECT_EQ(missing->text(), QStringLiteral("Not available in this build"));

        // Begins after the page has opened, so the captured lines come from the click and not from
        // loading.
        test::LogCapture log;
        QTest::mouseClick(tile, Qt::LeftButton);
        // The word "shipped" stands for the file written above, whose path is not known until the
        // test runs. An empty text gives an empty address, which means that the browser must not
        // be asked at all.
        const QUrl expected = QString::fromLatin1(c.opens) == QLatin1String("shipped") ? shippedUrl : QUrl(QString::fromLatin1(c.opens));
        if (!expected.isEmpty()) {
            ASSERT_TRUE(test::waitUntil([&] { return !launcher->launched.isEmpty(); }));
            EXPECT_EQ(launcher->launched.first(), expected);
        }
        // With a logged error the toast must name the place of the guide: the web address when the
        // case has one that begins with "https", otherwise the local file. In the other branch
        // there is no error line, and a toast appears just for the copy without a guide.
        if (*c.logged) {
            ASSERT_TRUE(test::waitUntil([&] { return log.all().contains(QString::fromUtf8(c.logged)); }))
                << log.all().toStdString();
            // The person is told where the guide is, to open it by hand.
            const QString where = c.address && c.address->startsWith("https") ? *c.address : shippedUrl.toLocalFile();
            EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()),
                      QStringLiteral("The browser could not be opened. The user guide is at: ") + where);
        } else {
            EXPECT_FALSE(log.all().contains(QStringLiteral("Error launching URL")));
            EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()),
                      c.saysMissing ? QStringLiteral("This build has no address for the user guide") : QString());
        }
        if (expected.isEmpty()) EXPECT_TRUE(launcher->launched.isEmpty());
    }
    // Both settings outlive the page, so they are put back for the tests that run after this one.
    UserGuide::setAddress(std::nullopt);
    BundledFiles::setRootOverride(std::nullopt);
}
