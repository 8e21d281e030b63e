#include "chat/ui/views/details_widget.h"
#include "chat/ui/views/fold_header.h"
#include "chat/ui/views/live_page_slot.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "chat/ui/views/markdown_renderer.h"
#include "chat/ui/views/markdown_view.h"
#include "chat/ui/views/think_widget.h"
#include "platform/url_launcher.h"
#include "storage/path_utils.h"
#include "support/language_scope.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <functional>

namespace vorel {
namespace {

class FakeUrlLauncher : public UrlLauncher {
public:
    bool canLaunch(const QUrl&) const override { return true; }
    QCoro::Task<bool> launch(QUrl url) override {
        launched << url.toString();
        co_return true;
    }
    QStringList launched;
};

class MarkdownTextTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        launcher = std::make_shared<FakeUrlLauncher>();
        pluginRegistry().add<UrlLauncher>(launcher);
    }
    void TearDown() override {
        pluginRegistry().addPlugin(QString::fromLatin1(UrlLauncher::kPluginKey), nullptr);
        PathUtils::reset();
        AppTest::TearDown();
    }
    // Writes a plain picture of `size` to `relative` under the documents folder.
    static void savePicture(const QString& relative, QSize size, Qt::GlobalColor color) {
        const QString path = PathUtils::documentsPath() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(color);
        ASSERT_TRUE(picture.save(path));
    }
    std::shared_ptr<FakeUrlLauncher> launcher;
};

