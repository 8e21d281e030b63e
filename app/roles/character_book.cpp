/*
 * Turns a character card's world book into one flat knowledge text and carries edits of that text
 * back into the book. knowledgeText writes a segment for each enabled entry, closed by the
 * vectorization separator; fromKnowledgeText splits on the same separator and pairs segments with
 * enabled entries by position. The written layout, the parser and the test for enabled entries
 * therefore have to change together. Shape errors are thrown as runtime_error with text in the UI
 * language.
 */
#include "roles/character_book.h"

#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "worldinfo/vectorization_service.h"

#include <algorithm>
#include <stdexcept>

namespace vorel {

namespace {

// Long enough for any book's name, short enough for every file system's limit.
constexpr qsizetype kMaxNameLength = 100;

std::runtime_error bookError(const char* zh, const char* en) {
    return std::runtime_error(pickText(zh, en).toStdString());
}

}  // namespace

// A name inside a nested `data` object wins; without one there, the top-level name is used, and an
// empty string is returned when neither exists.
QString CharacterBook::cardName(const Json& data) {
    if (const Json* nested = jsonMember(data, "data"); nested && nested->is_object())
        if (const Json* name = jsonMember(*nested, "name")) return jsonAsText(*name);
    if (const Json* name = jsonMember(data, "name")) return jsonAsText(*name);
    return {};
}

QString CharacterBook::bookName(const Json& book) {
    if (const Json* name = jsonMember(book, "name")) return jsonAsText(*name);
    return pickText("未命名世界书", "Unnamed world book");
}

const Json& CharacterBook::entries(const Json& book) {
    const Json* list = jsonMember(book, "entries");
    if (!list || !list->is_array())
        throw bookError("世界书的 \"entries\" 必须是列表", "The world book's \"entries\" must be a list");
    return *list;
}

QString CharacterBook::knowledgeText(const Json& book, const QString& cardName, const QString& aboutLabel) {
    const QString marker = QString::fromLatin1(VectorizationService::kSeparator);
    QString text;
    for (const Json& entry : entries(book)) {
        if (!entry.is_object()) throw bookError("世界书条目必须是对象", "A world book entry must be an object");
        const auto enabled = entry.find("enabled");
        // Entries that are not enabled are skipped before their keys and content are checked, so a
        // malformed but disabled entry does not make the whole book fail.
        if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
        const Json* keys = jsonMember(entry, "keys");
        if (!keys || !keys->is_array())
            throw bookError("世界书条目的 \"keys\" 必须是列表", "A world book entry's \"keys\" must be a list");
        const Json* content = jsonMember(entry, "content");
        if (!content || !content->is_string())
            throw bookError("世界书条目的 \"content\" 必须是文本", "A world book entry's \"content\" must be text");
        QStringList keyTexts;
        for (const Json& key : *keys) keyTexts << jsonAsText(key);
        // Keys "a" and "b" with content "Hi" and the label "About " give the line "About a|b", the
        // line "Hi", an empty line, the marker line and another empty line.
        text += aboutLabel + keyTexts.join(QLatin1Char('|')) + QLatin1Char('\n');
        text += toQ(content->get<std::string>()).replace(QStringLiteral("{{char}}"), cardName) + QLatin1Char('\n');
        text += QLatin1Char('\n') + marker + QLatin1Char('\n') + QLatin1Char('\n');
    }
    return text;
}

QString CharacterBook::fileName(const QString& bookName, const QStringList& taken) {
    // The steps depend on their order: cutting first can leave a space or dot at the new end,
    // which the trimming then removes, and only after trimming is it known whether a stem is left.
    // A name of ".." ends up empty and gets the default name.
    QString stem = bookName.left(kMaxNameLength);
    for (QChar& c : stem)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.category() == QChar::Other_Control) c = QLatin1Char('_');
    // Dots and spaces at the ends would hide the file or vanish on some file systems.
    while (!stem.isEmpty() && (stem.front() == QLatin1Char('.') || stem.front().isSpace())) stem.remove(0, 1);
    while (!stem.isEmpty() && (stem.back() == QLatin1Char('.') || stem.back().isSpace())) stem.chop(1);
    if (stem.isEmpty()) stem = pickText("未命名世界书", "Unnamed world book");
    // A hundred ideographs are three hundred bytes: the name is cut to what the file system takes,
    // with room for the " (2)" of a second book of the name and the ".txt".
    stem = FileNameUtils::boundedFileName(stem, FileNameUtils::kMaxNameBytes - 12);
    QString name = stem + QStringLiteral(".txt");
    // With "A.txt" and "A (2).txt" taken, the result is "A (3).txt".
    for (int n = 2; taken.contains(name); ++n) name = stem + QStringLiteral(" (%1).txt").arg(n);
    return name;
}

