// The picture selector against a loopback photo search server: its tabs, the typed address, the
// paged search, the page-jump answers and overlapping searches.
#include "moments/ui/image_selector_dialog.h"
#include "moments/image_search_client.h"
#include "moments/ui/moments_ui_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Drives the picture selector end to end: the base fixture's photo server answers searches from
// the handler set in SetUp(), and the picture links inside those answers point at a second
// loopback server. open() shows the dialog and keeps its unfinished task in `choosing`; a test
// then works the widgets and finally awaits that task to learn what was chosen. Each open()
// replaces the task, so the earlier one has to be finished first. The word searched for picks the
// server's behaviour: "broken", "nothing" and "slow" are special, and other words get three hits.
class ImageSelectorDialogTest : public MomentsUiTest {
protected:
    void SetUp() override {
        MomentsUiTest::SetUp();
        photos.setHandler([this](const LoopbackHttpServer::Request& request) {
            const QUrlQuery query(request.query());
            const QString word = query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
            const int page = query.queryItemValue(QStringLiteral("page")).toInt();
            if (word == QLatin1String("broken")) return LoopbackHttpServer::Response::json("{}", 500);
            if (word == QLatin1String("nothing"))
                return LoopbackHttpServer::Response::json(R"({"total":0,"total_pages":0,"results":[]})");
            LoopbackHttpServer::Response r = pageOf(word, page);
            if (word == QLatin1String("slow")) {
                // The answer arrives in two halves, the second well after the first.
                const QByteArray body = r.body;
                r.body.clear();
                // Both halves meet at size / 2, so joined they give the full body even for an odd
                // length: 5 bytes split into 2 and 3. The body itself is emptied first, which
                // leaves the pieces as the only content.
                r.pieces = {body.left(body.size() / 2), body.mid(body.size() / 2)};
                r.pauseMs = 250;
            }
            return r;
        });
    }

    // Three hits of `word` on page `page` of 5.
    LoopbackHttpServer::Response pageOf(const QString& word, int page) const {
        Json results = Json::array();
        for (int i = 0; i < 3; ++i) {
            // Word, page and index all go into the link, so a test can tell from a result which
            // search and which page produced it: hit 0 of "cats" on page 4 is /cats-4-0.png.
            const std::string url = toStd(pictures.url(QStringLiteral("/%1-%2-%3.png").arg(word).arg(page).arg(i)));
            // The first hit has neither a description nor an alternative one, so every page also
            // covers a picture without text. Only the regular link ends in "?regular", which lets
            // a test tell it apart from the thumb and small links.
            results.push_back({{"id", i},
                               {"description", i == 0 ? Json(nullptr) : Json("a picture")},
                               {"alt_description", nullptr},
                               {"urls", {{"thumb", url}, {"small", url}, {"regular", url + "?regular"}}},
                               {"user", {{"name", "Ann"}}}});
        }
        // 15 hits over 5 pages matches the three hits sent per page; the handler pays no heed to
        // the per_page value in the request.
        const Json body = {{"total", 15}, {"total_pages", 5}, {"results", results}};
        return LoopbackHttpServer::Response::json(dumpCompact(body).toUtf8());
    }

    // The defaults give a dialog that can search: the switch is on and a key is set. `search`
    // lands in enableImageGeneration, and `aspect` decides the number of result columns.
    ImageSelectorDialog* open(bool search = true, double aspect = 1.0, QString key = QStringLiteral("key-1")) {
        ImageSelectorDialog::Inputs inputs;
        inputs.title = QStringLiteral("Pick");
        inputs.currentImageUrl = QStringLiteral("https://example.com/old.jpg");
        inputs.enableImageGeneration = search;
        inputs.unsplashAccessKey = key;
        inputs.aspectRatio = aspect;
        inputs.confirmText = QStringLiteral("Use it");
        inputs.pictures.trustedOrigins << QUrl(pictures.url());
        // The task has to outlive this call, since it completes only when the dialog closes.
        // Awaiting it here would block before the test could touch the dialog.
        choosing = std::make_unique<QCoro::Task<std::optional<QString>>>(
            ImageSelectorDialog::show(nav, services->imageSearch(), inputs));
        waitUntil([&] { return top<ImageSelectorDialog>() != nullptr; });
        return top<ImageSelectorDialog>();
    }

