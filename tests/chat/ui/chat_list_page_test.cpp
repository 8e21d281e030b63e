/*
 * Operates the chat list page as a user would, through cards, buttons, menus and dialogs, over the
 * test environment's row store. Tests put chats into the store, open the page, act on it, and then
 * check the shown rows, the toast and the stored data. Openers have to be set before the page is
 * built, and dialog answers queued before the call that asks, because that call does not finish
 * until it is answered. Changes travel back to the list asynchronously, so most checks on rows
 * poll for them. A derived fixture adds a loopback server that plays the cloud for the import
 * tests.
 */
#include "support/chat_tab_fixture.h"
#include "support/dialog_answers.h"
#include "support/hold_menu.h"
#include "support/hostile_pictures.h"

#include "chat/ui/chat_list_delegate.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/cloud_import_dialog.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "storage/db/db_error.h"
#include "storage/record_clock.h"
#include "storage/stores/preference_value_store.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

class ChatListPageTest : public test::ChatTabTest {
protected:
    // The page over the test's world, leading out through the openers the test sets.
    ChatListPage::Wiring wiring() {
        // The openers are copied as they are now, so one assigned after the page has been built
        // does not reach it.
        ChatListPage::Wiring w;
        w.services = env->chat();
        w.chatOpener = chatOpener;
        w.settingsOpener = settingsOpener;
        return w;
    }
    ChatListPage* openPage() {
        auto* page = new ChatListPage(wiring());
        nav->push(page, "/");
        // The first load is asynchronous; without this wait a test could read the rows before they
        // are in. It is an expectation, so the page is returned even when the wait fails.
        EXPECT_TRUE(test::waitUntil([page] { return page->isInitialized() && !page->isLoading(); }));
        return page;
    }
    ChatListPage::ChatOpener chatOpener;
    ChatListPage::SettingsOpener settingsOpener;

    static QStringList shownIds(ChatListPage* page) {
        QStringList out;
        auto* model = page->listView()->model();
        for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data(ChatListModel::IdRole).toString();
        return out;
    }
    static QString shownSubtitle(ChatListPage* page, const QString& id) {
        auto* model = page->listView()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data(ChatListModel::IdRole).toString() == id)
                return model->index(i, 0).data(ChatListModel::SubtitleRole).toString();
        // A marker of its own, because an empty subtitle is a valid result, as for a message that
        // holds nothing but thinking.
        return "<absent>";
    }
    static void clickRow(ChatListPage* page, int row, bool onStar = false) {
        QListView* view = page->listView();
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // The star is painted by the delegate and is no widget of its own, so it is hit by
        // position. The rectangles are in viewport coordinates, which is why the click goes to the
        // viewport and not to the view.
        const QPoint at = onStar ? ChatListDelegate::starRect(rect).center() : rect.center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
};

}  // namespace

TEST_F(ChatListPageTest, LastMessageLineIsCutAfterThirtyCharactersAndThinkingIsHidden) {
    // The two sides of the limit: exactly 30 characters stay whole, while 31 become the first 30
    // followed by three dots.
    const QString thirty(30, QLatin1Char('a'));
    addChat("exact", "Exact", "2024-05-01T10:00:05.000", false, thirty);
    addChat("long", "Long", "2024-05-01T10:00:04.000", false, thirty + "b");
    addChat("think", "Think", "2024-05-01T10:00:03.000", false, QStringLiteral("<think>only reasoning</think>"));
    addChat("none", "None", "2024-05-01T10:00:02.000");
    addChat("lines", "Lines", "2024-05-01T10:00:01.000", false, QStringLiteral("<think>x</think>\n first\nsecond "));
    auto* page = openPage();
    EXPECT_EQ(shownSubtitle(page, "exact"), thirty);
    EXPECT_EQ(shownSubtitle(page, "long"), thirty + "...");
    EXPECT_EQ(shownSubtitle(page, "think"), "") << "a thinking-only message shows an empty line, not \"No message\"";
    EXPECT_EQ(shownSubtitle(page, "none"), "No message");
    EXPECT_EQ(shownSubtitle(page, "lines"), "first second");
}