TEST(MarkdownRenderer, PreparesTheBody) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a^^recall slice 3^^", "a³"},
        {"a^^recall slice 12^^", "a12"},
        {"a^^recall slice 0^^ b^^recall slice 9^^", "a0 b⁹"},
        {"^^Recall slice 3^^", "^^Recall slice 3^^"},
        {"  text\n<statusBar><HP>1</HP></statusBar>\n", "text"},
        {"x<statusBar>a</statusBar>y<statusBar>b</statusBar>", "xy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkdownRenderer::prepareBody(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// A text read on from what was read before finds a status bar or recall mark wherever it begins,
// also when the part read before ended inside the words that open it.
TEST(MarkdownRenderer, ReadingOnFindsAMarkThatBeganInTheTextReadBefore) {
    const QString before = QStringLiteral("Plain words go on. ");
    const struct {
        QString mark;
        qsizetype opening;  // the characters that tell it is one
    } marks[] = {{QStringLiteral("<statusBar><HP>1</HP></statusBar>"), 11}, {QStringLiteral("^^recall slice 3^^"), 15}};
    for (const auto& m : marks) {
        const QString text = before + m.mark + QStringLiteral(" after");
        for (qsizetype known = 0; known < before.size() + m.opening; ++known)
            EXPECT_TRUE(MarkdownRenderer::needsPreparing(text, known)) << m.mark.toStdString() << " / " << known;
    }
    EXPECT_FALSE(MarkdownRenderer::needsPreparing(before.repeated(3), before.size()));
}

// The start of the body a long message shows is the start of the whole body, however the text is
// read on the way (in place, or prepared whole when it holds status bars or recall marks).
TEST(MarkdownRenderer, TheStartOfTheBodyIsTheStartOfTheWholeBody) {
    const QString para = QStringLiteral("The rain taps on the window. ");
    const QString texts[] = {
        para.repeated(40),
        QStringLiteral(" \n\u3000") + para.repeated(40) + QStringLiteral("\n\n"),
        QStringLiteral("\n\n"),
        para.repeated(20) + QStringLiteral("<statusBar><HP>1</HP></statusBar>") + para.repeated(20),
        QStringLiteral("<statusBar>open ") + para.repeated(40),
        para.repeated(20) + QStringLiteral("^^recall slice 3^^ ") + para.repeated(20),
        QStringLiteral("^^recall sl<statusBar>x</statusBar>ice 4^^ ") + para.repeated(20),
    };
    for (const QString& text : texts) {
        const QString whole = MarkdownRenderer::prepareBody(text);
        for (const qsizetype limit : {qsizetype(0), qsizetype(10), qsizetype(500), whole.size(), whole.size() + 5}) {
            qsizetype length = -1;
            EXPECT_EQ(MarkdownRenderer::prepareBodyStart(text, limit, &length), whole.left(limit))
                << text.left(40).toStdString() << " / " << limit;
            EXPECT_EQ(length, whole.size()) << text.left(40).toStdString();
        }
    }
}

TEST(MarkdownRenderer, RendersGithubFlavour) {
    const QString html = MarkdownRenderer::toHtml(QStringLiteral(
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] todo\n\n~~gone~~ www.example.com\n\nnote[^1]\n\n[^1]: the note\n\n"
        "```cpp\nint x;\n```\n<script>alert(1)</script>"));
    EXPECT_TRUE(html.contains(QStringLiteral("<table>")));
    EXPECT_TRUE(html.contains(QStringLiteral("☑ done")));
    EXPECT_TRUE(html.contains(QStringLiteral("☐ todo")));
    EXPECT_TRUE(html.contains(QStringLiteral("<s>gone</s>")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://www.example.com\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("footnote")));
    EXPECT_TRUE(html.contains(QStringLiteral("<pre")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
}

TEST(MarkdownRenderer, APlainParagraphIsRenderedAsTheParserRendersIt) {
    struct Case {
        const char* name;
        QString text;
        bool plain;
    };
    const Case cases[] = {
        {"words", QStringLiteral("word word"), true},
        {"final spaces dropped", QStringLiteral("word word   "), true},
        {"inner spaces kept", QStringLiteral("two  spaces"), true},
        {"digits and other scripts", QStringLiteral("42 Straße 故事 δ"), true},
        {"leading space", QStringLiteral(" word"), false},
        {"four spaces are code", QStringLiteral("    code"), false},
        {"only spaces", QStringLiteral("   "), false},
        {"empty", QString(), false},
        {"line end", QStringLiteral("one\ntwo"), false},
        {"ordered list", QStringLiteral("1. item"), false},
        {"heading", QStringLiteral("# title"), false},
        {"emphasis", QStringLiteral("a *b* c"), false},
        {"web address", QStringLiteral("see www.example.com"), false},
        {"mail address", QStringLiteral("me@example.com"), false},
        {"entity", QStringLiteral("a &amp b"), false},
        {"pipe", QStringLiteral("a | b"), false},
        {"emoji outside the basic plane", QStringLiteral("ok \U0001F600"), false},
        {"combining mark", QStringLiteral("e\u0301"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> html = MarkdownRenderer::plainParagraphHtml(c.text);
        EXPECT_EQ(html.has_value(), c.plain);
        if (html) EXPECT_EQ(*html, MarkdownRenderer::toHtml(c.text));
    }
    // Texts drawn from words, spaces and the characters that start markup: whatever the shortcut
    // renders is what the parser renders.
    const QString words = QStringLiteral("ab1 Z\u00e9\u4e2d");
    const QString marks = QStringLiteral("*_#-.:@&<|[\n");
    quint32 seed = 7;
    const auto next = [&seed](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 16) % quint32(below));
    };
    int plain = 0;
    for (int i = 0; i < 3000; ++i) {
        QString text;
        for (int n = 1 + next(12); n > 0; --n) {
            const QString& from = next(8) == 0 ? marks : words;
            text += from.at(next(int(from.size())));
        }
        if (const std::optional<QString> html = MarkdownRenderer::plainParagraphHtml(text)) {
            ++plain;
            ASSERT_EQ(*html, MarkdownRenderer::toHtml(text)) << text.toStdString();
        }
    }
    EXPECT_GT(plain, 500);
}

// Plain words added to the paragraph a text ends with are rendered without parsing the whole text
// again: whatever that gives is what the parser gives for the longer text, for texts and pieces
// drawn from words, spaces, line ends and the characters that start or end markup.
TEST(MarkdownRenderer, PlainWordsAddedToAParagraphRenderAsTheParserDoes) {
    const struct {
        const char* before;
        const char* added;
        bool shortcut;
    } cases[] = {
        {"Some words", " and more", true},
        {"Some words ", "and more  ", true},
        {"A line\n", "Next line", true},
        {"A line  \n", "After a break", true},
        {"A line\n", "  indented", false},
        {"A line\n", "1. item", false},
        {"**bold** end", ", then \"quoted\" (words); 她笑了。", true},
        {"*open", " words", true},
        {"a_b", "c", true},
        {"see ww", "w.example.org", false},
        {"Title", "\n===", false},
        {"one", " *two*", false},
        {"1.", " item", false},
        {"para\n\n", "new", false},
        {"a &amp", ";", false},
        {"x\\", "(", false},
    };
    for (const auto& c : cases) {
        const QString before = QString::fromUtf8(c.before);
        const QString added = QString::fromUtf8(c.added);
        const std::optional<QString> html = MarkdownRenderer::paragraphAppended(MarkdownRenderer::toHtml(before), before, added);
        EXPECT_EQ(html.has_value(), c.shortcut) << c.before << " + " << c.added;
        if (html) EXPECT_EQ(*html, MarkdownRenderer::toHtml(before + added)) << c.before << " + " << c.added;
    }
    const QString words = QStringLiteral("ab1 Z\u00e9\u4e2d,.;()\"'-=#!");
    const QString marks = QStringLiteral("*_~`[]<>&\\|:@\n\t\u00a0\u0301w.");
    quint32 seed = 75;
    const auto next = [&seed](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 16) % quint32(below));
    };
    const auto draw = [&](int length) {
        QString text;
        for (int n = length; n > 0; --n) {
            const QString& from = next(6) == 0 ? marks : words;
            text += from.at(next(int(from.size())));
        }
        return text;
    };
    // And texts of pieces of Markdown: line starts, emphasis, links, addresses, breaks, rules.
    const QStringList pieces = {
        QStringLiteral("word"), QStringLiteral(" "),      QStringLiteral("\n"),    QStringLiteral("- "),
        QStringLiteral("1. "),  QStringLiteral("2)"),     QStringLiteral("# "),     QStringLiteral("> "),
        QStringLiteral("**"),   QStringLiteral("_"),      QStringLiteral("`"),      QStringLiteral("["),
        QStringLiteral("]("),   QStringLiteral(")"),      QStringLiteral("www."),   QStringLiteral("http://a.b"),
        QStringLiteral("a@b.c"), QStringLiteral("&amp;"), QStringLiteral("\\"),    QStringLiteral("|"),
        QStringLiteral("---"),  QStringLiteral("==="),    QStringLiteral("  \n"),  QStringLiteral("<!--"),
        QStringLiteral("<div>"), QStringLiteral("    "),  QStringLiteral("\"x\""), QStringLiteral("她说，"),
        QStringLiteral("~~"),   QStringLiteral("!"),      QStringLiteral("."),      QStringLiteral("(a)"),
    };
    const auto compose = [&](int count) {
        QString text;
        for (int n = count; n > 0; --n) text += pieces.at(next(int(pieces.size())));
        return text;
    };
    int shortcuts = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool ofPieces = i % 2 == 1;
        const QString before = ofPieces ? compose(1 + next(12)) : draw(1 + next(40));
        const QString added = ofPieces ? compose(1 + next(3)) : draw(1 + next(12));
        const std::optional<QString> html =
            MarkdownRenderer::paragraphAppended(MarkdownRenderer::toHtml(before), before, added);
        if (!html) continue;
        ++shortcuts;
        ASSERT_EQ(*html, MarkdownRenderer::toHtml(before + added)) << (before + u'|' + added).toStdString();
    }
    EXPECT_GT(shortcuts, 500);
}

TEST(MarkdownRenderer, KeepsOnlyAllowedPictureAddresses) {
    const char* allowed[] = {"https://x.org/a.png", "http://x.org/a.png", "data:image/png;base64,AAAA",
                             "rel://image_cache/a.png"};
    const char* refused[] = {"file:///etc/passwd", "rel://other/a.png", "/etc/a.png", "ftp://x/a.png", "javascript:x"};
    for (const char* a : allowed) EXPECT_TRUE(MarkdownRenderer::isAllowedPicture(QString::fromLatin1(a))) << a;
    for (const char* a : refused) EXPECT_FALSE(MarkdownRenderer::isAllowedPicture(QString::fromLatin1(a))) << a;
    const QString html = MarkdownRenderer::toHtml(QStringLiteral("![x](file:///etc/hosts) ![y](rel://other/a.png)"));
    EXPECT_FALSE(html.contains(QStringLiteral("/etc/hosts")));
    EXPECT_FALSE(html.contains(QStringLiteral("rel://other")));
}

TEST(MarkdownRenderer, StyleFollowsDisplaySettings) {
    MarkdownStyle none;
    const QColor themeEm = MarkdownRenderer::emphasisColor(none);
    EXPECT_NEAR(themeEm.alphaF(), 0.65, 0.01);

    MarkdownStyle white;
    white.textColor = QColor(Qt::white);
    EXPECT_EQ(MarkdownRenderer::emphasisColor(white).rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(MarkdownRenderer::emphasisColor(white).alphaF(), 0.65, 0.01);

    MarkdownStyle translucent;
    translucent.textColor = QColor(255, 0, 0, 100);
    EXPECT_EQ(MarkdownRenderer::emphasisColor(translucent), QColor(255, 0, 0, 100));

    MarkdownStyle italic;
    italic.italicTextColor = QColor(0, 255, 0);
    EXPECT_NEAR(MarkdownRenderer::emphasisColor(italic).alphaF(), 0.65, 0.01);

    MarkdownStyle fonts;
    fonts.normalTextFont = QStringLiteral("Default");
    EXPECT_TRUE(MarkdownRenderer::styleSheet(fonts).contains(QStringLiteral("font-family: 'monospace'")));
    fonts.normalTextFont = QStringLiteral("Serif");
    EXPECT_TRUE(MarkdownRenderer::styleSheet(fonts).contains(QStringLiteral("code { color: rgba(")));
    EXPECT_FALSE(MarkdownRenderer::styleSheet(fonts).contains(QStringLiteral("'monospace'")));
}

// The centre of the first text fragment that carries `href`, in view coordinates.
QPoint anchorPoint(MarkdownView& view, const QString& href) {
    QTextDocument* doc = view.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().anchorHref() != href) continue;
            QTextCursor c(doc);
            c.setPosition(f.position());
            const QRect from = view.cursorRect(c);
            c.setPosition(f.position() + f.length());
            return QPoint((from.left() + view.cursorRect(c).left()) / 2, from.center().y());
        }
    }
    return {-1, -1};
}

