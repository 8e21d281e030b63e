// Keyword search in a chat and the hit shown among the messages around it.
#include "chat/ui/chat_search_page.h"
#include "chat/ui/chat_search_result_page.h"
#include "chat/ui/history/history_fixture.h"
#include "chat/ui/views/chat_bubble.h"
#include "storage/stores/preference_value_store.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <set>

using namespace vorel;
using namespace vorel::test;

namespace {

// Seeds a stored chat, drives the search page with key presses and clicks, and checks the hits,
// toasts and keyword history that come back. Messages go into the real chat store through chatOf,
// a keyword is typed and submitted, and a click on a card leads to a result page showing the hit
// at the end of a window of earlier messages. Searching, counting and loading run asynchronously,
// so the tests wait on the pages' state flags before reading results. The seeded chat must exist
// before a page is opened on it, and this id ties the two together.
const QString kSearchChat = QStringLiteral("s1");

// Local time without an offset, so i = 5 gives "2024-06-01T09:00:05.000". Distinct, rising stamps
// give the messages a definite order, which the newest-first checks depend on.
std::string stampAt(int i) {
    return QDateTime(QDate(2024, 6, 1), QTime(9, 0)).addSecs(i).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

class ChatSearchPageTest : public HistoryPagesTest {
protected:
    // Messages with the given texts, a second apart, oldest first.
    void chatOf(const std::vector<std::string>& texts) {
        store(record(kSearchChat));
        Json list = Json::array();
        // Braced initialisers are evaluated left to right, so the role reads i before stampAt(i++)
        // advances it. Text 0 is a user message stamped 09:00:00, text 1 an assistant message a
        // second later.
        int i = 0;
        for (const auto& t : texts)
            list.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", t}, {"timestamp", stampAt(i++)}});
        QCoro::waitFor(env->stores().chats().saveChatMessages(kSearchChat, list));
    }
    ChatSearchPage* openSearch(const QString& userName = QStringLiteral("Mia")) {
        return pushRoute<ChatSearchPage>(routes::kChatSearch, {{routes::args::kChatId, kSearchChat},
                                                               {routes::args::kRoleName, QStringLiteral("Rex")},
                                                               {routes::args::kUserName, userName}});
    }
    // Waits for the hit count as well as the first page, because the toast with the total is
    // checked right after. A blank keyword starts no search, so the wait then ends at once. A
    // timeout is not reported here but shows up in the caller's checks.
    void search(ChatSearchPage* page, const QString& keyword) {
        page->queryField()->setText(keyword);
        QTest::keyClick(page->queryField(), Qt::Key_Return);
        waitUntil([page] { return !page->isSearching() && !page->isCounting(); });
    }
    // Builds the page directly rather than by route so that a test can choose the page size. The
    // load is checked with EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    ChatSearchResultPage* openResult(const QString& targetId, int pageSize = 100) {
        ChatSearchResultPage::Args args;
        args.chatId = kSearchChat;
        args.targetId = targetId;
        args.roleName = QStringLiteral("Rex");
        args.userName = QStringLiteral("Mia");
        auto* page = new ChatSearchResultPage(env->stores().chats(), pageSize, false, args);
        navigator->push(page);
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        return page;
    }
};

TEST_F(ChatSearchPageTest, SearchesAsTypedAndRemembersTheKeyword) {
    chatOf({"xABCy here", "no match", "<Continue the Chat/>", "  abc  ", "ÄBC", "äbc", "50% off", "500 off"});
    ChatSearchPage* page = openSearch();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bodyText(), "尚无搜索历史");

    search(page, QStringLiteral("   "));
    EXPECT_EQ(toast(), "请输入搜索关键词");
    EXPECT_FALSE(page->hasSearched());

    search(page, QStringLiteral("abc"));
    // Letter case is ignored for ASCII, so "abc" finds "xABCy here" too, and the later message
    // comes first.
    EXPECT_EQ(contents(page->results()), (std::vector<std::string>{"  abc  ", "xABCy here"}));
    EXPECT_EQ(toast(), "找到 2 条匹配消息");
    // Case is not folded outside ASCII: "Ä" does not match "ä", so the message "äbc" stays out.
    search(page, QStringLiteral("ÄBC"));
    EXPECT_EQ(contents(page->results()), (std::vector<std::string>{"ÄBC"}));
    // The percent sign is matched literally. As a wildcard it would also bring in "500 off".
    search(page, QStringLiteral("50%"));
    EXPECT_EQ(contents(page->results()), (std::vector<std::string>{"50% off"}));
    search(page, QStringLiteral("Continue the"));
    EXPECT_TRUE(page->results().empty()) << "a continue request is never a hit";
    EXPECT_EQ(toast(), "未找到匹配的消息");
    EXPECT_EQ(page->bodyText(), "未找到匹配的消息");