// A card's avatar comes from the chat's record, a picture inline or in a file: decoded off the UI
// thread with its bounds checked, the card showing the default avatar until it is in. One that
// declares 2 GB keeps the default avatar, and nothing like 2 GB is ever held.
TEST_F(ChatListPageTest, AvatarsAreDecodedOffTheUiThreadWithTheirBounds) {
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        // Scoped so that the buffer is closed and gone before the bytes it wrote are used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    const QString file = env->documentsPath() + QStringLiteral("/avatar_red.png");
    ASSERT_TRUE(red.save(file, "PNG"));
    const std::pair<const char*, QString> avatars[] = {
        {"inline", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())},
        {"file", QStringLiteral("file://") + file},
        {"bomb", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(test::pngDeclaringTwoGigabytes().toBase64())},
    };
    // Counts down, so "inline" gets second 9, "file" 8 and "bomb" 7. The newest comes first, which
    // makes the row numbers below match the order of the array.
    int second = 9;
    for (const auto& [id, avatar] : avatars) {
        addChat(id, id, QStringLiteral("2024-05-01T10:00:0%1.000").arg(second--));
        // Written straight into the stored record before the page opens, so the first load already
        // carries the avatar.
        rows->chats[id]["role"] = Json{{"name", "R"}, {"avatar", toStd(avatar)}};
    }
    // A peak never falls, so the later difference also catches memory that was held for a moment
    // and then freed.
    const long before = test::peakResidentMiB();
    ChatListPage* page = openPage();
    QListView* view = page->listView();
    // The colour at the middle of a card's avatar, as painted.
    const auto avatarColour = [view](int row) {
        const QRect card = view->visualRect(view->model()->index(row, 0));
        // Renders the viewport anew on each call, so polling this sees an avatar as soon as the
        // card is painted with it.
        return view->viewport()->grab().toImage().pixelColor(card.left() + 6 + 12 + 25, card.center().y());
    };
    // The colour checks address cards by row number, so they mean nothing unless this order holds.
    ASSERT_EQ(shownIds(page), (QStringList{"inline", "file", "bomb"}));
    EXPECT_TRUE(test::waitUntil([&] { return avatarColour(0) == QColor(Qt::red) && avatarColour(1) == QColor(Qt::red); }))
        << avatarColour(0).name().toStdString() << " " << avatarColour(1).name().toStdString();
    // Without this wait the next two checks could pass simply because the oversized picture had
    // not been processed yet.
    EXPECT_TRUE(test::waitForDetachedWork());
    EXPECT_NE(avatarColour(2), QColor(Qt::red));
    EXPECT_LT(test::peakResidentMiB() - before, 256) << "a decoder trusted a declared length";
}

TEST_F(ChatListPageTest, PinningMovesAChatToTheTopOfItsGroup) {
    addChat("old", "Old", "2024-05-01T08:00:00.000");
    addChat("mid", "Mid", "2024-05-01T09:00:00.000");
    addChat("pin", "Pinned", "2024-05-01T07:00:00.000", true);
    auto* page = openPage();
    EXPECT_EQ(shownIds(page), (QStringList{"pin", "mid", "old"}));
    // Row 2 is "old". Pinned, it joins "pin" in the upper group and leads it.
    clickRow(page, 2, /*onStar=*/true);
    ASSERT_TRUE(test::waitUntil([&] {
        return shownIds(page) == QStringList{"old", "pin", "mid"};
    })) << shownIds(page).join(",").toStdString();
    // "old" was stored with 08:00 and "mid" with 09:00, yet "old" must now come before "mid". That
    // holds because toggling the pin also gives the chat a new time.
    clickRow(page, 0, true);
    ASSERT_TRUE(test::waitUntil([&] {
        return shownIds(page) == QStringList{"pin", "old", "mid"};
    })) << "unpinned, it leads the unpinned group";
}