    // Searches the way a person does, by typing and pressing Return. The wait only looks for
    // isSearching() to be false, so it counts on the key press having started the search before it
    // returns.
    void search(ImageSelectorDialog* dialog, const QString& word) {
        dialog->searchField()->setText(word);
        QTest::keyClick(dialog->searchField(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !dialog->isSearching(); }));
    }

    std::unique_ptr<QCoro::Task<std::optional<QString>>> choosing;
};

}  // namespace

TEST_F(ImageSelectorDialogTest, OffersSearchOnlyWithTheSwitchAndAKey) {
    struct Case {
        const char* name;
        bool search;
        const char* key;
        bool tabs;
    };
    // Search takes both the switch and a non-empty key. With either one lacking there is no tab
    // bar at all, and the address entry is the single tab left.
    for (const Case& c : {Case{"switch and key", true, "k", true}, Case{"no key", true, "", false},
                          Case{"switch off", false, "k", false}}) {
        SCOPED_TRACE(c.name);
        ImageSelectorDialog* dialog = open(c.search, 1.0, QString::fromLatin1(c.key));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->tabBar() != nullptr, c.tabs);
        EXPECT_EQ(dialog->tabLength(), c.tabs ? 2 : 1);
        // Popping the page is what finishes the task, so it comes before the await; the next round
        // can then put a new task in `choosing`.
        nav->pop();
        EXPECT_EQ(QCoro::waitFor(std::move(*choosing)), std::nullopt) << "the back arrow chooses nothing";
    }
    // These two are built directly, without navigation, because only the column count matters: an
    // aspect ratio of 1.4 gives 2 columns and a square 1.0 gives 3.
    ImageSelectorDialog header(services->imageSearch(), {QStringLiteral("t"), {}, true, QStringLiteral("k"), 1.4});
    ImageSelectorDialog post(services->imageSearch(), {QStringLiteral("t"), {}, true, QStringLiteral("k"), 1.0});
    EXPECT_EQ(header.columnCount(), 2);
    EXPECT_EQ(post.columnCount(), 3);
}

TEST_F(ImageSelectorDialogTest, ATypedAddressIsHandedBackTrimmed) {
    ImageSelectorDialog* dialog = open(false);
    EXPECT_EQ(dialog->urlField()->text(), "https://example.com/old.jpg");
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    // Blank text counts as no address, so the button goes off for three spaces just as it would
    // for nothing to hand back.
    dialog->urlField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    const QString typed = QStringLiteral("  ") + pictures.url(QStringLiteral("/typed.png")) + QStringLiteral(" ");
    dialog->urlField()->setText(typed);
    EXPECT_EQ(dialog->preview()->imagePath(), typed) << "the preview loads the text as typed";
    // Trimming happens on the way out: the preview above still holds the surrounding spaces, while
    // the chosen value has none.
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(std::move(*choosing)), pictures.url(QStringLiteral("/typed.png")));
}

