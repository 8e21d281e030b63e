#include "chat/ui/chat_management_page.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toggle_switch.h"
#include "plugins/json_preference_store.h"
#include "settings/cloud_sync_service.h"
#include "shell/app_context.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_index.h"
#include "storage/message_manager_registry.h"
#include "storage/path_utils.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "support/core_fixture.h"
#include "support/dialog_answers.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

const char* const kChatId = "0b8e7c52-8d8f-4b7e-9f1c-2f4a6b8d0e11";

// An index whose rebuild takes a while, so its dialog can be seen.
class SlowIndex : public MessageIndex {
public:
    QCoro::Task<void> addMessageToIndex(QString, QString, QString, QString, QString) override { co_return; }
    QCoro::Task<void> updateMessageInIndex(QString, QString, QString) override { co_return; }
    QCoro::Task<void> deleteMessageFromIndex(QString, QString) override { co_return; }
    QCoro::Task<void> clearChatIndex(QString) override { co_return; }
    QCoro::Task<void> deleteChatIndexSince(QString, QString) override { co_return; }
    QCoro::Task<Json> searchMessages(QString, QString, int) override { co_return Json::array(); }
    QCoro::Task<qint64> getChatIndexCount(QString) override { co_return 42; }
    QCoro::Task<void> rebuildChatIndexWithProgress(QString, Json messages, Progress progress) override {
        const int total = int(messages.size());
        progress(0, total, QString());
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
        progress(total, total, QString());
    }
    QString failure;
};

class ChatManagementPageTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        storage = &env->stores();
        index = std::make_shared<SlowIndex>();
        env->chat().messages->setIndexFactory([i = index] { return i; });
        window = std::make_unique<QWidget>();
        window->resize(400, 800);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("chat"); });
        nav->pushNamed(QStringLiteral("/"));
        ToastUtils::setPresenter(new ToastMessenger(window.get()));
        window->show();
    }
    void TearDown() override {
        ToastUtils::setPresenter(nullptr);
        window.reset();
        EXPECT_TRUE(test::waitForDetachedWork());
        PathUtils::reset();
        CoreTest::TearDown();
    }

    void seed() {
        test::storeRoles(
            storage->roles(),
            Json::array({Json{{"id", "r1"}, {"name", "Alice"}, {"language_params", "voice"}},
                         Json{{"id", "r2"}, {"name", "Bartholomew the Bard"}}, Json{{"id", "r3"}, {"name", "Cora"}}}));
        test::storeMasks(storage->roles(), Json::array({Json{{"id", "m1"}, {"name", "Bob"}, {"isActive", "false"}}}));
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(
            storage->apiConfigs(), Json::array({Json{{"id", "a1"}, {"name", "Main model"}},
                                                Json{{"id", "a2"}, {"name", "Voice"}, {"speechModel", "tts"}}}))));
        ASSERT_TRUE(test::storeInjectedPrompts(
            storage->prompts(),
            Json::array({
                Json{{"id", "p1"},
                     {"name", "Stay in character"},
                     {"content", "Never leave the role."},
                     {"enableStatus", "manual"},
                     {"group", "Style"},
                     {"position", "chat_history"}},
                Json{{"id", "p2"}, {"name", "Short replies"}, {"enableStatus", "manual"}, {"role", "user"}},
            })));
    }

    ChatManagementPage* openPage(Json record) {
        ChatManagementPage::Hooks hooks;
        hooks.messages = env->chat().messages.get();
        hooks.offeredTools = [](QString) -> QCoro::Task<QList<ChatManagementModel::ToolRow>> {
            co_return QList<ChatManagementModel::ToolRow>{
                {QStringLiteral("calculator"),
                 pickText("执行基本的数学计算", "Perform basic mathematical calculations")},
                {QStringLiteral("scrape_webpage"), pickText("抓取指定网页的内容并转换为 Markdown 格式",
                                                            "Scrape the content of a specified web page and convert "
                                                            "it to Markdown format")}};
        };
        hooks.mcpServers = []() -> QCoro::Task<Json> {
            co_return Json::array(
                {Json{{"id", "s1"},
                      {"name", "Files"},
                      {"url", "https://user:secret@mcp.example.com/sse"},
                      {"is_active", 1},
                      {"headers", "{\"Authorization\":\"Bearer hidden\"}"}},
                 Json{{"id", "s2"}, {"name", "Old server"}, {"url", "https://old.example.com"}, {"is_active", 0}}});
        };
        page = new ChatManagementPage(
            std::move(record), *storage, [this] { ++resets; },
            [this](Json r) {
                if (failHandOver) throw std::runtime_error("the disk is full");
                handed.push_back(std::move(r));
            },
            hooks);
        finishes = 0;
        QObject::connect(page, &ChatManagementPage::finished, page, [this] { ++finishes; });
        nav->push(page);
        test::waitUntil([this] { return page->saveButton()->isEnabled(); });
        return page;
    }

    Json baseRecord() const {
        return Json{{"id", kChatId},
                    {"title", "Alice & Bob"},
                    {"role", {{"id", "r1"}, {"name", "Alice"}}},
                    {"mask", {{"id", "m1"}}},
                    {"api", {{"id", "a1"}}},
                    {"persistent_memory_enabled", true},
                    {"long_term_memory_enabled", true},
                    {"sync_to_cloud_enabled", true},
                    {"last_sync_time", "2024-05-01T13:45:10"}};
    }

    template <typename T>
    T* find(const char* name) const {
        for (T* w : page->findChildren<T*>(QLatin1String(name)))
            if (w->isVisible()) return w;
        return page->findChild<T*>(QLatin1String(name));
    }

    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        test::waitForShown(window.get());
        QPixmap picture = window->grab();
        QPainter p(&picture);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.get() && top->isVisible() && (qobject_cast<QDialog*>(top) || qobject_cast<QMenu*>(top))) {
                p.fillRect(picture.rect(), QColor(0, 0, 0, 110));
                p.drawPixmap(window->mapFromGlobal(top->geometry().topLeft()), top->grab());
            }
        picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    AppStores* storage = nullptr;
    std::shared_ptr<SlowIndex> index;
    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;
    // The navigator deletes a page it pops on a later turn of the event loop.
    QPointer<ChatManagementPage> page;
    int finishes = 0;
    std::vector<Json> handed;
    bool failHandOver = false;
    int resets = 0;
};