namespace {

struct Segment {
    QStringList keys;
    QString content;
    bool operator==(const Segment&) const = default;
};

// One segment of a knowledge-book text: its first line holds the keys (after the "About " label
// of either language), the rest is the content; the empty lines around the marker are not part
// of either.
Segment parseSegment(QString piece) {
    while (piece.startsWith(QLatin1Char('\n'))) piece.remove(0, 1);
    while (piece.endsWith(QLatin1Char('\n'))) piece.chop(1);
    Segment segment;
    const qsizetype lineEnd = piece.indexOf(QLatin1Char('\n'));
    // A piece of a single line is all keys and has empty content.
    QString keyLine = lineEnd < 0 ? piece : piece.left(lineEnd);
    segment.content = lineEnd < 0 ? QString() : piece.mid(lineEnd + 1);
    // At most one label is removed, so a key that itself starts with "About " keeps that text
    // after the written label is gone.
    for (const QString& label : {QStringLiteral("About "), QStringLiteral("关于 ")})
        if (keyLine.startsWith(label)) {
            keyLine = keyLine.mid(label.size());
            break;
        }
    // Empty parts are dropped, so "a||b" gives the keys "a" and "b", and a line with only the
    // label gives none.
    for (const QString& key : keyLine.split(QLatin1Char('|')))
        if (!key.isEmpty()) segment.keys << key;
    return segment;
}

QList<Segment> parseSegments(const QString& text) {
    QList<Segment> segments;
    for (const QString& piece : text.split(QString::fromLatin1(VectorizationService::kSeparator))) {
        // knowledgeText ends each segment with the marker, so splitting leaves a blank last piece;
        // counting it would add an empty entry to the book on every round trip.
        if (piece.trimmed().isEmpty()) continue;
        segments << parseSegment(piece);
    }
    return segments;
}

// Must agree with the test in knowledgeText: an entry counted by one and not by the other would
// shift the pairing of all later segments.
bool isEnabled(const Json& entry) {
    const auto enabled = entry.find("enabled");
    return enabled != entry.end() && enabled->is_boolean() && enabled->get<bool>();
}

}  // namespace

// `cardName` has to be the name the text was written with; otherwise entries using {{char}}
// compare as changed. A book without an `entries` list is returned as it is.
Json CharacterBook::fromKnowledgeText(const Json& book, const QString& current, const QString& cardName) {
    const Json* list = jsonMember(book, "entries");
    if (!list || !list->is_array()) return book;
    const QList<Segment> segments = parseSegments(current);
    Json entries = Json::array();
    qsizetype next = 0;
    qint64 lastOrder = 0;
    for (const Json& entry : *list) {
        // Taken before any entry is skipped or dropped, so the maximum also covers disabled and
        // removed entries and new entries sort after all of them.
        if (const Json* order = jsonMember(entry, "insertion_order"); order && order->is_number_integer())
            lastOrder = std::max(lastOrder, order->get<qint64>());
        if (!entry.is_object() || !isEnabled(entry)) {
            entries.push_back(entry);
            continue;
        }
        // With three enabled entries and two segments, the third entry finds none left and is
        // dropped.
        if (next >= segments.size()) continue;  // its segment was removed
        const Segment& now = segments[next++];
        QString written;
        // An entry that knowledgeText refuses leaves `written` empty, so it matches no segment and
        // takes the keys and content of its own. The fixed English label does no harm, as the
        // parser strips either language's.
        try {
            Json one = Json::object();
            one["entries"] = Json::array({entry});
            written = CharacterBook::knowledgeText(one, cardName, QStringLiteral("About "));
        } catch (const std::exception&) {
        }
        const QList<Segment> was = parseSegments(written);
        // The entry is compared through its own written and parsed form, so losses of the format
        // do not count as edits. With the card name "Mia", "{{char}} smiles" is written as "Mia
        // smiles"; if that is still there, the original entry is kept, placeholder included.
        if (was.size() == 1 && was.first() == now) {
            entries.push_back(entry);
            continue;
        }
        // Starts from a copy so that fields the text does not carry, such as the insertion order,
        // survive the edit.
        Json changed = entry;
        changed["keys"] = Json::array();
        for (const QString& key : now.keys) changed["keys"].push_back(toStd(key));
        changed["content"] = toStd(now.content);
        entries.push_back(std::move(changed));
    }
    // Segments beyond the last enabled entry are additions. If the highest order found was 4, two
    // of them get 5 and 6; in a book without orders they start at 1.
    for (; next < segments.size(); ++next) {
        Json added = Json::object();
        added["keys"] = Json::array();
        for (const QString& key : segments[next].keys) added["keys"].push_back(toStd(key));
        added["content"] = toStd(segments[next].content);
        added["extensions"] = Json::object();
        added["enabled"] = true;
        added["insertion_order"] = ++lastOrder;
        added["use_regex"] = false;
        entries.push_back(std::move(added));
    }
    Json out = book;
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace vorel