TEST_F(MarkdownTextTest, LinksReachTheLauncherOnlyForWebAndMail) {
    MarkdownView view;
    view.setMaxTextWidth(600);
    view.setMarkdown(
        QStringLiteral("[w](http://example.com/a) [m](mailto:a@b.c) [f](file:///etc/passwd) [j](javascript:alert(1)) "
                       "<a href=\"file:///x\">raw</a>"));
    view.show();
    struct Case {
        QString href;
        bool launched;
    } cases[] = {{QStringLiteral("http://example.com/a"), true}, {QStringLiteral("mailto:a@b.c"), true}};
    for (const auto& c : cases) {
        const QPoint at = anchorPoint(view, c.href);
        ASSERT_GE(at.x(), 0) << c.href.toStdString();
        // A test's clicks carry times a double-click interval apart: two clicks, not a double click.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    }
    EXPECT_TRUE(test::waitUntil([&] { return launcher->launched.size() >= 2; }));
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(launcher->launched,
              (QStringList{QStringLiteral("http://example.com/a"), QStringLiteral("mailto:a@b.c")}));
    // Dangerous targets never become anchors, and the launcher refuses them even when handed over.
    EXPECT_FALSE(view.renderedHtml().contains(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(view.renderedHtml().contains(QStringLiteral("javascript:")));
    EXPECT_FALSE(MarkdownView::launchUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(MarkdownView::launchUrl(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_EQ(launcher->launched.size(), 2);
}

TEST_F(MarkdownTextTest, PicturesComeFromTheImageCacheOnly) {
    savePicture(QStringLiteral("image_cache/pic.png"), QSize(30, 20), Qt::red);
    savePicture(QStringLiteral("outside.png"), QSize(30, 20), Qt::red);

    MarkdownView view;
    struct Case {
        const char* address;
        bool real;
    } cases[] = {
        {"rel://image_cache/pic.png", true},
        {"rel://image_cache/missing.png", false},
        {"rel://image_cache/../outside.png", false},
        {"rel://image_cache/%2E%2E/outside.png", false},
    };
    for (const auto& c : cases) {
        const QImage img =
            view.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(c.address))).value<QImage>();
        EXPECT_EQ(img.size() == QSize(30, 20), c.real) << c.address;
        if (!c.real) EXPECT_EQ(img.height(), 100) << c.address;  // the placeholder box
    }
}

// A narrower bubble wraps its text anew; only a text with pictures, which are fitted to the width,
// is rendered again.
TEST_F(MarkdownTextTest, ANewWidthRendersAgainOnlyATextWithPictures) {
    savePicture(QStringLiteral("image_cache/wide.png"), QSize(600, 20), Qt::blue);
    const QString words = QStringLiteral("The rain taps on the window while the fire crackles. ").repeated(8);
    const struct {
        const char* name;
        QString markdown;
        bool rendersAgain;
    } rows[] = {
        {"text", words, false},
        {"text with a picture", words + QStringLiteral("\n\n![map](rel://image_cache/wide.png)"), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MarkdownView view;
        view.setMaxTextWidth(400);
        view.setMarkdown(row.markdown);
        view.show();
        view.flush();
        const int renders = view.renderCount();
        const QSize before = view.size();
        view.setMaxTextWidth(200);
        view.flush();
        EXPECT_EQ(view.renderCount() > renders, row.rendersAgain);
        EXPECT_LE(view.width(), 200);
        EXPECT_GT(view.height(), before.height()) << "the text wraps at the new width";
        EXPECT_EQ(view.document()->toPlainText().count(QStringLiteral("crackles")), 8);
    }
}

// The centre of the first picture of the view, in view coordinates.
QPoint picturePoint(MarkdownView& view) {
    QTextDocument* doc = view.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().isImageFormat()) continue;
            QTextCursor c(doc);
            c.setPosition(it.fragment().position());
            const QRect at = view.cursorRect(c);
            const QImage img =
                view.loadResource(QTextDocument::ImageResource, QUrl(it.fragment().charFormat().toImageFormat().name()))
                    .value<QImage>();
            return QPoint(at.left() + img.width() / 2, at.bottom() - img.height() / 2);
        }
    }
    return {-1, -1};
}

// A reply can name any address: its web pictures make no request until the person clicks them,
// and then only to a public address. A person's own message loads its pictures at once.
TEST_F(MarkdownTextTest, AReplysWebPictureWaitsForAClickAndNeverReachesThisMachine) {
    test::LoopbackHttpServer server;
    QImage red(30, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    server.setHandler([&](const auto&) { return test::LoopbackHttpServer::Response::text(png, 200, "image/png"); });
    const QString markdown = QStringLiteral("Look: ![x](%1)").arg(server.url("/leak?chat=the%20secret%20plan"));

    MarkdownView reply;
    reply.setMaxTextWidth(400);
    reply.setMarkdown(markdown);
    reply.show();
    reply.flush();
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is requested before a click";
    int taps = 0;
    QObject::connect(&reply, &MarkdownView::tapped, [&] { ++taps; });
    const QPoint at = picturePoint(reply);
    ASSERT_GE(at.x(), 0);
    QTest::mouseClick(reply.viewport(), Qt::LeftButton, {}, at);
    // The load the click started has ended (refused) before the server is asked what it saw.
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_TRUE(server.requests().isEmpty()) << "a reply's picture may not reach this machine";
    EXPECT_EQ(taps, 0) << "the click loads the picture; it opens no action bar";

    MarkdownView own;
    MarkdownStyle style;
    style.webPicturesOnClick = false;
    own.setStyleInputs(style);
    own.setMaxTextWidth(400);
    own.setMarkdown(markdown + QStringLiteral("&own"));
    own.show();
    own.flush();
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] {
        const QUrl url(server.url("/leak?chat=the%20secret%20plan&own"));
        return own.loadResource(QTextDocument::ImageResource, url).value<QImage>().size() == QSize(30, 20);
    }));
}