    // The spaces make this a different keyword from "abc". Searching "abc" again then moves its
    // existing entry to the front instead of adding a second one, and the blank search at the
    // start left no entry at all.
    search(page, QStringLiteral(" abc "));
    search(page, QStringLiteral("abc"));
    EXPECT_EQ(page->keywordHistory(), (QStringList{"abc", " abc ", "Continue the", "50%", "ÄBC"}))
        << "untrimmed, one entry per keyword, newest first";
}

TEST_F(ChatSearchPageTest, HitsArriveAPageAtATime) {
    // 95 hits: the first 40 cards at once while the rest are counted, then 40 more each time the
    // list is scrolled to its end, newest first, without a card twice.
    std::vector<std::string> texts;
    // The indices 7, 27, 47, 67 and 87 become "other", which leaves 95 hits from "hit 0" to "hit
    // 99".
    for (int i = 0; i < 100; ++i) texts.push_back(i % 20 == 7 ? "other " + std::to_string(i) : "hit " + std::to_string(i));
    chatOf(texts);
    ChatSearchPage* page = openSearch();
    // The search helper is not used here, since it would also wait for the count, and the first 40
    // cards have to be seen as soon as the search itself ends.
    page->queryField()->setText(QStringLiteral("hit"));
    QTest::keyClick(page->queryField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([page] { return !page->isSearching(); }));
    EXPECT_EQ(page->results().size(), 40u);
    EXPECT_EQ(toStd(jsonText(page->results().front(), "content")), "hit 99");
    ASSERT_TRUE(waitUntil([page] { return !page->isCounting(); }));
    EXPECT_EQ(toast(), "找到 95 条匹配消息");

    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("chatSearchResults"));
    ASSERT_TRUE(scroll);
    // Each scroll to the end reads one more page (layout may already have asked for one).
    for (int scrolls = 0; scrolls < 3 && page->results().size() < 95u; ++scrolls) {
        const size_t before = page->results().size();
        // The bar must have room left to move. Setting it to the value it already has emits no
        // valueChanged, so nothing would tell the page that the end was reached.
        ASSERT_TRUE(waitUntil([scroll] { return scroll->verticalScrollBar()->maximum() > scroll->verticalScrollBar()->value(); }));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        ASSERT_TRUE(waitUntil([page, before] { return page->results().size() > before && !page->isLoadingMore(); }));
        // The bound is two pages, not one, because a page requested by layout can land in the same
        // round as the one requested by the scroll.
        EXPECT_LE(page->results().size(), before + 80u) << "a page at a time";
    }
    ASSERT_EQ(page->results().size(), 95u);
    EXPECT_EQ(toStd(jsonText(page->results().back(), "content")), "hit 0");
    std::set<std::string> ids;
    for (const Json& hit : page->results()) ids.insert(toStd(jsonText(hit, "id")));
    EXPECT_EQ(ids.size(), 95u);
    EXPECT_TRUE(page->resultCard(94));
    EXPECT_FALSE(page->resultCard(95));
    // Scrolled to the end again: everything is read, nothing more is asked for.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_FALSE(page->isLoadingMore());
}

TEST_F(ChatSearchPageTest, KeywordHistoryKeepsTwentyAndClears) {
    chatOf({"hello"});
    // Saves k0 to k20, one more than the history holds, so the oldest, k0, drops out and k1
    // becomes the last entry.
    for (int i = 0; i < 21; ++i) env->stores().preferences().saveSearchKeywordHistory(QStringLiteral("k%1").arg(i));
    ChatSearchPage* page = openSearch();
    ASSERT_TRUE(waitUntil([page] { return page->historyRow(0); }));
    EXPECT_EQ(page->keywordHistory().size(), 20);
    EXPECT_EQ(page->keywordHistory().first(), "k20");
    EXPECT_EQ(page->keywordHistory().last(), "k1");
    QTest::mouseClick(qobject_cast<QPushButton*>(page->historyRow(0)), Qt::LeftButton);
    // hasSearched is tested first because isSearching is also false before the click has started
    // anything.
    waitUntil([page] { return page->hasSearched() && !page->isSearching(); });
    EXPECT_EQ(page->queryField()->text(), "k20");

    QTest::mouseClick(page->clearHistoryButton(), Qt::LeftButton);
    EXPECT_TRUE(env->stores().preferences().getSearchKeywordHistory().isEmpty());
    EXPECT_EQ(toast(), "已清空搜索历史");
}