TEST_F(ChatManagementPageTest, ImmediateControlsHandOverAtOnceAndSaveHandsTheWholeRecord) {
    seed();
    openPage(baseRecord());
    page->showTab(ChatManagementPage::Interface);
    QTest::mouseClick(find<EnhancedSlider>("chatFontSizeSlider")->plusButton(), Qt::LeftButton);
    QTest::mouseClick(find<ToggleSwitch>("show_status_bar"), Qt::LeftButton);
    QTest::mouseClick(find<EnhancedSlider>("user_bubble_opacity")->minusButton(), Qt::LeftButton);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0]["font_size"], Json(17.0));
    EXPECT_EQ(handed[1]["font_size"], Json(17.0));
    EXPECT_EQ(handed[1]["show_status_bar"], false);
    EXPECT_FALSE(handed[1].contains("user_bubble_opacity"));
    EXPECT_EQ(find<QLabel>("chatFontSizeSliderValue")->text(), QStringLiteral("17"));

    page->showTab(ChatManagementPage::Basic);
    find<QLineEdit>("chatTitleField")->clear();
    QTest::keyClicks(find<QLineEdit>("chatTitleField"), QStringLiteral("Renamed"));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[2]["title"], "Renamed");
    EXPECT_EQ(handed[2]["show_status_bar"], false);
    EXPECT_EQ(handed[2]["user_bubble_opacity"], Json(0.7));
    EXPECT_EQ(handed[2]["role"]["name"], "Alice");
    EXPECT_EQ(finishes, 1) << "saving closes the page";
}