TEST_F(ChatListPageTest, TheListIsBuiltOnceAndThenFollowsChangesRowByRow) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    addChat("b", "Beta", "2024-05-01T09:00:00.000");
    // Built by hand instead of through openPage, so the counters are connected before the page is
    // pushed and the first build is counted.
    auto* page = new ChatListPage(wiring());
    QAbstractItemModel* model = page->listView()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int builds = 0, inserted = 0, removed = 0, moved = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++builds; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
    nav->push(page, "/");
    ASSERT_TRUE(test::waitUntil([page] { return page->isInitialized() && !page->isLoading(); }));
    // Nothing at start-up reads the list a second time, however the application is brought back.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    QCoro::waitFor(page->refreshChatList());
    ASSERT_TRUE(settled());
    EXPECT_EQ(shownIds(page), (QStringList{"a", "b"}));
    EXPECT_EQ(builds, 1);

    auto& meta = env->chatList();
    // One change of each kind: "c" is inserted, "b" moves to the top when pinned, and "a" is
    // removed, which accounts for the single insert, move and removal counted at the end.
    QCoro::waitFor(meta.addChatRecord(Json{{"id", "c"}, {"title", "Gamma"}}));
    QCoro::waitFor(page->togglePinChat("b"));
    EXPECT_TRUE(QCoro::waitFor(meta.deleteChatRecord("a")));
    ASSERT_TRUE(test::waitUntil([&] {
        return shownIds(page) == QStringList{"b", "c"};
    })) << shownIds(page).join(",").toStdString();
    // A reply stored elsewhere (a session, another page) reaches the open list through the store,
    // again as one row, without a refresh.
    QCoro::waitFor(env->stores().chats().appendChatMessage(
        "c", Json{{"role", "assistant"}, {"content", "new line"}, {"timestamp", toStd(RecordClock::nowIso())}}));
    ASSERT_TRUE(test::waitUntil([&] { return shownSubtitle(page, "c") == "new line"; }, 20000));
    EXPECT_EQ(builds, 1) << "never rebuilt";
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 1);
    // The new message for "c" adds no move: "b" is pinned above it and no other chat is left, so
    // its row stays where it is.
    EXPECT_EQ(moved, 1);
}

TEST_F(ChatListPageTest, ALanguageChangeRedoesTheTextsWithoutReloading) {
    addChat("none", "None", RecordClock::toIso(QDateTime::currentDateTime().addSecs(-10 * 60)));
    auto* page = openPage();
    // The same index is read before and after the language change, which is valid because the rows
    // are not rebuilt in between.
    const QModelIndex row = page->listView()->model()->index(0, 0);
    EXPECT_EQ(row.data(ChatListModel::SubtitleRole).toString(), "No message");
    EXPECT_EQ(row.data(ChatListModel::TimeRole).toString(), "10 minutes ago");
    // The locale is chosen first and its texts are loaded second; the page learns of it through
    // the event below.
    QCoro::waitFor(LocaleService::instance().setLocale("zh"));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers the event before it returns, so the new texts can be checked without
    // waiting.
    QCoreApplication::sendEvent(page, &change);
    EXPECT_EQ(row.data(ChatListModel::SubtitleRole).toString(), "无消息");
    EXPECT_EQ(row.data(ChatListModel::TimeRole).toString(), "10 分 前");
    EXPECT_EQ(page->findChild<QLabel*>("chatListTitle")->text(), "对话列表");
    // Both services are shared by the whole process, so they are put back for the tests that
    // follow.
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
}

TEST_F(ChatListPageTest, ClickingACardOpensTheChatWithItsLatestRecord) {
    addChat("a", "Alpha", "2024-05-01T08:00:00.000");
    // Starts as a null value, which is how the wait below tells that the opener has not been
    // called yet.
    Json opened;
    chatOpener = [&](const Json& record) { opened = record; };
    auto* page = openPage();
    clickRow(page, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.is_null(); }));
    EXPECT_EQ(jsonText(opened, "id"), "a");
}