// Hostile shapes end in bounded work: nesting past the limit shows as plain text, a long message
// shows a part at a time with a way to the rest.
// Tables stay tables within the cell budget of a message; a table past it shows its source lines
// in a code block, while the text around it, and smaller tables before it, keep their form.
TEST_F(MarkdownTextTest, TablesPastTheCellBudgetShowAsTheirSourceLines) {
    const auto table = [](int rows, const QString& cell) {
        return QStringLiteral("| a | b |\n|---|---|\n") + QStringLiteral("| %1 | 2 |\n").arg(cell).repeated(rows);
    };
    const int fits = MarkdownRenderer::kMaxTableCells / 2 - 1;  // its header row included
    const struct {
        const char* name;
        QString markdown;
        int tables;
        bool sourceShown;
    } rows[] = {
        {"a table within the budget", table(fits, "x"), 1, false},
        {"one row more", table(fits + 1, "x"), 0, true},
        {"a small table, then a large one", table(3, "small") + "\n**between**\n\n" + table(fits + 1, "x"), 1, true},
        {"inside a quote", QStringLiteral("> ") + table(fits + 1, "x").replace("\n", "\n> "), 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString html = MarkdownRenderer::toHtml(row.markdown);
        EXPECT_EQ(html.count(QStringLiteral("<table")), row.tables);
        EXPECT_EQ(html.contains(QStringLiteral("<pre")), row.sourceShown);
        if (row.sourceShown) EXPECT_TRUE(html.contains(QStringLiteral("| x | 2 |"))) << "the source lines as typed";
        if (row.tables && row.sourceShown) EXPECT_TRUE(html.contains(QStringLiteral("<strong>between</strong>")));
    }
}

TEST_F(MarkdownTextTest, DeepNestingShowsPlainAndLongMessagesShowInParts) {
    const struct {
        const char* name;
        QString markdown;
        bool plain;
    } rows[] = {
        {"ten levels of lists", QStringLiteral("- ").repeated(10) + "x", false},
        {"8 kB of nested lists", QStringLiteral("- ").repeated(4096) + "x", true},
        {"100 kB of quotes", QStringLiteral(">").repeated(100000) + " <b>x</b>", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString html = MarkdownRenderer::toHtml(row.markdown);
        EXPECT_EQ(html.startsWith(QStringLiteral("<p style=\"white-space: pre-wrap\">")), row.plain);
        if (row.plain) EXPECT_FALSE(html.contains(QStringLiteral("<b>"))) << "plain text stays text";
    }

    MarkdownView view;
    view.setMaxTextWidth(400);
    const QString line = QStringLiteral("A line of a very long message.\n");
    const QString text = line.repeated(int(MarkdownView::kShownChunk * 2.5 / line.size()));
    view.setMarkdown(text);
    view.show();
    view.flush();
    const auto shown = [&] { return view.document()->toPlainText().count(QStringLiteral("very long")); };
    const int first = shown();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, text.count(QStringLiteral("very long")));
    EXPECT_TRUE(view.renderedHtml().contains(QLatin1String(MarkdownView::kMoreLink)));
    EXPECT_TRUE(view.document()->toPlainText().contains(QStringLiteral("Show more")));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, anchorPoint(view, QLatin1String(MarkdownView::kMoreLink)));
    EXPECT_GT(shown(), first);
    view.showMore();
    EXPECT_EQ(shown(), text.count(QStringLiteral("very long")));
    EXPECT_FALSE(view.renderedHtml().contains(QLatin1String(MarkdownView::kMoreLink)));
    EXPECT_TRUE(launcher->launched.isEmpty()) << "the part link opens nothing outside";
}

TEST(MarkdownRenderer, SettledPartEndsAfterAClosedParagraph) {
    const struct {
        const char* name;
        const char* body;
        const char* settled;  // the body's settled part
    } rows[] = {
        {"one open paragraph", "Once upon", ""},
        {"a closed paragraph", "Once upon a time.\n\nThe end", "Once upon a time.\n\n"},
        {"a heading and a paragraph", "# Title\nText\n\nMore", "# Title\nText\n\n"},
        {"a list may go on", "Intro.\n\n- a\n\n- b", "Intro.\n\n"},
        {"a list interrupting a paragraph", "Intro.\n\nText\n1. a\n\nNext", "Intro.\n\n"},
        {"blank lines in fenced code", "Say:\n\n```\nx\n\ny\n", "Say:\n\n"},
        {"after closed fenced code", "A.\n\n```\nx\n```\n\nB.\n\nC", "A.\n\n```\nx\n```\n\nB.\n\n"},
        {"a table may grow", "A.\n\n| a | b |\n|---|---|\n\nB", "A.\n\n"},
        {"a thematic break", "A.\n\n---\n\nB", "A.\n\n"},
        {"a quote", "A.\n\n> q\n\nB", "A.\n\n"},
        {"indented code", "A.\n\n    code\n\nB", "A.\n\n"},
        {"a link definition reaches back", "See [x].\n\nMore.\n\n[x]: https://a.org", ""},
        {"a footnote reaches back", "See[^1].\n\nMore.\n\n", ""},
        {"a fence inside a list item", "- a\n  ```\n  x\n  ```\nB", ""},
        {"raw HTML may run over blank lines", "A.\n\n<!--\n\nB.\n\nC.\n\nD", "A.\n\n"},
    };
    for (const auto& row : rows) {
        const QString body = QString::fromUtf8(row.body);
        EXPECT_EQ(body.left(MarkdownRenderer::settledLength(body)), QString::fromUtf8(row.settled)) << row.name;
    }
}

// Replies of many shapes, each the text of one bubble. Text read in pieces reaches the same settled
// part, and the same rendering, as the whole text read at once.
const struct {
    const char* name;
    const char* text;
} kStreamedReplies[] = {
    {"paragraphs and headings",
     "# Title\n\nFirst paragraph with **bold**.\nStill the first.\n\n## Two\nSecond *one*.\n"},
    {"a tight list then a loose one",
     "Intro.\n\n- a\n- b\n- c\n\nMiddle.\n\n1. one\n\n2. two\n\n3. three\n\nEnd of the lists."},
    {"nested lists", "- a\n  - a1\n  - a2\n- b\n\n  more of b\n\nAfter the list."},
    {"fences opened and closed",
     "Code:\n\n```python\ndef f():\n\n    return 1\n```\nAfter the fence.\n\n~~~\ntilde\n~~~\n\nDone."},
    {"tables", "| name | value |\n|---|:---:|\n| a | 1 |\n| b | 2 |\n\nBelow the table.\n\n| x |\n|---|\n| y |"},
    {"quotes and a break", "> quoted\n> lines\n\n---\n\n> another quote\n\nText after."},
    {"indented code", "Para.\n\n    code line\n\n    more code\n\nAfter the code."},
    {"CJK text",
     "她笑了，窗外的雨还在下。\n\n## 第二章\n\n- 第一项\n- 第二项\n\n「你好」，他说。表格：\n\n| 名 | 值 |\n|---|---|\n| 甲 | 一 |\n"},
    {"a thinking section first", "<think>planning\n\nsteps</think>\n\nThe answer is **42**.\n\n- a\n- b"},
    {"an HTML comment", "Before.\n\n<!--\n\nhidden\n\n-->\n\nAfter."},
    {"plain text that turns into markup as it grows",
     "Plain words, then **bold words** and *one* more, a `code span`, a_snake_name, a link https://example.com/a_b "
     "and www.example.org, ~~gone~~ text.\nA soft break,  two spaces, a hard break  \nand signs: &amp; & < > \" ' "
     "3 < 4 \\* not a list.\nTitle\n===\n\nUnder a line\n---\n\nEnd [link](https://a.org) here"},
    {"CJK spaces and emoji in one paragraph",
     "她说：「你好」　全角空格之后，😀 表情 👩‍💻 连字，不\u00a0断空格，还有 ¹ 上标与软\u00adhyphen。"},
    {"a link definition after paragraphs without brackets",
     "First plain paragraph.\n\nSecond one, plain.\n\nA [link][ref] and a [shortcut].\n\n[ref]: https://a.org\n"
     "[shortcut]: https://b.org\n\nAfter the definitions, [ref] again."},
    {"a footnote after a paragraph with a bracket",
     "Plain start.\n\nA claim[^1] with a [bracket] in it.\n\nMore text.\n\n[^1]: The source.\n\nThe end."},
    {"code that holds what looks like a definition",
     "Intro.\n\n```python\nd = {\"k\": [1]}\nx = d[\"k\"]: 2\n[a]: b\n```\n\nAfter the code, a [link](https://c.org)."},
};