TEST_F(ChatManagementPageTest, ASwitchThatCannotBeHandedOverSaysSoAndKeepsItsValue) {
    seed();
    openPage(baseRecord());
    page->showTab(ChatManagementPage::Tools);
    failHandOver = true;
    struct Row {
        const char* name;
        const char* toast;
    } rows[] = {{"chatToolSwitch", "Failed to save tool settings: the disk is full"},
                {"chatMcpSwitch", "Failed to save MCP server settings: the disk is full"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToggleSwitch* toggle = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (toggle = find<ToggleSwitch>(row.name)) != nullptr; }));
        ASSERT_FALSE(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(ToastUtils::rememberedText(), QString(row.toast));
        EXPECT_TRUE(toggle->isChecked());
    }
    EXPECT_TRUE(handed.empty());
}

// A switch clicked in a list scrolled part-way keeps the list where it is: the next click lands on
// the row the person sees, not on the one that moved under the pointer.
TEST_F(ChatManagementPageTest, ASwitchOnTheToolsTabNeverMovesTheList) {
    seed();
    window->resize(400, 420);
    nav->resize(window->size());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    openPage(baseRecord());
    page->showTab(ChatManagementPage::Tools);
    auto* scroll = find<QScrollArea>("chatToolsScroll");
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->findChildren<ToggleSwitch*>(QStringLiteral("chatMcpSwitch")).size() == 2; }));
    QList<ToggleSwitch*> switches = page->findChildren<ToggleSwitch*>(QStringLiteral("chatToolSwitch"));
    switches << page->findChildren<ToggleSwitch*>(QStringLiteral("chatMcpSwitch"));
    ASSERT_TRUE(test::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    for (ToggleSwitch* toggle : switches) {
        if (!toggle->isEnabled()) continue;  // an inactive server cannot be switched
        SCOPED_TRACE(toggle->accessibleName().toStdString());
        // The switch near the top of the viewport, with rows below it.
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(qMin(bar->maximum(), toggle->mapTo(scroll->widget(), QPoint(0, 0)).y() - 8));
        const int before = bar->value();
        const bool was = toggle->isChecked();
        const QPointer<ToggleSwitch> clicked(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return clicked && clicked->isChecked() != was; }));
        EXPECT_TRUE(clicked->isVisible()) << "the row under the pointer was rebuilt";
        EXPECT_EQ(bar->value(), before);
    }
}

TEST_F(ChatManagementPageTest, ABudgetOutOfRangeBlocksSaveWithItsMessageOnlyWhileTheOverrideIsOn) {
    seed();
    Json record = baseRecord();
    record["conversation_max_tokens"] = 99;
    openPage(record);
    EXPECT_TRUE(page->handleSubmit()) << "the override is off: the field is neither shown nor checked";

    handed.clear();
    record["override_global_settings"] = true;
    openPage(record);
    EXPECT_FALSE(page->handleSubmit());
    EXPECT_TRUE(handed.empty());
    QLabel* error = find<QLabel>("chatBudgetFieldError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Minimum value is 100"));
    shot(QStringLiteral("basic_budget_error_en"));
}

TEST_F(ChatManagementPageTest, ReinitialisingTakesExactlyTheWordResetAndSavesNothing) {
    seed();
    openPage(baseRecord());
    int warned = 0;
    for (const char* typed : {"Reset", " reset", "reset"}) {
        test::whenDialog<ConfirmWordDialog>([typed, &warned](ConfirmWordDialog* d) {
            d->field()->setText(QString::fromLatin1(typed));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
            if (d->isVisible()) {
                ++warned;
                d->reject();
            }
        });
        QTest::mouseClick(find<QPushButton>("chatReinitialize"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return resets > 0 || warned > 0; }));
        if (resets == 0) {
            EXPECT_EQ(finishes, 0);
            ASSERT_TRUE(page);
            warned = 0;
        }
    }
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(test::waitUntil([this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    })) << "the page closed";
    EXPECT_TRUE(handed.empty());
}