TEST_F(ChatListPageTest, SearchFiltersByTitleAndShowsTheNoMatchView) {
    addChat("1", "Dinner PLANS", "2024-05-01T10:00:00.000");
    addChat("2", "Lunch", "2024-05-01T09:00:00.000");
    auto* page = openPage();
    QTest::mouseClick(page->findChild<QToolButton*>("chatListSearch"), Qt::LeftButton);
    auto* field = page->findChild<QLineEdit*>("chatListSearchField");
    ASSERT_TRUE(field->isVisible());
    // Typed key by key, so the filter runs on every partial word. The rows are checked without a
    // wait because filtering happens as the text changes.
    QTest::keyClicks(field, "plan");
    EXPECT_EQ(shownIds(page), QStringList{"1"});
    field->clear();
    QTest::keyClicks(field, "zzz");
    // The chats still exist, so the empty view has to say that nothing matches instead of that
    // there are no chats.
    EXPECT_EQ(shownIds(page), QStringList{});
    EXPECT_EQ(page->findChild<QLabel*>("chatListEmptyText")->text(), "No matching chat");
    // Closing the search also drops its query, so both chats return.
    QTest::mouseClick(page->findChild<QToolButton*>("chatListSearchClose"), Qt::LeftButton);
    EXPECT_EQ(shownIds(page), (QStringList{"1", "2"}));
}

// Deleting goes through a dialog that wants a typed word. The test covers wrong words, a store
// that refuses, and the successful case, checking each time whether the card is still there.
TEST_F(ChatListPageTest, DeleteNeedsTheExactWordAndAFailedDeleteKeepsTheCard) {
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    auto* page = openPage();
    struct Case {
        const char* typed;
        bool failStore;
        bool deleted;
    };
    // The word is compared as typed, without trimming or changing case. The order matters: the
    // successful deletion comes last because every earlier case needs the chat to exist.
    const Case cases[] = {{"Delete", false, false},
                          {" delete", false, false},
                          {"delete ", false, false},
                          {"delete", true, false},
                          {"delete", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.failStore ? " (store fails)" : ""));
        // Removes the toasts of earlier cases, so the failure text read below belongs to this one.
        ToastUtils::clearSnackBars();
        rows->failOn = c.failStore ? "deleteChatRecord" : "";
        bool stayedOpen = false;
        // Registered before handleDeleteChat, which waits on the dialog. The case is copied into
        // the callback, while stayedOpen is shared by reference and read after the call.
        whenDialog<ConfirmWordDialog>([&, c](ConfirmWordDialog* d) {
            d->field()->setText(c.typed);
            auto* confirm = d->findChild<QPushButton*>("confirmWordConfirm");
            QTest::mouseClick(confirm, Qt::LeftButton);
            // A wrong word leaves the dialog open with an error, so it has to be cancelled here;
            // otherwise the awaited call would not return.
            if (d->isVisible()) {
                stayedOpen = true;
                EXPECT_EQ(d->errorText(), "The input confirmation word is incorrect");
                QTest::mouseClick(d->findChild<QPushButton*>("confirmWordCancel"), Qt::LeftButton);
            }
        });
        const bool result = QCoro::waitFor(page->handleDeleteChat("a"));
        EXPECT_EQ(result, c.deleted);
        const bool wrongWord = QString(c.typed) != "delete";
        EXPECT_EQ(stayedOpen, wrongWord) << "a wrong word keeps the dialog open";
        if (c.failStore) EXPECT_EQ(toast().value_or(""), "Failed to delete the chat");
        ASSERT_TRUE(settled());
        EXPECT_EQ(shownIds(page).contains("a"), !c.deleted);
    }
    EXPECT_FALSE(rows->chats.count("a"));
}