TEST(MarkdownRenderer, TheSettleScanReadsOnAsTheTextGrows) {
    for (const auto& row : kStreamedReplies) {
        const QString text = QString::fromUtf8(row.text);
        MarkdownSettleScan scan;
        for (qsizetype at = 0; at <= text.size(); ++at) {
            const QString body = text.left(at);
            ASSERT_EQ(scan.advance(body), MarkdownRenderer::settledLength(body)) << row.name << " at " << at;
        }
    }
}

// A reply streamed into a bubble a few characters at a time ends as the same documents, sizes and
// pixels as the finished text shown at once, and each Markdown view's document is the one the whole
// HTML makes.
TEST_F(MarkdownTextTest, AStreamedBubbleEndsAsTheFinishedTextShownAtOnce) {
    const auto pixels = [](MarkdownView* view) {
        QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        view->QWidget::render(&image);
        return image;
    };
    for (const auto& row : kStreamedReplies) {
        const QString text = QString::fromUtf8(row.text);
        for (const int step : {1, 4, 13}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            MarkdownBubbleText streamed;
            streamed.setMaxTextWidth(360);
            streamed.setContent(text.left(step));
            streamed.flush();
            for (qsizetype at = step; at < text.size(); at += step) {
                streamed.appendContent(text.mid(at, step));
                streamed.flush();  // every piece rendered, as when pieces come a frame apart
            }
            streamed.setContent(text);  // the stored message, at the end of the stream
            MarkdownBubbleText whole;
            whole.setMaxTextWidth(360);
            whole.setContent(text);
            whole.flush();
            ASSERT_EQ(streamed.content(), text);
            ASSERT_EQ(streamed.pieces().size(), whole.pieces().size());
            for (size_t i = 0; i < whole.pieces().size(); ++i) {
                ASSERT_TRUE(streamed.pieces()[i] == whole.pieces()[i]) << "piece " << i;
                auto* a = qobject_cast<MarkdownView*>(streamed.pieceWidgets()[i]);
                auto* b = qobject_cast<MarkdownView*>(whole.pieceWidgets()[i]);
                ASSERT_EQ(a == nullptr, b == nullptr);
                if (!a) continue;
                QTextDocument reference;
                reference.setDefaultStyleSheet(b->document()->defaultStyleSheet());
                reference.setDefaultFont(b->document()->defaultFont());
                reference.setDocumentMargin(b->document()->documentMargin());
                reference.setTextWidth(360);
                reference.setHtml(MarkdownRenderer::toHtml(MarkdownRenderer::prepareBody(whole.pieces()[i].text)));
                EXPECT_EQ(a->document()->toHtml(), reference.toHtml()) << "piece " << i;
                EXPECT_EQ(a->document()->toHtml(), b->document()->toHtml()) << "piece " << i;
                ASSERT_EQ(a->size(), b->size()) << "piece " << i;
                EXPECT_TRUE(pixels(a) == pixels(b)) << "piece " << i << " draws otherwise";
            }
        }
    }
}

// The document's ideal width follows its last lines (the space that ends the last block counts):
// it comes and goes as the last line of a streamed paragraph fills and wraps. A streaming bubble
// only widens (its edge would twitch many times a second), and the stored text set again at the
// end of the stream gives it the width the finished text has.
TEST_F(MarkdownTextTest, AStreamingBubbleOnlyWidensAndEndsAtTheWidthOfItsText) {
    const QString text = QStringLiteral("word word word word she said.\n\n").repeated(3) +
                         QStringLiteral("word ").repeated(60) + QStringLiteral("and then a short end.");
    for (const int step : {3, 10}) {
        SCOPED_TRACE("pieces of " + std::to_string(step));
        MarkdownBubbleText streamed;
        streamed.setMaxTextWidth(360);
        streamed.setContent(text.left(step));
        streamed.flush();
        auto* view = qobject_cast<MarkdownView*>(streamed.pieceWidgets().at(0));
        ASSERT_NE(view, nullptr);
        int widest = view->sizeHint().width();
        bool narrowerOnItsOwn = false;  // the fixture shows the twitch: a fresh view of some step is narrower
        for (qsizetype at = step; at < text.size(); at += step) {
            streamed.appendContent(text.mid(at, step));
            streamed.flush();
            ASSERT_GE(view->sizeHint().width(), widest) << "at " << at;
            MarkdownView fresh;
            fresh.setMaxTextWidth(360);
            fresh.setMarkdown(text.left(at + step));
            fresh.flush();
            if (fresh.sizeHint().width() < widest) narrowerOnItsOwn = true;
            widest = view->sizeHint().width();
        }
        EXPECT_TRUE(narrowerOnItsOwn);
        streamed.setContent(text);
        MarkdownBubbleText whole;
        whole.setMaxTextWidth(360);
        whole.setContent(text);
        whole.flush();
        EXPECT_EQ(view->sizeHint(), whole.pieceWidgets().at(0)->sizeHint());
    }
}