TEST_F(ChatSearchPageTest, CardsShowTheFirstHundredCharacters) {
    const QString hundred(100, QLatin1Char('a'));
    EXPECT_EQ(ChatSearchPage::preview(hundred), hundred);
    EXPECT_EQ(ChatSearchPage::preview(hundred + QLatin1Char('b')), hundred + QStringLiteral("..."));
    struct Case {
        const char* given;
        const char* shown;
    };
    // An empty name and the default name of the current language both become the label for
    // oneself; a chosen name such as Alice is kept.
    for (const Case& c : {Case{"", "我"}, Case{"用户", "我"}, Case{"Alice", "Alice"}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ChatSearchPage::userLabelFor(QString::fromUtf8(c.given)), QString::fromUtf8(c.shown));
    }
    // The default name follows the language: in English "User" is replaced, while "用户" now counts
    // as an ordinary name.
    useLanguage("en");
    EXPECT_EQ(ChatSearchPage::userLabelFor(QStringLiteral("User")), "ME");
    EXPECT_EQ(ChatSearchPage::userLabelFor(QStringLiteral("用户")), "用户");
}

TEST_F(ChatSearchPageTest, AHitOpensAmongThePageBeforeIt) {
    chatOf({"alpha", "needle one", "beta"});
    ChatSearchPage* page = openSearch(QString());
    search(page, QStringLiteral("needle"));
    ASSERT_EQ(page->results().size(), 1u);
    ASSERT_TRUE(waitForLaidOut(page));
    QWidget* card = page->resultCard(0);
    ASSERT_TRUE(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(6, 6));
    auto* result = qobject_cast<ChatSearchResultPage*>(navigator->currentPage());
    ASSERT_TRUE(result);
    ASSERT_TRUE(waitUntil([result] { return !result->isLoading(); }));
    // The window ends at the hit, so "beta" is not listed but makes hasMore true.
    EXPECT_EQ(contents(result->messages()), (std::vector<std::string>{"alpha", "needle one"}));
    EXPECT_TRUE(result->hasMore());
    EXPECT_EQ(result->messageStrip(1)->objectName(), "chatSearchResultTarget");
    EXPECT_EQ(result->messageStrip(0)->objectName(), "chatSearchResultStrip");
}

TEST_F(ChatSearchPageTest, WindowsAroundAHitAndLoadingMore) {
    std::vector<std::string> texts;
    for (int i = 0; i < 291; ++i) texts.push_back("n" + std::to_string(i));
    // A continue request inside the later window shows whether the page size counts stored
    // messages or shown ones.
    texts[200] = "<Continue the Chat/>";
    chatOf(texts);
    const std::vector<QString> ids = messageIds(kSearchChat);
    auto range = [](int from, int to, int skip = -1) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            if (i != skip) out.push_back("n" + std::to_string(i));
        return out;
    };

    ChatSearchResultPage* early = openResult(ids[30]);
    EXPECT_EQ(contents(early->messages()), range(0, 30));
    ChatSearchResultPage* deep = openResult(ids[250]);
    // The 100 stored messages ending at 250 are 151 to 250. Number 200 is taken out after the
    // window is cut, so 99 are shown and n150 does not move up to fill the gap.
    EXPECT_EQ(contents(deep->messages()), range(151, 250, 200)) << "the continue request is not shown";
    EXPECT_TRUE(deep->hasMore());
    // isVisibleTo asks about the button relative to its own page, so the answer does not depend on
    // whether that page is on screen.
    EXPECT_TRUE(deep->loadMoreButton()->isVisibleTo(deep));

    // 40 messages follow: all appended, and the button goes.
    QTest::mouseClick(deep->loadMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([deep] { return !deep->isLoadingMore(); }));
    EXPECT_EQ(deep->messages().size(), 99u + 40u);
    EXPECT_EQ(toStd(jsonText(deep->messages().back(), "content")), "n290");
    EXPECT_FALSE(deep->hasMore());
    EXPECT_FALSE(deep->loadMoreButton()->isVisibleTo(deep));

    ChatSearchResultPage* newest = openResult(ids.back());
    EXPECT_FALSE(newest->hasMore());
    EXPECT_FALSE(newest->loadMoreButton()->isVisibleTo(newest));

    // An id that matches no message still ends the load, with a toast and a body text in place of
    // messages.
    ChatSearchResultPage* missing = openResult(QStringLiteral("999999"));
    EXPECT_EQ(toast(), "未找到目标消息");
    EXPECT_EQ(missing->bodyText(), "无法找到消息");
    EXPECT_FALSE(missing->hasMore());
}