TEST_F(ChatListPageTest, CopiesTheTenNewestMessagesOldestFirstInTheFixedFormat) {
    // The Chinese form; the English one has the same lines in English.
    QCoro::waitFor(LocaleService::instance().setLocale("zh"));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    addChat("c", "晚餐", "2024-05-01T10:00:00.000");
    // Messages 0 to 24 and the system one make 26, so the last ten are m16 to m24 plus the system
    // message. Even numbers come from the user, and the last of them shows that thinking is left
    // out while line breaks stay.
    for (int i = 0; i < 25; ++i)
        addMessage("c", i % 2 ? "assistant" : "user",
                   i == 24 ? "<think>hmm</think>答案\n第二行" : QStringLiteral("m%1").arg(i),
                   QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')));
    addMessage("c", "system", "no time", "not a time");  // a time that does not parse: label only
    auto* page = openPage();
    // Queued in advance, because after copying the page asks whether to delete the last message; 0
    // keeps it and 1 deletes it.
    answerChoice(0);  // keep the last message
    QCoro::waitFor(page->copyLastMessagesToClipboard("c", "晚餐"));
    const QString text = QGuiApplication::clipboard()->text();
    QStringList lines = text.split('\n');
    ASSERT_GT(lines.size(), 4);
    // The text ends with a line break, so splitting leaves an empty last element and the footer
    // sits one before it. It holds the moment of copying, so it is matched by pattern and taken
    // out before the exact comparison.
    const QString footer = lines[lines.size() - 2];
    EXPECT_TRUE(
        QRegularExpression("^--- 复制于 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ---$").match(footer).hasMatch())
        << footer.toStdString();
    lines.removeAt(lines.size() - 2);
    const QString expected = QStringLiteral(
        "=== 晚餐 ===\n"
        "最后10条聊天记录：\n"
        "\n"
        "[2024-05-01 10:16] 用户：\nm16\n\n"
        "[2024-05-01 10:17] AI助手：\nm17\n\n"
        "[2024-05-01 10:18] 用户：\nm18\n\n"
        "[2024-05-01 10:19] AI助手：\nm19\n\n"
        "[2024-05-01 10:20] 用户：\nm20\n\n"
        "[2024-05-01 10:21] AI助手：\nm21\n\n"
        "[2024-05-01 10:22] 用户：\nm22\n\n"
        "[2024-05-01 10:23] AI助手：\nm23\n\n"
        "[2024-05-01 10:24] 用户：\n答案\n第二行\n\n"
        "系统：\nno time\n\n");
    EXPECT_EQ(lines.join('\n'), expected);
    EXPECT_EQ(toast().value_or(""), "已复制最后10条聊天记录到剪贴板");

    // The page stays open and gets no language event, so English output shows that the texts are
    // looked up at the time of copying.
    QCoro::waitFor(LocaleService::instance().setLocale("en"));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    // Queued again for the second copy, which asks the same question.
    answerChoice(0);
    QCoro::waitFor(page->copyLastMessagesToClipboard("c", "Dinner"));
    const QString english = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(english.startsWith(QStringLiteral("=== Dinner ===\nThe last 10 messages:\n\n[2024-05-01 10:16] User:\nm16\n\n"
                                                  "[2024-05-01 10:17] AI assistant:\nm17\n\n")))
        << english.toStdString();
    EXPECT_TRUE(english.contains(QStringLiteral("\nSystem:\nno time\n\n--- Copied on "))) << english.toStdString();
    EXPECT_EQ(toast().value_or(""), "Copied the last 10 messages to the clipboard");
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
}

TEST_F(ChatListPageTest, DeletingTheLastMessageAfterCopying) {
    addChat("c", "Chat", "2024-05-01T10:00:00.000");
    addMessage("c", "user", "first", "2024-05-01T10:00:00.000");
    // The id is kept to prove that the newest message went, and not the older one.
    const qint64 last = addMessage("c", "assistant", "second", "2024-05-01T10:01:00.000");
    auto* page = openPage();
    answerChoice(1);
    QCoro::waitFor(page->copyLastMessagesToClipboard("c", "Chat"));
    // Copying shows a toast too, so the test waits for the deletion's own text.
    ASSERT_TRUE(test::waitUntil([&] { return toast().value_or("") == "The last message was deleted"; }));
    const Json live = rows->liveMessages("c");
    // An assertion, because the next line reads the first element.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(jsonText(live[0], "id"), QString::number(last));

    ToastUtils::clearSnackBars();
    addChat("empty", "Empty", "2024-05-01T10:00:00.000");
    // No answer is queued this time: with nothing to copy, the page reports that and has no last
    // message to ask about.
    QCoro::waitFor(page->copyLastMessagesToClipboard("empty", "Empty"));
    EXPECT_EQ(toast().value_or(""), "This chat has no messages yet");
}

TEST_F(ChatListPageTest, ResetFromTheSettingsClearsTheChatAndRestoresTheGreeting) {
    Json chat = {{"id", "c"},
                 {"title", "Chat"},
                 {"updated_at", "2024-05-01T10:00:00.000"},
                 {"role_play_enabled", true},
                 {"role", {{"name", "Ann"}, {"first_message", "Hi {{user}}, I am {{char}}."}}},
                 {"mask", {{"name", "Bo"}}}};
    // Stored directly because the greeting needs a role and a mask in the record.
    rows->chats["c"] = chat;
    addMessage("c", "user", "old", "2024-05-01T10:00:00.000");
    std::function<void()> reset;
    // Instead of opening a settings page, this keeps the reset callback that the list page hands
    // over, so the test can call it itself.
    settingsOpener = [&](const Json&, std::function<void()> r, std::function<void(Json)>) { reset = r; };
    auto* page = openPage();
    QCoro::waitFor(page->openChatSettings("c"));
    // Calling an empty std::function would throw, so the test stops here if no callback was handed
    // over.
    ASSERT_TRUE(reset);
    reset();
    // The callback returns before its work is done, hence the polling. The old message must be
    // gone and the greeting filled in: {{user}} becomes the mask's name "Bo" and {{char}} the
    // role's name "Ann".
    ASSERT_TRUE(test::waitUntil([&] {
        const Json live = rows->liveMessages("c");
        return live.size() == 1 && jsonText(live[0], "content") == "Hi Bo, I am Ann.";
    }));
    EXPECT_EQ(jsonText(rows->liveMessages("c")[0], "role"), "assistant");
}

// ---- Cloud import against a loopback cloud ----

namespace {

class CloudImportTest : public ChatListPageTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the lines after it use the environment.
        ChatListPageTest::SetUp();
        configureCloud(server.url());
        env->preferences().setBool("cloud_chat_sync_enabled", true);
    }
    // The cloud list: each entry {id, title, record or null}.
    void serveChats(const Json& entries) {
        // Seals with a service over the environment's own preference store, so that the page can
        // open what the server sends.
        CloudSyncService sealer(&env->stores().preferences());
        QCoro::waitFor(sealer.init());
        Json chats = Json::array();
        for (const Json& e : entries) {
            Json item = {{"id", e["id"]}, {"title", e["title"]}};
            // An entry with a null record keeps its id and title but gets no cipher fields, which
            // is the case the import has to skip.
            if (e["record"].is_object()) {
                const Json sealed = sealer.encryptData(dumpCompact(e["record"]));
                item["dataCipher"] = sealed["cipher"];
                item["nonce"] = sealed["nonce"];
                item["alg"] = sealed["alg"];
            }
            chats.push_back(item);
        }
        const std::string body = toStd(dumpCompact(Json{{"chats", chats}}));
        // The body is captured by value because requests arrive after this function has returned.
        // Every request gets the same list, whatever it asks for.
        server.setHandler(
            [body](const Server::Request&) { return Server::Response::json(QByteArray::fromStdString(body)); });
    }
    // Opens the import dialog, ticks `ids` and presses Import.
    void importThroughDialog(ChatListPage* page, QStringList ids) {
        whenDialog<CloudImportDialog>([ids](CloudImportDialog* d) {
            // Nothing is ticked yet, so there is nothing to import and the button must be
            // disabled.
            EXPECT_FALSE(d->importButton()->isEnabled());
            for (QCheckBox* box : d->checkBoxes())
                if (ids.contains(box->property("entryId").toString())) box->setChecked(true);
            QTest::mouseClick(d->importButton(), Qt::LeftButton);
        });
        QCoro::waitFor(page->openCloudImportDialog());
    }
    Server server;
};

}  // namespace