// A view keeps the glyphs its layout shaped for the paints that follow, and draws a repaint of
// strips far apart one run of strips at a time. Whatever changed since it was last drawn, it draws
// what a view made afresh for the same text draws, whole and in any strips it is asked for (glyphs
// kept from before a change, or a strip drawn at the wrong place, would show otherwise).
TEST_F(MarkdownTextTest, AViewDrawnBeforeAChangeDrawsWhatAFreshViewDraws) {
    const QString words = QStringLiteral("The rain taps on the window while the **fire** crackles. ").repeated(6);
    const QString start = words + QStringLiteral("\n\n- one\n- two\n\n") + words;
    const auto pixels = [](MarkdownView& view, const QRegion& region) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        view.QWidget::render(&image, region.boundingRect().topLeft(), region);  // each part where it lies
        return image;
    };
    MarkdownStyle larger;
    larger.fontSize = 22;
    const struct {
        const char* name;
        std::function<void(MarkdownView&)> change;
    } rows[] = {
        {"text streamed in",
         [&](MarkdownView& v) {
             for (const char* piece :
                  {"and on ", "it goes, ", "a line longer than the last one. ", "\n\nA new *one*."}) {
                 v.appendMarkdown(QString::fromUtf8(piece));
                 v.flush();
             }
         }},
        {"text replaced", [&](MarkdownView& v) { v.setMarkdown(QStringLiteral("# Other\n\n") + words); }},
        {"a narrower width", [](MarkdownView& v) { v.setMaxTextWidth(200); }},
        {"a larger font", [&](MarkdownView& v) { v.setStyleInputs(larger); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MarkdownView drawn;
        drawn.setMaxTextWidth(360);
        drawn.setMarkdown(start);
        drawn.flush();
        (void)pixels(drawn, drawn.rect());  // drawn once: its blocks hold shaped glyphs now
        row.change(drawn);
        drawn.flush();

        MarkdownView fresh;
        fresh.setMaxTextWidth(drawn.lineWrapColumnOrWidth());
        fresh.setStyleInputs(row.name == std::string("a larger font") ? larger : MarkdownStyle());
        fresh.setMarkdown(drawn.sourceText());
        fresh.flush();
        ASSERT_EQ(drawn.size(), fresh.size());
        const int h = fresh.height();
        ASSERT_GT(h, 120);
        const QImage reference = pixels(fresh, fresh.rect());
        EXPECT_TRUE(pixels(drawn, drawn.rect()) == reference);
        const int w = fresh.width();
        for (const QRegion& strips : {QRegion(0, 0, w, 30) + QRegion(0, h - 40, w, 40),
                                      QRegion(0, 10, w, 20) + QRegion(0, h / 2, w, 25) + QRegion(0, h - 15, 50, 15)}) {
            const QImage part = pixels(drawn, strips);
            for (const QRect& r : strips)
                EXPECT_TRUE(part.copy(r) == reference.copy(r))
                    << "the strip at " << r.y() << " of " << strips.rectCount();
        }
    }
}

// While a reply streams, the view repaints only the lines a render changed: what is on screen after
// each render is what the whole view draws then (a line that changed and was not repainted would
// keep its old pixels on screen).
TEST_F(MarkdownTextTest, WhatAStreamingViewShowsOnScreenIsWhatItDraws) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    for (const auto& row : kStreamedReplies) {
        const QString text = QString::fromUtf8(row.text);
        SCOPED_TRACE(row.name);
        // An opaque window around the view: what the view leaves unpainted would show old pixels.
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::darkBlue);
        window.setPalette(palette);
        window.resize(400, 900);
        auto* view = new MarkdownView(&window);
        view->setMaxTextWidth(360);
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        for (qsizetype at = 5;; at += 5) {
            view->setMarkdown(text.left(at));
            view->flush();
            // The repaints this render asked for, done now.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            const QImage shown = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), drawn.size());
            ASSERT_TRUE(shown == drawn) << "the screen shows other pixels after " << at << " characters";
            if (at >= text.size()) break;
        }
    }
}

// A reply streamed into a view in small pieces makes the same document as the whole text rendered
// at once, and no change to the document reaches back into the paragraphs already closed.
TEST_F(MarkdownTextTest, AStreamedReplyRendersOnlyItsOpenPartAndMatchesTheWholeText) {
    const QString reply = QStringLiteral(
        "# A tale\n\nOnce upon a time the **rain** tapped on the window, and *she* smiled at the `fire`.\n"
        "A second line of the same paragraph with a [link](https://example.com).\n\n"
        "## Steps\n\n1. first\n2. second\n\n3. third after a gap\n\n"
        "Then some code:\n\n```cpp\nint x = 1;\n\nint y = 2;\n```\n\n"
        "| name | value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n"
        "> a quoted line\n> and another\n\n---\n\n"
        "她笑了，窗外的雨还在下。\n\n- [x] done\n- [ ] todo\n\nThe end, ~~almost~~ truly.\n");
    MarkdownView view;
    view.setMaxTextWidth(360);
    view.show();
    QTextDocument reference;
    QList<int> changedAt;
    QObject::connect(view.document(), &QTextDocument::contentsChange, &view,
                     [&](int position, int, int) { changedAt << position; });
    int settledChars = 0;  // characters of the document before the open part, at the last render
    for (qsizetype at = 7;; at += 7) {
        const QString shown = reply.left(at);
        changedAt.clear();
        view.setMarkdown(shown);
        view.flush();
        for (const int position : std::as_const(changedAt))
            ASSERT_GE(position, settledChars) << "a settled paragraph changed at " << at;
        reference.setDefaultStyleSheet(view.document()->defaultStyleSheet());
        reference.setDefaultFont(view.document()->defaultFont());
        reference.setDocumentMargin(view.document()->documentMargin());
        reference.setTextWidth(360);
        reference.setHtml(MarkdownRenderer::toHtml(MarkdownRenderer::prepareBody(shown)));
        ASSERT_EQ(view.document()->toHtml(), reference.toHtml()) << "after " << at << " characters";
        ASSERT_EQ(view.sizeHint().height(), int(std::ceil(reference.size().height()))) << at;
        const qsizetype settled = MarkdownRenderer::settledLength(MarkdownRenderer::prepareBody(shown));
        if (settled > 0) {
            QTextDocument settledDoc;
            settledDoc.setHtml(MarkdownRenderer::toHtml(shown.left(settled)).trimmed());
            settledChars = settledDoc.characterCount() - 1;
        }
        if (at >= reply.size()) break;
    }
    EXPECT_GT(settledChars, 200) << "most of the reply settled on the way";
}

// At every step of a reply streamed into a view, the document is the one its text so far makes
// when rendered whole, whether a piece only lengthens the open paragraph or turns it into markup.
// A piece that only lengthens a paragraph of plain words, or closes it, changes the document at its
// end alone.
TEST_F(MarkdownTextTest, EveryStepOfAStreamedReplyIsTheDocumentOfItsTextSoFar) {
    const auto reference = [](const MarkdownView& view, const QString& text) {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDefaultStyleSheet(view.document()->defaultStyleSheet());
        doc->setDefaultFont(view.document()->defaultFont());
        doc->setDocumentMargin(view.document()->documentMargin());
        doc->setTextWidth(360);
        doc->setHtml(MarkdownRenderer::toHtml(MarkdownRenderer::prepareBody(text)));
        return doc;
    };
    for (const auto& row : kStreamedReplies) {
        const QString text = QString::fromUtf8(row.text);
        // Raw HTML shows as nothing; while it is still open the document may keep one space less.
        if (text.contains(QStringLiteral("<!--"))) continue;
        for (const int step : {1, 3, 7}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            MarkdownView view;
            view.setMaxTextWidth(360);
            for (qsizetype at = step;; at += step) {
                const QString shown = text.left(at);
                view.setMarkdown(shown);
                view.flush();
                const auto whole = reference(view, shown);
                ASSERT_EQ(view.document()->toHtml(), whole->toHtml()) << "after " << at << " characters";
                ASSERT_EQ(view.sizeHint().height(), int(std::ceil(whole->size().height()))) << at;
                if (at >= text.size()) break;
            }
        }
    }

    MarkdownView view;
    view.setMaxTextWidth(360);
    QString reply = QStringLiteral("Closed paragraph.\n\nThe open one");
    view.setMarkdown(reply);
    view.flush();
    struct Change {
        int position, removed, added;
    };
    std::vector<Change> changes;
    QObject::connect(view.document(), &QTextDocument::contentsChange, &view, [&](int position, int removed, int added) {
        changes.push_back({position, removed, added});
    });
    // A piece that lengthens the open paragraph adds to its end. One that closes it leaves it where
    // it stands: its last words and what opens after it go in at the end, and only the space that
    // ended the open paragraph goes.
    struct Piece {
        const char* text;
        int mayRemove;
    };
    for (const auto& [piece, mayRemove] :
         {Piece{" goes", 0}, Piece{" on and", 0}, Piece{" on, word", 0}, Piece{" by word.", 0}, Piece{" Still", 0},
          Piece{" the same", 0}, Piece{" paragraph", 0}, Piece{" ends here.\n\n", 1}, Piece{"A new one", 1},
          Piece{" begins.\n\nAnd", 1}, Piece{" a third.\n\n", 1}}) {
        const int end = view.document()->characterCount();
        changes.clear();
        reply += QString::fromUtf8(piece);
        view.setMarkdown(reply);
        view.flush();
        ASSERT_EQ(view.document()->toHtml(), reference(view, reply)->toHtml()) << piece;
        for (const Change& c : changes) {
            EXPECT_LE(c.removed, mayRemove) << piece;
            EXPECT_GE(c.position, end - 3) << piece << ": the change reaches back into the paragraph";
        }
    }
}

