#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>
#include <vector>

namespace vorel {

// One piece of a message as the bubble shows it: Markdown text, the thinking section, a
// collapsible details block, or a LivePage tag.
struct BubblePiece {
    enum class Kind { Markdown, Think, Details, LivePage };
    Kind kind = Kind::Markdown;
    QString text;            // Markdown: the text; Think: the inner text; Details: the body; LivePage: the whole tag
    QString summary;         // Details: the title
    bool streaming = false;  // Think: the closing tag has not arrived yet
    QString slug;            // LivePage
    Json data;               // LivePage: the tag's JSON object

    bool operator==(const BubblePiece& o) const {
        return kind == o.kind && text == o.text && summary == o.summary && streaming == o.streaming && slug == o.slug &&
               data == o.data;
    }
};

// A top-level details block of a (repaired) text.
struct DetailsBlock {
    qsizetype startIndex = 0;
    qsizetype endIndex = 0;
    QString summary;
    QString content;
};

// Cuts the raw text of a message into the pieces the bubble renders, in the order the message
// view recognises them: LivePage tags first, then details blocks, then the first thinking section;
// whatever is left is Markdown. Pure text work, so the view can run it on every streamed piece.
class VOREL_EXPORT BubbleTextSplitter final {
public:
    BubbleTextSplitter() = delete;

    [[nodiscard]] static std::vector<BubblePiece> split(const QString& content);

    // The thinking split alone: Markdown before, the section, Markdown after.
    [[nodiscard]] static std::vector<BubblePiece> splitThink(const QString& text);
    // Details rendering alone (repair, top-level blocks, think split of the pieces between).
    [[nodiscard]] static std::vector<BubblePiece> splitDetails(const QString& text);

    [[nodiscard]] static QString fixIncompleteDetailsTags(const QString& text);
    [[nodiscard]] static QString validateAndFixDetailsStructure(const QString& text);
    [[nodiscard]] static std::vector<DetailsBlock> parseDetailsBlocks(const QString& text);
    [[nodiscard]] static std::optional<qsizetype> findMatchingDetailsEnd(const QString& text, qsizetype start);

    // A complete LivePage tag (case-insensitive) with a non-empty slug.
    [[nodiscard]] static bool hasLivePageTag(const QString& text);
    // Text and LivePage segments in order: a fence wrapping exactly one tag is removed first; a
    // tag whose body is no JSON object stays text; a tag with an empty body yields nothing.
    [[nodiscard]] static std::vector<BubblePiece> splitLivePages(const QString& text);

    // The title of a details block without "<summary>".
    [[nodiscard]] static QString defaultDetailsTitle();
};

}  // namespace vorel