// Just one of the two ticked chats exists locally, yet declining its overwrite has to cancel the
// whole import, so "new" must not appear either.
TEST_F(CloudImportTest, DecliningTheOverwriteImportsNothingAtAll) {
    addChat("local", "Mine", "2024-05-01T10:00:00.000");
    serveChats(Json::array(
        {Json{{"id", "local"}, {"title", "Cloud copy"}, {"record", {{"id", "local"}, {"title", "Cloud copy"}}}},
         Json{{"id", "new"}, {"title", "New one"}, {"record", {{"id", "new"}, {"title", "New one"}}}}}));
    auto* page = openPage();
    EXPECT_TRUE(page->findChild<QToolButton*>("chatListCloudImport")->isVisibleTo(page));
    // Answers the overwrite question, which comes up once Import has been pressed in the first
    // dialog.
    answerChoice(0);  // do not overwrite
    importThroughDialog(page, {"local", "new"});
    EXPECT_EQ(jsonText(rows->chats["local"], "title"), "Mine");
    EXPECT_FALSE(rows->chats.count("new"));
}

TEST_F(CloudImportTest, StoresUnderTheCloudIdAndReportsSkippedEntries) {
    addChat("victim", "Unrelated local chat", "2024-05-01T10:00:00.000");
    // A sealed record naming another local chat's id must not land on that chat.
    serveChats(Json::array(
        {Json{{"id", "cloud-1"},
              {"title", "From cloud"},
              {"record", {{"id", "victim"}, {"title", "From cloud"}, {"messages", Json::array({{{"content", "x"}}})}}}},
         Json{{"id", "bare"}, {"title", "No record"}, {"record", nullptr}}}));
    auto* page = openPage();
    // No overwrite answer is queued: neither entry's cloud id exists locally, so the question is
    // not expected.
    importThroughDialog(page, {"cloud-1", "bare"});
    ASSERT_TRUE(rows->chats.count("cloud-1"));
    EXPECT_EQ(jsonText(rows->chats["cloud-1"], "title"), "From cloud");
    EXPECT_EQ(jsonText(rows->chats["victim"], "title"), "Unrelated local chat");
    EXPECT_TRUE(rows->liveMessages("cloud-1").empty()) << "only the chat record comes from the cloud";
    EXPECT_FALSE(rows->chats.count("bare"));
    EXPECT_EQ(toast().value_or(""), "Imported 1 chats, skipped 1 (no chat record in the cloud)");
    // The list follows the cache's announcement, which leaves at the end of the turn.
    EXPECT_TRUE(test::waitUntil([&] { return shownIds(page).contains("cloud-1"); }));
}

