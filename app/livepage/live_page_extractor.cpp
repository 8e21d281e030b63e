/*
 * Finds LivePage tags in message text and reads the JSON object in each body, either as a list of
 * matches, as data keyed by slug, or as text and page segments in reading order. The extracting
 * and splitting paths share one pattern, one trimming rule and one body parser, so they agree on
 * what counts as a page. They differ on a body that is not an object: extraction skips it, while
 * splitting keeps the tag as text.
 */
#include "livepage/live_page_extractor.h"

#include "platform/log.h"

#include <QRegularExpression>

namespace vorel {

namespace {

// Tag and attribute names match in any case, and the Unicode option makes \s accept spaces beyond
// ASCII.
constexpr auto kOptions = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& tagWithGroups() {
    // The body is matched lazily and ends at the first closing tag, so two tags in one text give
    // two matches and not one long one.
    static const QRegularExpression re(QStringLiteral(R"re(<LivePage\s+slug="([^"]+)"\s*>([\s\S]*?)</LivePage>)re"),
                                       kOptions);
    return re;
}

const QRegularExpression& bareTag() {
    static const QRegularExpression re(QStringLiteral(R"re(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)re"),
                                       kOptions);
    return re;
}

// A fence around exactly one tag; the language word is ASCII only, as Markdown writes it.
const QRegularExpression& fencedTag() {
    static const QRegularExpression re(
        QStringLiteral(R"re(```[A-Za-z0-9_]*\s*\n?(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)\s*\n?```)re"),
        kOptions);
    return re;
}

// isSpace() does not cover U+FEFF, the byte order mark, so it is named here.
bool isBodySpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

bool isBlank(QStringView text) {
    for (QChar c : text)
        if (!isBodySpace(c)) return false;
    return true;
}

// The body's object, or none (logged) when it is not a JSON object.
std::optional<Json> bodyObject(const QString& slug, const QString& body) {
    const std::optional<Json> data = parseJson(body);
    if (data && data->is_object()) return data;
    logLine(QStringLiteral("LivePageExtractor - the data of \"%1\" is not a JSON object").arg(slug));
    return std::nullopt;
}

}  // namespace

// Uses the same notion of space as isBlank(), so a body holding only spaces and byte order marks
// comes out empty.
QString LivePageExtractor::trimBody(QStringView body) {
    qsizetype start = 0;
    qsizetype end = body.size();
    while (start < end && isBodySpace(body[start])) ++start;
    while (end > start && isBodySpace(body[end - 1])) --end;
    return body.mid(start, end - start).toString();
}

QList<LivePageMatch> LivePageExtractor::extractFromContent(const QString& text) {
    QList<LivePageMatch> out;
    if (text.isEmpty()) return out;
    auto it = tagWithGroups().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString body = trimBody(m.capturedView(2));
        // An empty body is passed over before parsing, so it leaves no log line.
        if (body.isEmpty()) continue;
        const QString slug = m.captured(1);
        std::optional<Json> data = bodyObject(slug, body);
        if (!data) continue;
        // The positions count UTF-16 units in the given text, and the end is the one just after
        // the tag.
        out.append(LivePageMatch{slug, std::move(*data), m.capturedStart(0), m.capturedEnd(0)});
    }
    return out;
}

Json LivePageExtractor::extractFromMessages(const Json& messages) {
    Json out = Json::object();
    if (!messages.is_array() || messages.empty()) return out;
    // Only the last message is searched; earlier ones add nothing.
    const Json& last = messages.back();
    const QString content = last.is_object() ? jsonText(last, "content") : QString();
    // When a slug occurs twice, the later tag's data replaces the earlier.
    for (LivePageMatch& match : extractFromContent(content)) out[toStd(match.slug)] = std::move(match.data);
    return out;
}

bool LivePageExtractor::hasLivePageTag(const QString& text) { return !text.isEmpty() && text.contains(bareTag()); }

QString LivePageExtractor::removeLivePageTags(const QString& text) {
    if (text.isEmpty()) return text;
    QString out = text;
    // Removes tags by shape alone, whatever their body holds. The trim below also applies when
    // there was no tag.
    out.remove(bareTag());
    return out.trimmed();
}

QList<LivePageSegment> LivePageExtractor::splitContentWithLivePages(const QString& input) {
    QList<LivePageSegment> out;
    if (input.isEmpty()) return out;
    QString text = input;
    // Drops the code fence and keeps the tag inside, so the fence marks do not end up as text
    // segments around the page. The plain search spares texts without a fence the pattern.
    // Positions below refer to this changed text, not to the input.
    if (text.contains(QLatin1String("```"))) text.replace(fencedTag(), QStringLiteral("\\1"));

    const auto addText = [&out](QStringView piece) {
        // Blank pieces are dropped, but the others keep their outer spaces and line breaks.
        if (!isBlank(piece)) out.append(LivePageSegment{LivePageSegment::Type::Text, piece.toString(), {}, {}});
    };
    qsizetype previousEnd = 0;
    auto it = tagWithGroups().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        addText(QStringView(text).mid(previousEnd, m.capturedStart(0) - previousEnd));
        // Moved on before the body is looked at, so a tag with an empty body disappears and is not
        // repeated in the next piece of text.
        previousEnd = m.capturedEnd(0);
        const QString body = trimBody(m.capturedView(2));
        if (body.isEmpty()) continue;
        const QString slug = m.captured(1);
        // A body that is not an object leaves the whole tag visible as text, so nothing the reply
        // contained is lost.
        if (std::optional<Json> data = bodyObject(slug, body))
            out.append(LivePageSegment{LivePageSegment::Type::LivePage, m.captured(0), slug, std::move(*data)});
        else
            out.append(LivePageSegment{LivePageSegment::Type::Text, m.captured(0), {}, {}});
    }
    addText(QStringView(text).mid(previousEnd));
    // Reached when the text held only tags with empty bodies: it is then returned whole as one
    // text segment. Blank text gives an empty list.
    if (out.isEmpty() && !isBlank(text)) out.append(LivePageSegment{LivePageSegment::Type::Text, text, {}, {}});
    return out;
}

}  // namespace vorel