TEST_F(ImageSelectorDialogTest, SearchesPageByPageAndChoosesARegularPicture) {
    ImageSelectorDialog* dialog = open();
    search(dialog, QStringLiteral("cats"));
    EXPECT_EQ(QString::fromUtf8(photos.lastRequest().target),
              "/search/photos?page=1&per_page=20&lang=zh-Hans&query=cats");
    EXPECT_EQ(photos.lastRequest().header("authorization"), "Client-ID key-1");
    EXPECT_EQ(dialog->results().size(), 3);
    EXPECT_EQ(dialog->totalPages(), 5);
    auto* found = dialog->resultsArea()->findChild<QLabel*>(QStringLiteral("imageSearchFound"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(), "Found 15 images");

    // Next after retyping still pages the first word.
    dialog->searchField()->setText(QStringLiteral("dogs"));
    // The button is looked up only after the retyping, and the request it sends must still say
    // query=cats: paging follows the last search made, not the text in the field.
    auto* next = dialog->resultsArea()->findChild<QPushButton*>(QStringLiteral("imagePageNext"));
    ASSERT_TRUE(next);
    QTest::mouseClick(next, Qt::LeftButton);
    // The page number is part of the condition because "not searching" alone also holds before the
    // click has had any effect.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isSearching() && dialog->currentPage() == 2; }));
    EXPECT_EQ(QString::fromUtf8(photos.lastRequest().target),
              "/search/photos?page=2&per_page=20&lang=zh-Hans&query=cats");

    // The page-jump answers that send nothing.
    struct Case {
        const char* typed;
        const char* toast;
    };
    // The request count taken here is compared after all the refused jumps, which proves that none
    // of them reached the server.
    const int before = int(photos.requests().size());
    // 0 and 6 lie just outside the range 1-5, "abc" is no number, and 2 is the page the Next
    // button has just led to.
    for (const Case& c : {Case{"0", "warning:Page: 1-5"}, Case{"6", "warning:Page: 1-5"},
                          Case{"abc", "warning:Enter a valid page number"}, Case{"2", "info:Current page: 2"}}) {
        SCOPED_TRACE(c.typed);
        dialog->jumpToPage(QString::fromLatin1(c.typed));
        EXPECT_EQ(toasts.last(), QString::fromUtf8(c.toast));
    }
    // Emptied so that a toast from the cases above cannot be mistaken for one raised by the blank
    // entry.
    toasts.shown.clear();
    dialog->jumpToPage(QStringLiteral("  "));
    EXPECT_TRUE(toasts.shown.isEmpty()) << "an empty field does nothing";
    EXPECT_EQ(photos.requests().size(), before);
    // Spaces around a valid number are dropped, so this jump does go to the server and lands on
    // page 4.
    dialog->jumpToPage(QStringLiteral(" 4 "));
    ASSERT_TRUE(waitUntil([&] { return !dialog->isSearching() && dialog->currentPage() == 4; }));

    // A tile chooses the regular picture.
    auto* tile = dialog->resultsArea()->findChild<QWidget*>(QStringLiteral("imageResultTile"));
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(std::move(*choosing)), pictures.url(QStringLiteral("/cats-4-0.png")) + "?regular");
}

TEST_F(ImageSelectorDialogTest, ShowsOnlyTheNewestSearchAndSaysWhatWentWrong) {
    ImageSelectorDialog* dialog = open();
    // Both searches are under way before either is awaited. The slow body pauses 250 ms between
    // its halves, so it ends after the quick one; awaiting it last makes sure the late answer has
    // come in before the results are checked.
    auto slow = dialog->searchImages(QStringLiteral("slow"), 1);
    auto quick = dialog->searchImages(QStringLiteral("quick"), 1);
    QCoro::waitFor(std::move(quick));
    QCoro::waitFor(std::move(slow));
    EXPECT_EQ(dialog->lastQuery(), "quick");
    ASSERT_EQ(dialog->results().size(), 3);
    EXPECT_TRUE(dialog->results()[0].small.contains(QStringLiteral("/quick-1-0.png")))
        << "the older, slower answer is ignored";

    struct Case {
        const char* word;
        const char* message;
    };
    // A failed request and an empty answer both end in a message with a retry button, although
    // only the first is an error from the server.
    for (const Case& c : {Case{"broken", "API request failed: 500"},
                          Case{"nothing", "No related images found, please try other keywords"}}) {
        SCOPED_TRACE(c.word);
        QCoro::waitFor(dialog->searchImages(QString::fromLatin1(c.word), 1));
        EXPECT_EQ(dialog->errorMessage(), QString::fromLatin1(c.message));
        EXPECT_TRUE(dialog->resultsArea()->findChild<QPushButton*>(QStringLiteral("imageSearchRetry")));
    }
    {
        LanguageScope zh("zh");
        QCoro::waitFor(dialog->searchImages(QStringLiteral("broken"), 1));
        EXPECT_EQ(dialog->errorMessage(), "API请求失败: 500");
    }
    toasts.shown.clear();
    // A blank word is turned down with a toast; the toasts were cleared first so the check sees
    // only this one.
    QCoro::waitFor(dialog->searchImages(QStringLiteral("   "), 1));
    EXPECT_EQ(toasts.last(), "warning:Please enter search keywords");
    EXPECT_FALSE(dialog->errorMessage().contains(QStringLiteral("key-1")));
}