// How much of a text stays settled once it holds a link definition or a footnote: what lies before
// its first bracket (and no more), whatever follows; brackets in fenced code open no link.
TEST(MarkdownRenderer, ADefinitionUnsettlesOnlyWhatComesFromTheFirstBracketOn) {
    const struct {
        const char* text;
        qsizetype settled;
    } rows[] = {
        {"One.\n\nTwo.\n\n[a]: https://a.org\n\nThree.\n\n", 12},
        {"One.\n\nA [b] here.\n\nTwo.\n\n[b]: https://b.org\n\n", 6},
        {"A [b] first.\n\nTwo.\n\n[b]: https://b.org\n", 0},
        {"One.\n\nA note[^1].\n\nTwo.\n\n", 6},
        {"One.\n\nA note[^1].\n\n[^1]: It.\n\n", 6},
        {"One.\n\n```\nx = d[1]: 2\n[a]: b\n```\n\nTwo.\n\n", 40},
        {"One.\n\nkey]: value\n\nTwo.\n\n", 25},
    };
    for (const auto& row : rows) {
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(MarkdownRenderer::settledLength(text), row.settled) << row.text;
        // The parts render as the whole does.
        const qsizetype settled = MarkdownRenderer::settledLength(text);
        QTextDocument whole;
        whole.setHtml(MarkdownRenderer::toHtml(text));
        QTextDocument parts;
        parts.setHtml(MarkdownRenderer::toHtml(text.left(settled)) + MarkdownRenderer::toHtml(text.mid(settled)));
        EXPECT_EQ(parts.toPlainText(), whole.toPlainText()) << row.text;
    }
}