TEST_F(ChatManagementPageTest, ANewLanguageRenamesTheTabsAndReloadsTheRecordButAResizeDoesNot) {
    seed();
    openPage(baseRecord());
    find<QLineEdit>("chatTitleField")->clear();
    QTest::keyClicks(find<QLineEdit>("chatTitleField"), QStringLiteral("Unsaved"));
    window->resize(900, 700);
    ASSERT_TRUE(test::waitForDetachedWork());
    test::endEventLoopTurn();
    EXPECT_EQ(page->model().title, QStringLiteral("Unsaved"));

    useLanguage("zh");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &change);
    ASSERT_TRUE(test::waitUntil([this] { return page->tabBar()->tabText(0) == QStringLiteral("基本设置"); }));
    ASSERT_TRUE(test::waitUntil([this] { return page->model().title == QStringLiteral("Alice & Bob"); }));
    EXPECT_EQ(page->model().groups.value(0), QStringLiteral("全部"));
    EXPECT_EQ(find<QLineEdit>("chatTitleField")->text(), QStringLiteral("Alice & Bob"));
}

TEST_F(ChatManagementPageTest, InterfaceTextsFollowTheValues) {
    seed();
    Json record = baseRecord();
    record["chat_display_ratio"] = 99.9;
    openPage(record);
    page->showTab(ChatManagementPage::Interface);
    EXPECT_EQ(find<QLabel>("chatRatioSliderValue")->text(), QStringLiteral("99%"));
    EXPECT_EQ(find<QLabel>("chatRatioNote")->text(),
              QStringLiteral("With a background picture or video, the chat takes 99% of the screen"));
    page->model().setValue("chat_display_ratio", 100.0);
    EXPECT_EQ(find<QLabel>("chatRatioNote")->text(), QStringLiteral("The chat takes the whole screen"));
}

TEST_F(ChatManagementPageTest, ColoursAndTheStoredDefaultFollowTheInterfaceTab) {
    seed();
    openPage(baseRecord());
    page->showTab(ChatManagementPage::Interface);
    // Confirming the colour the bubble already has still marks it as the user's own choice.
    test::whenDialog<QDialog>([](QDialog* d) {
        if (auto* confirm = d->findChild<QPushButton*>(QStringLiteral("colorConfirmButton")))
            QTest::mouseClick(confirm, Qt::LeftButton);
    });
    QTest::mouseClick(find<QToolButton>("user_bubble_color"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return page->model().flag("use_custom_user_bubble_color"); }));
    EXPECT_EQ(page->model().integer("user_bubble_color"), 0xFF000000LL);

    QTest::mouseClick(find<QPushButton>("chatSaveDisplayDefault"), Qt::LeftButton);
    const std::optional<Json> stored = storage->preferences().getDefaultDisplaySettings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 49u);
    EXPECT_EQ((*stored)["use_custom_user_bubble_color"], true);
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("These display settings are now the default"));

    test::answerChoices({1});
    QTest::mouseClick(find<QPushButton>("chatResetDisplayDefault"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return !storage->preferences().getDefaultDisplaySettings().has_value(); }));
    EXPECT_FALSE(page->model().flag("use_custom_user_bubble_color"));
    EXPECT_TRUE(handed.empty()) << "neither action changes the chat";
}

