#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QList>
#include <QString>

namespace vorel {

// One tag found in a reply. Offsets count UTF-16 code units (QString indices) of the searched text.
struct LivePageMatch {
    QString slug;  // as written
    Json data;     // the body's JSON object
    qsizetype startIndex = 0;
    qsizetype endIndex = 0;  // just behind the closing tag
};

// A piece of a reply split for display: text between tags (untouched), or a tag with its data.
struct LivePageSegment {
    enum class Type { Text, LivePage };
    Type type = Type::Text;
    QString content;  // Text: the piece as it stands; LivePage: the whole tag
    QString slug;     // LivePage only
    Json data;        // LivePage only

    bool operator==(const LivePageSegment&) const = default;
};

// The LivePage tags of replies: <LivePage slug="…">{JSON object}</LivePage>, letters in any case,
// no other attribute, the body ending at the first closing tag. Stateless text work that never
// fails; every place that reads, strips or splits tags goes through here so they agree on what a
// tag is.
class VOREL_EXPORT LivePageExtractor final {
public:
    LivePageExtractor() = delete;

    // Every tag whose trimmed body is a JSON object, in text order.
    [[nodiscard]] static QList<LivePageMatch> extractFromContent(const QString& text);
    // slug → data of the tags of the last message (whatever its role); a later tag of a slug wins.
    [[nodiscard]] static Json extractFromMessages(const Json& messages);
    // Whether the text holds a complete tag (its body need not be valid).
    [[nodiscard]] static bool hasLivePageTag(const QString& text);
    // The text without its tags, trimmed.
    [[nodiscard]] static QString removeLivePageTags(const QString& text);
    // Text and LivePage segments for display. A code fence holding just one tag is unwrapped; a tag
    // with an empty body disappears; one whose body is no JSON object stays as text; blank pieces
    // between tags give no segment.
    [[nodiscard]] static QList<LivePageSegment> splitContentWithLivePages(const QString& text);

    // Trimmed of Unicode white space and the byte-order mark.
    [[nodiscard]] static QString trimBody(QStringView body);
};

}  // namespace vorel