// A reply that is one long paragraph, with or without line ends in it, draws at every step what the
// whole text drawn at once draws, though the view lays out only the paragraph's last lines on the
// way (it cuts the paragraph where a line starts); the stored text at the end makes the document
// the whole text's. A long code block is the document of the whole text at every step.
TEST_F(MarkdownTextTest, ALongParagraphOrCodeBlockStreamsAsTheWholeTextDraws) {
    // The text as drawn, at the width it is laid out at. (The view's own width follows the widest
    // line, which the layout may count with or without a space at its end wherever a block is
    // split, and a streaming view keeps the widest it has been.)
    const auto drawn = [](MarkdownView& view) {
        QTextDocument* doc = view.document();
        QImage image(360, int(std::ceil(doc->size().height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        doc->drawContents(&painter);
        return image;
    };
    const auto fresh = [](const QString& text) {
        auto view = std::make_unique<MarkdownView>();
        view->setMaxTextWidth(360);
        view->setMarkdown(text);
        view->flush();
        return view;
    };
    const QString words = QStringLiteral(
        "The rain taps on the window, and she smiles; the fire crackles (softly) while he reads: "
        "\"one more page\", he says, 她笑了。 ");
    QString lines;
    for (int i = 0; lines.size() < 7000; ++i) lines += words.left(40 + i % 37) + QLatin1Char('\n');
    QString code = QStringLiteral("```cpp\n");
    for (int i = 0; code.size() < 5000; ++i)
        code += QStringLiteral("    value_%1 = compute(value_%2, \"<text>\") & 2;\t// step %1\n").arg(i).arg(i + 1);
    const struct {
        const char* name;
        QString text;
        bool cut;
    } rows[] = {{"one paragraph", words.repeated(60), true},
                {"one paragraph of lines", lines, true},
                {"a code block", code, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MarkdownView view;
        view.setMaxTextWidth(360);
        const int space = QFontMetrics(view.document()->defaultFont()).horizontalAdvance(u' ') + 1;
        bool wasCut = false;
        // Small pieces at first (a code block's first lines), then a hand-over's worth.
        for (qsizetype at = 7;; at += at < 300 ? 7 : 97) {
            const QString shown = row.text.left(at);
            view.appendMarkdown(shown.mid(view.sourceText().size()));
            view.flush();
            const auto whole = fresh(shown);
            ASSERT_EQ(view.height(), whole->height()) << at;
            // A streaming view only widens; a cut may count a line a space narrower.
            ASSERT_GE(view.width(), whole->width() - space) << at;
            ASSERT_TRUE(drawn(view) == drawn(*whole)) << "after " << at << " characters";
            wasCut = wasCut || view.document()->blockCount() > whole->document()->blockCount();
            if (!row.cut) ASSERT_EQ(view.document()->toHtml(), whole->document()->toHtml()) << at;
            if (at >= row.text.size()) break;
        }
        EXPECT_EQ(wasCut, row.cut);
        view.setMarkdown(row.text);  // the stored message, at the end of the stream
        view.flush();
        const auto whole = fresh(row.text);
        EXPECT_EQ(view.document()->toHtml(), whole->document()->toHtml());
        EXPECT_EQ(view.size(), whole->size());
    }
}

TEST_F(MarkdownTextTest, ThinkSectionCollapsesWhenItCloses) {
    MarkdownBubbleText text;
    text.setContent(QStringLiteral("<think>abc"));
    text.flush();
    auto* think = qobject_cast<ThinkWidget*>(text.pieceWidgets().at(0));
    ASSERT_NE(think, nullptr);
    EXPECT_FALSE(think->isExpanded());
    EXPECT_TRUE(think->isStreaming());
    think->setExpanded(true);
    EXPECT_EQ(think->bodyText(), QStringLiteral("abc..."));
    text.setContent(QStringLiteral("<think>abcdef"));
    text.flush();
    EXPECT_TRUE(think->isExpanded());  // the same view, still open while streaming
    text.setContent(QStringLiteral("<think>abcdef</think>answer"));
    text.flush();
    ASSERT_EQ(text.pieceWidgets().at(0), think);
    EXPECT_FALSE(think->isExpanded());
    EXPECT_EQ(think->bodyText(), QStringLiteral("abcdef"));
    EXPECT_EQ(text.pieces().size(), 2u);
}

// An opened thinking section shows every line of its text, whatever the answer beside it: the
// section takes the width its text needs, at most the widest the bubble allows, and the height its
// lines need at that width, as the answer's view does.
TEST_F(MarkdownTextTest, AnOpenThinkingSectionShowsAllOfItsLines) {
    const QString thinking = QStringLiteral(
        "The traveller asks about tonight's tide. The tide table says high water is "
        "at six, so the answer is six.");
    const struct {
        const char* name;
        QString content;
    } rows[] = {
        {"streaming", QStringLiteral("<think>") + thinking},
        {"with a long answer", QStringLiteral("<think>") + thinking +
                                   QStringLiteral("</think>High water is at six tonight; the lighthouse will be lit.")},
        {"with a short answer", QStringLiteral("<think>") + thinking + QStringLiteral("</think>Six.")},
        {"a short thought",
         QStringLiteral("<think>Six.</think>High water is at six tonight; the lighthouse will be lit.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget bubble;
        auto* column = new QVBoxLayout(&bubble);
        auto* text = new MarkdownBubbleText(&bubble);
        column->addWidget(text, 0, Qt::AlignLeft);
        text->setMaxTextWidth(276);
        text->setContent(row.content);
        text->flush();
        auto* think = qobject_cast<ThinkWidget*>(text->pieceWidgets().at(0));
        ASSERT_NE(think, nullptr);
        bubble.show();
        QTest::mouseClick(think->findChild<FoldHeader*>(), Qt::LeftButton);
        ASSERT_TRUE(think->isExpanded());
        QLabel* body = nullptr;
        for (QLabel* label : think->findChildren<QLabel*>())
            if (label->text() == think->bodyText()) body = label;
        ASSERT_NE(body, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return body->isVisible(); }));
        test::endEventLoopTurn(3);  // the layouts the unfolding asked for are posted
        EXPECT_LE(think->width(), 276);
        EXPECT_GE(body->height(), body->heightForWidth(body->width())) << "a line of the thinking is cut off";
        EXPECT_GE(think->height(), think->sizeHint().height());
        EXPECT_LE(think->geometry().bottom(), text->rect().bottom() + 1) << "the section runs past the text's box";
        // Folded again, it asks for no more than its header.
        QTest::mouseClick(think->findChild<FoldHeader*>(), Qt::LeftButton);
        EXPECT_EQ(think->sizeHint().height(), think->findChild<FoldHeader*>()->sizeHint().height() + 8);
    }
}

// The header of a thinking section and of a details block folds its body in and out on a click.
TEST_F(MarkdownTextTest, ClickOnAFoldHeaderUnfoldsAndFoldsTheBlock) {
    MarkdownBubbleText text;
    text.setContent(QStringLiteral("<think>plan</think>\n<details><summary>More</summary>hidden part</details>"));
    text.flush();
    auto* think = qobject_cast<ThinkWidget*>(text.pieceWidgets().at(0));
    ASSERT_NE(think, nullptr);
    DetailsWidget* details = nullptr;
    for (QWidget* piece : text.pieceWidgets())
        if (auto* d = qobject_cast<DetailsWidget*>(piece)) details = d;
    ASSERT_NE(details, nullptr);
    for (QWidget* block : {static_cast<QWidget*>(think), static_cast<QWidget*>(details)}) {
        auto* header = block->findChild<FoldHeader*>();
        ASSERT_NE(header, nullptr);
        auto expanded = [block] {
            if (auto* t = qobject_cast<ThinkWidget*>(block)) return t->isExpanded();
            return qobject_cast<DetailsWidget*>(block)->isExpanded();
        };
        EXPECT_FALSE(expanded());
        QTest::mouseClick(header, Qt::LeftButton);
        EXPECT_TRUE(expanded());
        QTest::mouseClick(header, Qt::RightButton);
        EXPECT_TRUE(expanded()) << "only the left button folds";
        QTest::mouseClick(header, Qt::LeftButton);
        EXPECT_FALSE(expanded());
    }
    EXPECT_EQ(details->summary(), QStringLiteral("More"));
}

TEST_F(MarkdownTextTest, UnknownLivePageShowsLoadingThenNotFound) {
    struct Case {
        const char* language;
        QString loading, missing;
    };
    const Case cases[] = {{"en", QStringLiteral("Loading LivePage..."), QStringLiteral("LivePage \"shop\" not found")},
                          {"zh", QStringLiteral("正在加载 LivePage..."), QStringLiteral("未找到 LivePage “shop”")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        test::LanguageScope language(c.language);
        // A cache without a store to read: every slug ends as not found.
        LivePageConfigCache cache;
        MarkdownBubbleText text;
        text.setLivePageContext({{}, {}, {}, {}, &cache});
        text.setContent(QStringLiteral("before\n<LivePage slug=\"shop\">{\"a\":1}</LivePage>\nafter"));
        text.flush();
        ASSERT_EQ(text.pieceWidgets().size(), 3u);
        auto* slot = qobject_cast<LivePageSlot*>(text.pieceWidgets().at(1));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->messageText(), c.loading);
        ASSERT_TRUE(test::waitUntil([&] { return slot->state() == LivePageConfigCache::State::Missing; }));
        EXPECT_EQ(slot->messageText(), c.missing);
        // A later view of the same slug shows the error at once, without loading again.
        MarkdownBubbleText again;
        again.setLivePageContext({{}, {}, {}, {}, &cache});
        again.setContent(QStringLiteral("<LivePage slug=\"shop\">{}</LivePage>"));
        again.flush();
        EXPECT_EQ(qobject_cast<LivePageSlot*>(again.pieceWidgets().at(0))->state(),
                  LivePageConfigCache::State::Missing);
    }
}

// Inline code stands apart from the text around it: a fixed-pitch face on a tinted ground.
TEST_F(MarkdownTextTest, InlineCodeIsSetApartFromTheText) {
    MarkdownView view;
    view.setMaxTextWidth(300);
    view.setMarkdown(QStringLiteral("run `make test` now"));
    view.show();
    QTextDocument* doc = view.document();
    ASSERT_TRUE(test::waitUntil([&] { return !doc->find(QStringLiteral("make test")).isNull(); }));
    const QTextCharFormat code = doc->find(QStringLiteral("make test")).charFormat();
    const QTextCharFormat plain = doc->find(QStringLiteral("now")).charFormat();
    // Fixed pitch as drawn: narrow and wide letters take the same room.
    const QFontMetricsF metrics(code.font());
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("iiiiii")),
                     metrics.horizontalAdvance(QStringLiteral("WWWWWW")))
        << code.font().family().toStdString();
    EXPECT_NE(code.background().style(), Qt::NoBrush) << "a tinted ground";
    EXPECT_EQ(plain.background().style(), Qt::NoBrush);
}

}  // namespace
}  // namespace vorel