TEST_F(ChatManagementPageTest, CloudSyncOfAChatWaitsForTheGlobalSwitch) {
    seed();
    Json record = baseRecord();
    record["sync_to_cloud_enabled"] = false;
    openPage(record);
    page->showTab(ChatManagementPage::Sync);
    ToggleSwitch* toggle = find<ToggleSwitch>("chatCloudSyncSwitch");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(ToastUtils::rememberedText(),
              QStringLiteral("Please enable cloud sync first in Settings -> Cloud Service"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(handed.empty());
    EXPECT_FALSE(find<QPushButton>("chatFullUpload")->isVisible());

    storage->preferences().setCloudChatSyncEnabled(true);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["sync_to_cloud_enabled"], true);
    EXPECT_TRUE(find<QPushButton>("chatFullUpload")->isVisible());
}

TEST_F(ChatManagementPageTest, AFailedRebuildIsReportedAndNotTakenForSuccess) {
    seed();
    AppStores& s = env->stores();
    QCoro::waitFor(env->chat().chatList->addChatRecord(baseRecord()));
    QCoro::waitFor(s.chats().appendChatMessage(kChatId, Json{{"role", "user"}, {"content", "hello"}}));
    openPage(baseRecord());
    page->showTab(ChatManagementPage::Memory);
    index->failure = QStringLiteral("disk full");
    QPushButton* rebuild = find<QPushButton>("chatRebuildIndex");
    ASSERT_TRUE(test::waitUntil([&] { return rebuild->isEnabled(); })) << "enabled once the index count arrived";
    EXPECT_EQ(find<QPushButton>("chatClearIndex")->text(), QStringLiteral("Clear index (42)"));
    QTest::mouseClick(rebuild, Qt::LeftButton);
    test::waitUntil([] { return ToastUtils::rememberedText().value_or(QString()).contains(u':'); });
    const QString text = ToastUtils::rememberedText().value_or(QString());
    EXPECT_EQ(text, QStringLiteral("Rebuilding the persistent memory index failed: disk full"));
}

TEST_F(ChatManagementPageTest, EveryTabInBothLanguagesAtPhoneAndDesktopWidth) {
    if (qEnvironmentVariableIsEmpty("VOREL_SCREENSHOT_DIR")) GTEST_SKIP() << "pictures only";
    seed();
    test::LoopbackHttpServer server;
    server.setHandler([](const test::LoopbackHttpServer::Request& r) {
        if (r.path() == QLatin1String("/api/messages/sync"))
            return test::LoopbackHttpServer::Response::json(R"({"syncedCount":5})");
        return test::LoopbackHttpServer::Response::json(R"({"success":true})");
    });
    env->preferences().setString(CloudSyncService::kBaseUrlKey, server.url());
    QByteArray key;
    for (int i = 0; i < 32; ++i) key.append(char(i));
    env->secureStore().values[CloudSyncService::kCloudKeyItem] = QStringLiteral("ck-1");
    env->secureStore().values[CloudSyncService::kE2eeParamsItem] = QStringLiteral(R"({"alg":"AES-256-GCM"})");
    env->secureStore().values[CloudSyncService::kE2eeKeyItem] = QString::fromLatin1(key.toBase64());
    QCoro::waitFor(env->chat().chatList->addChatRecord(baseRecord()));
    AppStores& s = env->stores();
    for (int i = 0; i < 5; ++i)
        QCoro::waitFor(s.chats().appendChatMessage(kChatId, Json{{"role", "user"}, {"content", "hi"}}));

    const char* names[] = {"basic", "interface", "topic", "memory", "prompt", "tools", "sync"};
    for (const char* language : {"en", "zh"}) {
        useLanguage(language);
        for (const QSize size : {QSize(400, 800), QSize(1280, 860)}) {
            window->resize(size);
            nav->resize(size);
            openPage(baseRecord());
            const QString suffix = QStringLiteral("_%1_%2").arg(QLatin1String(language)).arg(size.width());
            for (int t = 0; t < ChatManagementPage::TabCount; ++t) {
                page->showTab(ChatManagementPage::Tab(t));
                shot(QLatin1String(names[t]) + suffix);
            }
            if (size.width() == 400) {
                page->showTab(ChatManagementPage::Interface);
                page->tab(ChatManagementPage::Interface)->findChild<QScrollArea*>()->verticalScrollBar()->setValue(700);
                shot(QStringLiteral("interface_lower") + suffix);
                page->showTab(ChatManagementPage::Memory);
                const int running = test::detachedWorkRunning();
                QTest::mouseClick(find<QPushButton>("chatRebuildIndex"), Qt::LeftButton);
                ASSERT_TRUE(test::waitUntil([&] {
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (qobject_cast<QDialog*>(top) && top->isVisible()) return true;
                    return false;
                }));
                shot(QStringLiteral("rebuild_dialog") + suffix);
                ASSERT_TRUE(test::waitForDetachedWork(running));
                page->showTab(ChatManagementPage::Sync);
                QTest::mouseClick(find<QPushButton>("chatFullUpload"), Qt::LeftButton);
                ASSERT_TRUE(test::waitForDetachedWork(running));
                QTest::mouseClick(find<QPushButton>("chatSyncLog"), Qt::LeftButton);
                shot(QStringLiteral("sync_log") + suffix);
                nav->pop();
            }
            nav->pop();
            ASSERT_TRUE(test::waitForDetachedWork());
        }
    }
}

}  // namespace