TEST_F(CloudImportTest, AnUnconfiguredCloudStopsBeforeAnyRequest) {
    // Set-up has configured the cloud completely; taking away this one item is enough to make it
    // count as not configured.
    env->secureStore().values.remove(CloudSyncService::kE2eeKeyItem);
    auto* page = openPage();
    QCoro::waitFor(page->openCloudImportDialog());
    EXPECT_EQ(toast().value_or(""), "Connection failed: Cloud sync not configured");
    // The check has to come before the network, so the server must not have seen a single request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatListPageTest, RecoversOldChatFilesFromTheEmptyView) {
    auto* page = openPage();
    // isVisibleTo asks whether the button would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_FALSE(page->findChild<QPushButton*>("chatListRecover")->isVisibleTo(page));
    test::writeFile(
        env->documentsPath() + "/chats/old.json",
        R"({"id":"old","title":"Old chat","messages":[{"role":"user","content":"hi","timestamp":"2024-01-01T00:00:00.000"}]})");
    // A file that cannot be parsed must not stop the others: of the two files, one is reported as
    // recovered.
    test::writeFile(env->documentsPath() + "/chats/broken.json", "not json");
    // The files were written after the page had loaded, so a refresh is needed before it notices
    // them and offers the button.
    QCoro::waitFor(page->refreshChatList());
    ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QPushButton*>("chatListRecover")->isVisibleTo(page); }));
    QCoro::waitFor(page->recoverOldChats());
    EXPECT_EQ(toast().value_or(""), "Successfully recovered 1 chat records");
    ASSERT_TRUE(test::waitUntil([&] { return shownIds(page) == QStringList{"old"}; }));
    EXPECT_EQ(rows->liveMessages("old").size(), 1u);
}

