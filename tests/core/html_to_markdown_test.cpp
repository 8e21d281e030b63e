/*
 * Compares HtmlToMarkdown::convert with what node-turndown produces for the same HTML. A table
 * pairs each input and style with the expected Markdown, and where the reference converter can be
 * run its live answer is compared as well. Further cases cover input without any tags and nesting
 * far beyond ordinary pages, where the words must survive in order.
 */
#include "core/html_to_markdown.h"

#include "support/qt_printers.h"
#include "support/turndown_oracle.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

// The heading and code inputs appear once under each style, so those pairs show what webPageStyle
// changes.
struct Case {
    const char* name;
    const char* html;
    bool webPageStyle;
    const char* markdown;  // what node-turndown makes of it
};

// Each row's Markdown is node-turndown's own output for the same HTML and options.
const Case kCases[] = {
    {"text that reads as Markdown is escaped",
     R"(<p>1. not a list *star* _under_ [br] `tick` \ back</p><p>- dash</p><p># hash</p><p>> quote</p>)"
     R"(<p>+ plus</p><p>=== eq</p><p>~~~ fence</p>)",
     false,
     "1\\. not a list \\*star\\* \\_under\\_ \\[br\\] \\`tick\\` \\\\ back\n\n\\- dash\n\n\\# hash\n\n\\> quote\n\n"
     "\\+ plus\n\n\\=== eq\n\n\\~~~ fence"},
    {"setext headings by default", "<h1>Title</h1><h2>Sub</h2><h3>Third</h3><h6>Six</h6>", false,
     "Title\n=====\n\nSub\n---\n\n### Third\n\n###### Six"},
    {"atx headings in the web-page style", "<h1>Title</h1><h2>Sub</h2><h3>Third</h3><h6>Six</h6>", true,
     "# Title\n\n## Sub\n\n### Third\n\n###### Six"},
    {"nested and numbered lists",
     R"(<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol start="3"><li>three</li><li><p>four</p>)"
     R"(<p>more</p></li></ol>)",
     true, "-   one\n-   two\n    -   inner\n\n3.  three\n4.  four\n    \n    more"},
    {"quotes", "<blockquote><p>a</p><p>b</p></blockquote>", false, "> a\n> \n> b"},
    {"indented code blocks and inline code",
     "<pre><code class=\"language-js\">let a = 1;\n```\nx\n</code></pre><p>use <code>a`b</code> and "
     "<code>`x`</code></p><pre>plain   pre\n  kept</pre>",
     false, "    let a = 1;\n    ```\n    x\n    \n\nuse ``a`b`` and `` `x` ``\n\nplain   pre\n  kept"},
    {"fenced code grows its fence past the code's own",
     "<pre><code class=\"language-js\">let a = 1;\n```\nx\n</code></pre><p>use <code>a`b</code> and "
     "<code>`x`</code></p><pre>plain   pre\n  kept</pre>",
     true, "````js\nlet a = 1;\n```\nx\n````\n\nuse ``a`b`` and `` `x` ``\n\nplain   pre\n  kept"},
    {"links and images",
     "<p><a href=\"http://e.com\" title=\"T\nx\">link</a> <a>bare</a> <img src=\"i.png\" alt=\"A\" title=\"t\"> "
     "<img alt=\"none\"></p>",
     false, "[link](http://e.com \"T\nx\") bare ![A](i.png \"t\")"},
    {"breaks, emphasis and collapsed white space",
     "<p>a<br>b <em> spaced </em>c<strong></strong>d <i>x</i>&nbsp;<b>y</b></p><p>  lots   of\n\n space  </p>", true,
     "a  \nb *spaced* cd *x*\u00a0**y**\n\nlots of space"},
    {"a whole document keeps its head's text, as the converter does",
     "<!DOCTYPE html><html><head><title>T &amp; t</title><style>p{color:red}</style><script>var x=1;</script>"
     "</head><body><div><span>in</span> <span>line</span></div><!-- c --><hr><table><tr><td>c1</td><td>c2</td>"
     "</tr></table></body></html>",
     false, "T & tp{color:red}var x=1;\n\nin line\n\n* * *\n\nc1\n\nc2"},
    {"blank elements vanish unless they mean something",
     "<p>x</p><div>   </div><p> <a href=\"u\"></a> </p><p><span> </span></p>", false, "x\n\n[](u)"},
};

// In the table the default options give underlined headings and indented code, while the web-page
// style gives headings with # and fenced code that names its language.
HtmlToMarkdown::Options optionsFor(bool web) {
    return web ? HtmlToMarkdown::webPageStyle() : HtmlToMarkdown::Options();
}

}  // namespace

TEST(HtmlToMarkdownTest, ConvertsAsTheReferenceConverterDoes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Input and expected text are both decoded as UTF-8; one row expects a no-break space,
        // which is more than one byte there.
        const QString html = QString::fromUtf8(c.html);
        const QString ours = HtmlToMarkdown::convert(html, optionsFor(c.webPageStyle));
        EXPECT_EQ(ours, QString::fromUtf8(c.markdown));
        // The table was taken from the reference; where it is installed, it is asked again.
        if (const auto reference = test::turndownOracle(html, c.webPageStyle)) EXPECT_EQ(ours, *reference);
    }
}

TEST(HtmlToMarkdownTest, EmptyInputGivesEmptyMarkdownAndTextOnlyInputItsText) {
    // QString treats null and empty as equal, so either passes.
    EXPECT_EQ(HtmlToMarkdown::convert(QString()), QString());
    // Text without any element comes back unchanged, characters outside ASCII included.
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("中文 text")), QStringLiteral("中文 text"));
}

TEST(HtmlToMarkdownTest, DeepNestingKeepsEveryWordInOrder) {
    // Far deeper than any page a person writes: the conversion stays bounded and loses no text.
    QString html;
    // The div is never closed, so each round sits one level deeper than the last and the final
    // word lies 3000 levels down.
    for (int i = 0; i < 3000; ++i) html += QStringLiteral("<div><span>w%1</span>").arg(i);
    const QString markdown = HtmlToMarkdown::convert(html);
    qsizetype at = 0;
    // Probes seven words, w0, w499 and so on to w2994. Each search starts where the last word was
    // found, so a word that moved ahead of its predecessor counts as missing.
    for (int i = 0; i < 3000; i += 499) {
        const qsizetype found = markdown.indexOf(QStringLiteral("w%1").arg(i), at);
        // indexOf gives -1 for a missing word, which is below any start position, so this one
        // check covers both loss and wrong order. The probes after w0 are not prefixes of other
        // words: w4990 would be needed to mistake w499, and the numbers stop at 2999.
        ASSERT_GE(found, at) << i;
        at = found;
    }
    // A page that is nothing but nesting (a few hundred thousand levels, what a 5 MB page can hold)
    // is cut down before parsing instead of keeping a worker busy for hours.
    EXPECT_EQ(HtmlToMarkdown::convert(QStringLiteral("<div>").repeated(300000) + QStringLiteral("end")),
              QStringLiteral("end"));
}
