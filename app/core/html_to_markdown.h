#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// HTML to Markdown, in the manner of the widely used "turndown" converter: the page is parsed as
// a browser would (gumbo, the HTML5 tree construction) inside one wrapping element, white space is
// collapsed as a browser lays it out, and each element becomes its Markdown form by a fixed set of
// rules (paragraphs, line breaks, headings, quotes, lists, code, rules, links, emphasis, images);
// any other element keeps its content, set apart by blank lines when it is a block. Text is escaped
// so it does not read as Markdown. Pure computation: safe on a worker thread.
// The conversion's style; each member's default is the converter's own.
struct HtmlToMarkdownOptions {
    enum class HeadingStyle { setext, atx };
    enum class CodeBlockStyle { indented, fenced };

    HeadingStyle headingStyle = HeadingStyle::setext;
    QString hr = QStringLiteral("* * *");
    QString bulletListMarker = QStringLiteral("*");
    CodeBlockStyle codeBlockStyle = CodeBlockStyle::indented;
    QString fence = QStringLiteral("```");
    QString emDelimiter = QStringLiteral("_");
    QString strongDelimiter = QStringLiteral("**");
    QString br = QStringLiteral("  ");
};

class VOREL_EXPORT HtmlToMarkdown final {
public:
    using Options = HtmlToMarkdownOptions;
    using HeadingStyle = Options::HeadingStyle;
    using CodeBlockStyle = Options::CodeBlockStyle;

    // The style the web-page tool asks for: "#" headings, "-" bullets, fenced code, "*" emphasis.
    [[nodiscard]] static Options webPageStyle();

    [[nodiscard]] static QString convert(const QString& html, const Options& options = Options());
};

}  // namespace vorel