// Holding the search button offers the recovery of old chat files; the desktop reaches it through
// the button's context menu, which its tooltip names.
TEST_F(ChatListPageTest, TheSearchButtonsMenuRecoversOldChatFiles) {
    auto* page = openPage();
    test::writeFile(
        env->documentsPath() + "/chats/old.json",
        R"({"id":"old","title":"Old chat","messages":[{"role":"user","content":"hi","timestamp":"2024-01-01T00:00:00.000"}]})");
    auto* search = page->findChild<QToolButton*>("chatListSearch");
    EXPECT_EQ(test::restingToolTip(search), QStringLiteral("Search\nHold or right-click: Recover old chats"));
    // Queued before the menu entry is chosen, because choosing it brings up a question that must
    // be answered for the recovery to go on.
    test::answerChoices({1});
    EXPECT_EQ(test::chooseHoldMenuEntry(search), QStringLiteral("Recover old chats"));
    ASSERT_TRUE(test::waitUntil([&] { return shownIds(page) == QStringList{"old"}; }));
    EXPECT_EQ(toast().value_or(""), "Successfully recovered 1 chat records");
    // The menu belongs to the button that normally opens the search, so using it must not count as
    // a click as well.
    EXPECT_FALSE(page->findChild<QLineEdit*>("chatListSearchField")->isVisible()) << "the search stayed closed";
}

namespace {

// Rows over a database file that cannot be opened (damaged, or written by a newer version).
class UnopenableRows : public test::SyncingRowStore {
public:
    // Starts out true, so the page's first load fails; the test clears it to stand for a repaired
    // file.
    bool broken = true;
    QCoro::Task<Json> getChatConfigs() override {
        // Thrown inside a coroutine, the error is kept in the task and reaches whoever awaits it,
        // as it would from a real read.
        if (broken)
            throw DbOpenError(QStringLiteral("Cannot open the database /profile/vorel_chat.db: file is not a database. "
                                             "The file was left unchanged"),
                              26);
        co_return co_await SyncingRowStore::getChatConfigs();
    }
};

}  // namespace

// A profile whose database cannot be opened must not look like a new, empty one.
TEST_F(ChatListPageTest, ADatabaseThatCannotBeOpenedShowsTheErrorNotAnEmptyList) {
    auto unopenable = std::make_shared<UnopenableRows>();
    // The fixture's own pointer is replaced too, so that addChat later writes into the same store
    // the page reads. Both changes come before the page is built.
    rows = unopenable;
    env->useChatRows(unopenable);
    auto* page = new ChatListPage(wiring());
    nav->push(page, "/");
    auto* error = page->findChild<QWidget*>(QStringLiteral("chatListErrorView"));
    // Waits for the error view rather than using openPage, whose wait is for a finished load.
    ASSERT_TRUE(test::waitUntil([&] { return error->isVisible(); }));
    const QString text = page->findChild<QLabel*>(QStringLiteral("chatListErrorText"))->text();
    EXPECT_TRUE(text.contains("/profile/vorel_chat.db")) << text.toStdString();
    EXPECT_TRUE(text.contains("left unchanged")) << text.toStdString();

    // Once the file is put right, Retry shows the list.
    unopenable->broken = false;
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("chatListRetry")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shownIds(page) == QStringList{"a"}; }));
    // The error has to give way to the list, not stay on show beside it.
    EXPECT_FALSE(error->isVisible());
}
