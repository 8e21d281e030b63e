/*
 * Computes the edits that turn one text into another, as runs of equal, deleted and inserted text.
 * Texts become UTF-32 first, so that no piece splits a surrogate pair. Differ strips the common
 * ends, tries shortcuts, then searches for a point to split at and recurses, merging the pieces at
 * each level; semantic cleanup then trades a minimal diff for a readable one. Line diffs use the
 * same engine, with each distinct line replaced by a number. One deadline covers a whole
 * recursion, and compare() falls back to a line diff when it passes.
 */
#include "core/text_diff.h"

#include <QChar>
#include <QHash>
#include <algorithm>
#include <string>
#include <unordered_map>

namespace vorel {

namespace {

using Text = std::u32string;
using Op = TextDiff::Operation;
using Clock = TextDiff::Clock;

// One run of the diff. Joining the pieces that are not insertions gives the old text, and joining
// those that are not deletions gives the new one; each pass below has to preserve this.
struct Piece {
    Op op;
    Text text;
};
using Pieces = std::vector<Piece>;

Text toCodePoints(const QString& s) {
    const QList<uint> points = s.toUcs4();
    return Text(points.begin(), points.end());
}

QString fromCodePoints(const Text& t) { return QString::fromUcs4(t.data(), qsizetype(t.size())); }

// One run of the method over code points (or, in the line pass, over line numbers).
class Differ {
public:
    // A deadline of time_point::max() means no limit. It also turns halfMatch() off, since that
    // shortcut gives up a minimal diff for speed.
    explicit Differ(Clock::time_point deadline)
        : m_deadline(deadline), m_limited(deadline != Clock::time_point::max()) {}

    // Set by bisect() and not cleared again by this class. The pieces are still a correct diff
    // then, but a coarse one.
    bool timedOut = false;

    // Diffs two texts by trimming what they share at both ends and handing the rest to compute().
    // Two empty texts give no pieces at all, not an empty equality.
    Pieces main(Text a, Text b, bool checkLines) {
        if (a == b) {
            if (a.empty()) return {};
            return {{Op::Equal, std::move(a)}};
        }
        const size_t prefix = commonPrefix(a, b);
        const Text commonPrefixText = a.substr(0, prefix);
        a.erase(0, prefix);
        b.erase(0, prefix);
        // Measured after the prefix is gone, so the two cannot claim the same characters. For "aa"
        // and "aaa" the prefix takes both letters of the first text, the suffix is 0 and one "a"
        // is left to insert.
        const size_t suffix = commonSuffix(a, b);
        const Text commonSuffixText = a.substr(a.size() - suffix);
        a.resize(a.size() - suffix);
        b.resize(b.size() - suffix);

        Pieces diffs = compute(a, b, checkLines);
        if (!commonPrefixText.empty()) diffs.insert(diffs.begin(), {Op::Equal, commonPrefixText});
        if (!commonSuffixText.empty()) diffs.push_back({Op::Equal, commonSuffixText});
        // The recursion joins its partial results without tidying them, so neighbouring pieces of
        // the same kind are merged here.
        cleanupMerge(diffs);
        return diffs;
    }

    static size_t commonPrefix(const Text& a, const Text& b) {
        const size_t n = std::min(a.size(), b.size());
        size_t i = 0;
        while (i < n && a[i] == b[i]) ++i;
        return i;
    }

    static size_t commonSuffix(const Text& a, const Text& b) {
        const size_t n = std::min(a.size(), b.size());
        size_t i = 0;
        while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
        return i;
    }

    // How far the end of `a` overlaps the start of `b`.
    static size_t commonOverlap(Text a, Text b) {
        const size_t la = a.size(), lb = b.size();
        if (la == 0 || lb == 0) return 0;
        // An overlap cannot be longer than the shorter text, so just the end of `a` and the start
        // of `b` of that length are kept.
        if (la > lb)
            a = a.substr(la - lb);
        else if (la < lb)
            b = b.substr(0, la);
        const size_t length = std::min(la, lb);
        if (a == b) return length;
        size_t best = 0;
        size_t len = 1;
        for (;;) {
            // Looks in `b` for the last len characters of `a`. Finding them at a later position
            // means an overlap must be longer by that distance, so len jumps there. For "xab" and
            // "abc", "b" is found at 1, len becomes 2, "ab" matches the start and 2 is the best;
            // "xab" is then not found and ends the loop.
            const Text pattern = a.substr(length - std::min(len, length));
            const size_t found = b.find(pattern);
            if (found == Text::npos) return best;
            len += found;
            if (found == 0 || a.compare(length - len, len, b, 0, len) == 0) {
                best = len;
                ++len;
            }
        }
    }

    static void cleanupMerge(Pieces& diffs);
    // `shiftToBoundaries`: also slide single edits to word and line boundaries (for characters;
    // pieces of whole lines stay whole without it).
    static void cleanupSemantic(Pieces& diffs, bool shiftToBoundaries = true);
    static void cleanupSemanticLossless(Pieces& diffs);

private:
    // Diffs two texts that differ and share no prefix or suffix, which main() has seen to. The
    // cases run from cheapest to dearest, and later ones rely on the earlier ones having been
    // ruled out.
    Pieces compute(const Text& a, const Text& b, bool checkLines) {
        if (a.empty()) return {{Op::Insert, b}};
        if (b.empty()) return {{Op::Delete, a}};
        const bool aLonger = a.size() > b.size();
        const Text& longText = aLonger ? a : b;
        const Text& shortText = aLonger ? b : a;
        const size_t i = longText.find(shortText);
        // The shorter text lies whole inside the longer one, so what surrounds it is the edit.
        // Neither outer piece is empty, because a match at an end would have been stripped as a
        // common prefix or suffix.
        if (i != Text::npos) {
            const Op outer = aLonger ? Op::Delete : Op::Insert;
            return {
                {outer, longText.substr(0, i)}, {Op::Equal, shortText}, {outer, longText.substr(i + shortText.size())}};
        }
        // A single character that the search above did not find in the longer text has nothing to
        // pair with.
        if (shortText.size() == 1) return {{Op::Delete, a}, {Op::Insert, b}};

        Text a1, a2, b1, b2, middle;
        // A long shared piece splits the problem into two smaller ones, before it and after it,
        // which are solved separately.
        if (halfMatch(a, b, a1, a2, b1, b2, middle)) {
            Pieces first = main(a1, b1, checkLines);
            Pieces second = main(a2, b2, checkLines);
            first.push_back({Op::Equal, middle});
            first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
            return first;
        }
        // The line pass calls main() with checkLines off. Otherwise a replaced block could come
        // back here with the same texts and recurse without end.
        if (checkLines && a.size() > 100 && b.size() > 100) return lineMode(a, b);
        return bisect(a, b);
    }

    // Searches shortText for each occurrence of a seed, a quarter of longText starting at i, and
    // grows each match in both directions, keeping the longest. On success out holds the parts of
    // longText before and after the match, the same two parts of shortText, and the match itself.
    bool halfMatchAt(const Text& longText, const Text& shortText, size_t i, Text out[5]) {
        const Text seed = longText.substr(i, longText.size() / 4);
        Text bestCommon, bestLongA, bestLongB, bestShortA, bestShortB;
        size_t j = shortText.find(seed);
        while (j != Text::npos) {
            const size_t prefixLength = commonPrefix(longText.substr(i), shortText.substr(j));
            const size_t suffixLength = commonSuffix(longText.substr(0, i), shortText.substr(0, j));
            if (bestCommon.size() < suffixLength + prefixLength) {
                bestCommon = shortText.substr(j - suffixLength, suffixLength) + shortText.substr(j, prefixLength);
                bestLongA = longText.substr(0, i - suffixLength);
                bestLongB = longText.substr(i + prefixLength);
                bestShortA = shortText.substr(0, j - suffixLength);
                bestShortB = shortText.substr(j + prefixLength);
            }
            j = shortText.find(seed, j + 1);
        }
        // A match shorter than half of the longer text is not worth the risk of a poorer split.
        if (bestCommon.size() * 2 < longText.size()) return false;
        out[0] = bestLongA;
        out[1] = bestLongB;
        out[2] = bestShortA;
        out[3] = bestShortB;
        out[4] = bestCommon;
        return true;
    }

    // Whether the texts share a piece at least half as long as the longer one (only when time is
    // limited: the split may give a longer diff than the full search).
    bool halfMatch(const Text& a, const Text& b, Text& a1, Text& a2, Text& b1, Text& b2, Text& middle) {
        if (!m_limited) return false;
        const bool aLonger = a.size() > b.size();
        const Text& longText = aLonger ? a : b;
        const Text& shortText = aLonger ? b : a;
        // Below 4 characters the seed would be empty, and a text less than half as long as the
        // other cannot hold a piece of the needed size.
        if (longText.size() < 4 || shortText.size() * 2 < longText.size()) return false;
        Text hm1[5], hm2[5];
        // Seeds at the second and third quarters are enough to find such a piece. With 8
        // characters they cover positions 2-3 and 4-5, and any run of 4 contains one of these
        // pairs whole.
        const bool found1 = halfMatchAt(longText, shortText, (longText.size() + 3) / 4, hm1);
        const bool found2 = halfMatchAt(longText, shortText, (longText.size() + 1) / 2, hm2);
        if (!found1 && !found2) return false;
        const Text* hm = !found2 ? hm1 : !found1 ? hm2 : (hm1[4].size() > hm2[4].size() ? hm1 : hm2);
        // The results are ordered by longer and shorter text, so they are put back in terms of a
        // and b.
        if (aLonger) {
            a1 = hm[0], a2 = hm[1], b1 = hm[2], b2 = hm[3];
        } else {
            b1 = hm[0], b2 = hm[1], a1 = hm[2], a2 = hm[3];
        }
        middle = hm[4];
        return true;
    }

    // A quick diff of whole lines first, then the replaced blocks again character by character.
    Pieces lineMode(const Text& a, const Text& b) {
        std::vector<Text> lines;
        Text ta, tb;
        linesToTokens(a, b, ta, tb, lines);
        // Each token stands for a whole line here, so this diff runs on far shorter sequences when
        // the lines are long.
        Pieces diffs = main(ta, tb, false);
        tokensToLines(diffs, lines);
        // Folds small chance matches, such as a lone blank line, into the edits around them, so
        // that the second pass gets larger blocks to work on.
        cleanupSemantic(diffs);

        // An empty equality at the end makes the loop handle a block that reaches the end of the
        // text. It is removed again below.
        diffs.push_back({Op::Equal, {}});
        size_t pointer = 0;
        size_t countDelete = 0, countInsert = 0;
        Text textDelete, textInsert;
        while (pointer < diffs.size()) {
            switch (diffs[pointer].op) {
            case Op::Insert:
                ++countInsert;
                textInsert += diffs[pointer].text;
                break;
            case Op::Delete:
                ++countDelete;
                textDelete += diffs[pointer].text;
                break;
            case Op::Equal:
                // Only a block with both deletions and insertions is diffed again; a pure
                // insertion or deletion has nothing to compare with.
                if (countDelete >= 1 && countInsert >= 1) {
                    Pieces sub = main(textDelete, textInsert, false);
                    const size_t start = pointer - countDelete - countInsert;
                    diffs.erase(diffs.begin() + long(start), diffs.begin() + long(pointer));
                    diffs.insert(diffs.begin() + long(start), sub.begin(), sub.end());
                    // Points back at the equality that closed the block. With the block at 1 and
                    // 2, the equality at 3 and four new pieces, start is 1 and the equality moves
                    // to 5.
                    pointer = start + sub.size();
                }
                countInsert = countDelete = 0;
                textDelete.clear();
                textInsert.clear();
                break;
            }
            ++pointer;
        }
        diffs.pop_back();
        return diffs;
    }

public:
    // Each distinct line becomes one token; token 0 is never used.
    static void linesToTokens(const Text& a, const Text& b, Text& ta, Text& tb, std::vector<Text>& lines) {
        // Slot 0 is filled with an empty line, so that a token is directly the index of its line.
        lines.assign(1, Text());
        std::unordered_map<Text, char32_t> index;
        // Both texts go through the same index, so a line gets the same token in each: "x\ny\n"
        // and "y\n" become {1, 2} and {2}. The line break is part of the line, so a last line
        // without one differs from the same words followed by one.
        auto munge = [&](const Text& text) {
            Text tokens;
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find(U'\n', start);
                if (end == Text::npos) end = text.size() - 1;
                Text line = text.substr(start, end + 1 - start);
                auto it = index.find(line);
                if (it != index.end()) {
                    tokens.push_back(it->second);
                } else {
                    const auto token = char32_t(lines.size());
                    lines.push_back(line);
                    index.emplace(std::move(line), token);
                    tokens.push_back(token);
                }
                start = end + 1;
            }
            return tokens;
        };
        ta = munge(a);
        tb = munge(b);
    }

    // Puts the lines back in place of their tokens. Until then the pieces hold numbers, not
    // characters, and must not be converted to a QString or scored for word boundaries.
    static void tokensToLines(Pieces& diffs, const std::vector<Text>& lines) {
        for (Piece& piece : diffs) {
            Text text;
            for (char32_t token : piece.text) text += lines[token];
            piece.text = std::move(text);
        }
    }

private:
    // Myers' middle snake: walks from both ends until the paths meet, then splits there.
    Pieces bisect(const Text& a, const Text& b) {
        const long n = long(a.size()), m = long(b.size());
        const long maxD = (n + m + 1) / 2;
        const long offset = maxD;
        const long length = 2 * maxD;
        std::vector<long> v1(size_t(length), -1), v2(size_t(length), -1);
        // A made-up start on diagonal 1 lets round d = 0 take x = 0 through the ordinary step. The
        // slot exists because compute() sends texts of at least two characters each.
        v1[size_t(offset + 1)] = 0;
        v2[size_t(offset + 1)] = 0;
        const long delta = n - m;
        // The parity of the length difference decides which walk can complete the shortest path:
        // the forward one when it is odd, the backward one when it is even. So the meeting test is
        // made in just one of the two loops.
        const bool front = delta % 2 != 0;
        // These narrow the range of diagonals once a walk has run off the right or bottom edge,
        // since going on there cannot lead to a meeting.
        long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (long d = 0; d < maxD; ++d) {
            // The clock is read once per round, not per diagonal, so a round that has begun is
            // finished even if the deadline passes meanwhile.
            if (Clock::now() > m_deadline) {
                timedOut = true;
                break;
            }
            for (long k1 = -d + k1start; k1 < d + 1 - k1end; k1 += 2) {
                const long k1Offset = offset + k1;
                // A step from diagonal k + 1 keeps x and inserts a character of `b`; one from k -
                // 1 raises x by one and deletes a character of `a`. The one that reaches further
                // is taken, and the outermost diagonals have a single neighbour to come from.
                long x1 = (k1 == -d || (k1 != d && v1[size_t(k1Offset - 1)] < v1[size_t(k1Offset + 1)]))
                              ? v1[size_t(k1Offset + 1)]
                              : v1[size_t(k1Offset - 1)] + 1;
                long y1 = x1 - k1;
                // Equal characters cost no edit, so the walk follows them as far as they go.
                while (x1 < n && y1 < m && a[size_t(x1)] == b[size_t(y1)]) {
                    ++x1;
                    ++y1;
                }
                v1[size_t(k1Offset)] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    // Finds the slot of the same diagonal in the backward walk, which numbers it
                    // delta - k1 because it counts from the other ends.
                    const long k2Offset = offset + delta - k1;
                    if (k2Offset >= 0 && k2Offset < length && v2[size_t(k2Offset)] != -1) {
                        // Turned into a position from the start, the backward walk can be compared
                        // with the forward one; the paths have met once x1 is at or past it.
                        const long x2 = n - v2[size_t(k2Offset)];
                        if (x1 >= x2) return bisectSplit(a, b, size_t(x1), size_t(y1));
                    }
                }
            }
            for (long k2 = -d + k2start; k2 < d + 1 - k2end; k2 += 2) {
                const long k2Offset = offset + k2;
                long x2 = (k2 == -d || (k2 != d && v2[size_t(k2Offset - 1)] < v2[size_t(k2Offset + 1)]))
                              ? v2[size_t(k2Offset + 1)]
                              : v2[size_t(k2Offset - 1)] + 1;
                long y2 = x2 - k2;
                // The same walk with both texts read from their ends.
                while (x2 < n && y2 < m && a[size_t(n - x2 - 1)] == b[size_t(m - y2 - 1)]) {
                    ++x2;
                    ++y2;
                }
                v2[size_t(k2Offset)] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const long k1Offset = offset + delta - k2;
                    if (k1Offset >= 0 && k1Offset < length && v1[size_t(k1Offset)] != -1) {
                        const long x1 = v1[size_t(k1Offset)];
                        // Recovers y from the slot index: k1Offset - offset is the diagonal, and y
                        // is x minus the diagonal.
                        const long y1 = offset + x1 - k1Offset;
                        if (x1 >= n - x2) return bisectSplit(a, b, size_t(x1), size_t(y1));
                    }
                }
            }
        }
        // Reached when time has run out, or when the walks never met, which means that the texts
        // share no character. Either way everything is replaced, which is a correct diff.
        return {{Op::Delete, a}, {Op::Insert, b}};
    }

    // Cuts both texts at the meeting point and diffs the halves on their own, under the same
    // deadline. Pieces that touch at the cut are merged by the main() call further up.
    Pieces bisectSplit(const Text& a, const Text& b, size_t x, size_t y) {
        Pieces first = main(a.substr(0, x), b.substr(0, y), false);
        Pieces second = main(a.substr(x), b.substr(y), false);
        first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
        return first;
    }

    Clock::time_point m_deadline;
    bool m_limited;
};

bool endsWith(const Text& t, const Text& suffix) {
    return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool startsWith(const Text& t, const Text& prefix) {
    return t.size() >= prefix.size() && t.compare(0, prefix.size(), prefix) == 0;
}

// Brings the pieces into normal form: between two equalities there remains at most one deletion
// followed by at most one insertion. The first pass gathers each run of edits and rewrites it when
// the next equality is reached; the second removes equalities by sliding edits over them.
// cleanupSemantic() relies on this order of deletion before insertion.
void Differ::cleanupMerge(Pieces& diffs) {
    // An empty equality at the end lets a closing run of edits be handled like the others. It may
    // receive a common suffix, and is dropped afterwards if it is still empty.
    diffs.push_back({Op::Equal, {}});
    size_t pointer = 0;
    size_t countDelete = 0, countInsert = 0;
    Text textDelete, textInsert;
    while (pointer < diffs.size()) {
        if (diffs[pointer].op == Op::Insert) {
            ++countInsert;
            textInsert += diffs[pointer].text;
            ++pointer;
        } else if (diffs[pointer].op == Op::Delete) {
            ++countDelete;
            textDelete += diffs[pointer].text;
            ++pointer;
        } else {
            if (countDelete + countInsert > 1) {
                if (countDelete != 0 && countInsert != 0) {
                    // What a deletion and an insertion have in common at the front was not
                    // changed, so it moves to the equality before them. Deleting "ax" and
                    // inserting "abc" becomes an equal "a", a deleted "x" and an inserted "bc".
                    size_t common = commonPrefix(textInsert, textDelete);
                    if (common != 0) {
                        const long x = long(pointer) - long(countDelete + countInsert) - 1;
                        if (x >= 0 && diffs[size_t(x)].op == Op::Equal) {
                            diffs[size_t(x)].text += textInsert.substr(0, common);
                        } else {
                            // The run stands at the very start and has no equality before it, so
                            // one is created. That shifts all later pieces by one, and pointer
                            // with them.
                            diffs.insert(diffs.begin(), {Op::Equal, textInsert.substr(0, common)});
                            ++pointer;
                        }
                        textInsert.erase(0, common);
                        textDelete.erase(0, common);
                    }
                    common = commonSuffix(textInsert, textDelete);
                    if (common != 0) {
                        diffs[pointer].text = textInsert.substr(textInsert.size() - common) + diffs[pointer].text;
                        textInsert.resize(textInsert.size() - common);
                        textDelete.resize(textDelete.size() - common);
                    }
                }
                Pieces replacement;
                if (!textDelete.empty()) replacement.push_back({Op::Delete, textDelete});
                if (!textInsert.empty()) replacement.push_back({Op::Insert, textInsert});
                pointer -= countDelete + countInsert;
                diffs.erase(diffs.begin() + long(pointer), diffs.begin() + long(pointer + countDelete + countInsert));
                diffs.insert(diffs.begin() + long(pointer), replacement.begin(), replacement.end());
                pointer += replacement.size() + 1;
            } else if (pointer != 0 && diffs[pointer - 1].op == Op::Equal) {
                diffs[pointer - 1].text += diffs[pointer].text;
                // The pointer stays, because the erase has moved the next piece into this place.
                diffs.erase(diffs.begin() + long(pointer));
            } else {
                ++pointer;
            }
            countInsert = countDelete = 0;
            textDelete.clear();
            textInsert.clear();
        }
    }
    if (diffs.back().text.empty()) diffs.pop_back();

    // Single edits between two equalities that can slide over one of them to remove it:
    // A<ins>BA</ins>C -> <ins>AB</ins>AC.
    bool changes = false;
    pointer = 1;
    while (diffs.size() >= 2 && pointer < diffs.size() - 1) {
        if (diffs[pointer - 1].op == Op::Equal && diffs[pointer + 1].op == Op::Equal) {
            // The references are valid until a piece is erased, so the texts are changed before
            // that.
            Text& previous = diffs[pointer - 1].text;
            Text& edit = diffs[pointer].text;
            Text& next = diffs[pointer + 1].text;
            if (endsWith(edit, previous)) {
                // An empty equality also passes the test above; it is just removed, with nothing
                // to slide.
                if (!previous.empty()) {
                    edit = previous + edit.substr(0, edit.size() - previous.size());
                    next = previous + next;
                }
                diffs.erase(diffs.begin() + long(pointer - 1));
                changes = true;
            } else if (startsWith(edit, next)) {
                // The mirror case: "A", an edit "CB" and "C" become "AC" and an edit "BC", and the
                // equality after the edit goes.
                previous += next;
                edit = edit.substr(next.size()) + next;
                diffs.erase(diffs.begin() + long(pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    // Removing an equality can bring two edits side by side, so everything is merged again until
    // nothing changes.
    if (changes) cleanupMerge(diffs);
}

// How well a boundary between `one` and `two` falls on a natural break: 6 best, 0 worst.
int boundaryScore(const Text& one, const Text& two) {
    // The start or end of a text counts as the best place for a boundary.
    if (one.empty() || two.empty()) return 6;
    const char32_t c1 = one.back();
    const char32_t c2 = two.front();
    const bool nonAlnum1 = !QChar::isLetterOrNumber(c1);
    const bool nonAlnum2 = !QChar::isLetterOrNumber(c2);
    const bool space1 = nonAlnum1 && QChar::isSpace(c1);
    const bool space2 = nonAlnum2 && QChar::isSpace(c2);
    const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n');
    const bool break2 = space2 && (c2 == U'\r' || c2 == U'\n');
    const bool blank1 = break1 && (endsWith(one, U"\n\n") || endsWith(one, U"\n\r\n"));
    const bool blank2 = break2 && (startsWith(two, U"\n\n") || startsWith(two, U"\r\n\n") ||
                                   startsWith(two, U"\n\r\n") || startsWith(two, U"\r\n\r\n"));
    if (blank1 || blank2) return 5;
    if (break1 || break2) return 4;
    // The end of a sentence or clause: "end." before " Next" scores 3, "foo" before " bar" 2,
    // "foo" before "(" 1, and a cut inside a word 0.
    if (nonAlnum1 && !space1 && space2) return 3;
    if (space1 || space2) return 2;
    if (nonAlnum1 || nonAlnum2) return 1;
    return 0;
}

// Moves an edit between two equalities sideways to where its borders read best; the old and new
// texts stay the same. "The c", an edit "at c" and "ame." first slide left to "The", " cat" and "
// came.", scoring 4. One step right gives "The ", "cat " and "came.", also 4, and the tie goes to
// the later position.
void Differ::cleanupSemanticLossless(Pieces& diffs) {
    size_t pointer = 1;
    while (diffs.size() >= 2 && pointer < diffs.size() - 1) {
        if (diffs[pointer - 1].op == Op::Equal && diffs[pointer + 1].op == Op::Equal) {
            Text equality1 = diffs[pointer - 1].text;
            Text edit = diffs[pointer].text;
            Text equality2 = diffs[pointer + 1].text;
            // Slide the edit as far left as it goes, then step right looking for the best boundary.
            const size_t common = commonSuffix(equality1, edit);
            if (common) {
                const Text shared = edit.substr(edit.size() - common);
                equality1.resize(equality1.size() - common);
                edit = shared + edit.substr(0, edit.size() - common);
                equality2 = shared + equality2;
            }
            Text bestEquality1 = equality1, bestEdit = edit, bestEquality2 = equality2;
            int bestScore = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
            // The edit can move right by one as long as its first character equals the one that
            // follows it: that character leaves the front and joins the end.
            while (!edit.empty() && !equality2.empty() && edit.front() == equality2.front()) {
                equality1.push_back(edit.front());
                edit = edit.substr(1);
                edit.push_back(equality2.front());
                equality2.erase(0, 1);
                const int score = boundaryScore(equality1, edit) + boundaryScore(edit, equality2);
                // >= prefers trailing rather than leading white space on edits.
                if (score >= bestScore) {
                    bestScore = score;
                    bestEquality1 = equality1;
                    bestEdit = edit;
                    bestEquality2 = equality2;
                }
            }
            if (diffs[pointer - 1].text != bestEquality1) {
                if (!bestEquality1.empty()) {
                    diffs[pointer - 1].text = bestEquality1;
                } else {
                    // An equality that has been used up is removed, and pointer steps back so that
                    // it still names the edit.
                    diffs.erase(diffs.begin() + long(pointer - 1));
                    --pointer;
                }
                diffs[pointer].text = bestEdit;
                if (!bestEquality2.empty()) {
                    diffs[pointer + 1].text = bestEquality2;
                } else {
                    diffs.erase(diffs.begin() + long(pointer + 1));
                    --pointer;
                }
            }
        }
        ++pointer;
    }
}

// Makes a diff easier to read in steps that depend on each other: short equalities between larger
// edits are folded in, the result is merged, edits are optionally slid to natural boundaries, and
// last a deletion and insertion that overlap are split. The diff may get longer, but describes the
// same two texts.
void Differ::cleanupSemantic(Pieces& diffs, bool shiftToBoundaries) {
    bool changes = false;
    // A stack of the indexes of equalities passed so far, so that the scan can step back after a
    // fold.
    std::vector<long> equalities;
    bool haveEquality = false;  // lastEqualityText is the text of the equality at equalities.back()
    Text lastEqualityText;
    long pointer = 0;
    // Characters inserted and deleted before the last equality (1) and after it (2).
    size_t insertions1 = 0, deletions1 = 0, insertions2 = 0, deletions2 = 0;
    while (pointer < long(diffs.size())) {
        Piece& piece = diffs[size_t(pointer)];
        if (piece.op == Op::Equal) {
            equalities.push_back(pointer);
            insertions1 = insertions2;
            deletions1 = deletions2;
            insertions2 = deletions2 = 0;
            lastEqualityText = piece.text;
            haveEquality = true;
        } else {
            (piece.op == Op::Insert ? insertions2 : deletions2) += piece.text.size();
            // An equality no longer than the edits on both sides of it is folded into them.
            if (haveEquality && !lastEqualityText.empty() &&
                lastEqualityText.size() <= std::max(insertions1, deletions1) &&
                lastEqualityText.size() <= std::max(insertions2, deletions2)) {
                // The equality becomes a deletion and an insertion of the same text. Deleting
                // "abc", keeping "x" and inserting "de" ends up, once merged, as deleting "abcx"
                // and inserting "xde".
                const long at = equalities.back();
                diffs.insert(diffs.begin() + at, {Op::Delete, lastEqualityText});
                diffs[size_t(at + 1)].op = Op::Insert;
                equalities.pop_back();
                // The equality before the folded one now borders on larger edits and may qualify
                // too, so it is dropped from the stack and the scan resumes after the one before
                // it, or at the start.
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : equalities.back();
                insertions1 = deletions1 = insertions2 = deletions2 = 0;
                haveEquality = false;
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMerge(diffs);
    if (shiftToBoundaries) cleanupSemanticLossless(diffs);

    // Overlaps between a deletion and the insertion after it become equalities when they are at
    // least half of either: <del>abcxxx</del><ins>xxxdef</ins> -> <del>abc</del>xxx<ins>def</ins>.
    size_t at = 1;
    while (at < diffs.size()) {
        if (diffs[at - 1].op == Op::Delete && diffs[at].op == Op::Insert) {
            const Text deletion = diffs[at - 1].text;
            const Text insertion = diffs[at].text;
            const size_t overlap1 = commonOverlap(deletion, insertion);
            // The opposite overlap: the end of the insertion matches the start of the deletion.
            const size_t overlap2 = commonOverlap(insertion, deletion);
            if (overlap1 >= overlap2) {
                if (double(overlap1) >= deletion.size() / 2.0 || double(overlap1) >= insertion.size() / 2.0) {
                    diffs.insert(diffs.begin() + long(at), {Op::Equal, insertion.substr(0, overlap1)});
                    diffs[at - 1].text = deletion.substr(0, deletion.size() - overlap1);
                    diffs[at + 1].text = insertion.substr(overlap1);
                    ++at;
                }
            } else if (double(overlap2) >= deletion.size() / 2.0 || double(overlap2) >= insertion.size() / 2.0) {
                diffs.insert(diffs.begin() + long(at), {Op::Equal, deletion.substr(0, overlap2)});
                // The pieces change order here, as the insertion now comes first: deleting
                // "xxxabc" and inserting "defxxx" becomes an inserted "def", an equal "xxx" and a
                // deleted "abc".
                diffs[at - 1] = {Op::Insert, insertion.substr(0, insertion.size() - overlap2)};
                diffs[at + 1] = {Op::Delete, deletion.substr(overlap2)};
                ++at;
            }
            ++at;
        }
        ++at;
    }
}

TextDiff::Edits toEdits(const Pieces& pieces) {
    TextDiff::Edits edits;
    edits.reserve(pieces.size());
    for (const Piece& p : pieces) edits.push_back({p.op, fromCodePoints(p.text)});
    return edits;
}

Pieces toPieces(const TextDiff::Edits& edits) {
    Pieces pieces;
    pieces.reserve(edits.size());
    for (const auto& e : edits) pieces.push_back({e.operation, toCodePoints(e.text)});
    return pieces;
}

}  // namespace

// Returns the merged diff without semantic cleanup. When timedOut is given, it tells whether the
// deadline cut the search short.
TextDiff::Edits TextDiff::diffMain(const QString& before, const QString& after, bool checkLines,
                                   Clock::time_point deadline, bool* timedOut) {
    Differ differ(deadline);
    Pieces pieces = differ.main(toCodePoints(before), toCodePoints(after), checkLines);
    if (timedOut) *timedOut = differ.timedOut;
    return toEdits(pieces);
}

void TextDiff::cleanupSemantic(Edits& edits) {
    Pieces pieces = toPieces(edits);
    Differ::cleanupSemantic(pieces);
    edits = toEdits(pieces);
}

// Diffs whole lines with no time limit, as each line counts as a single unit.
TextDiff::Edits TextDiff::lineDiff(const QString& before, const QString& after) {
    std::vector<Text> lines;
    Text ta, tb;
    Differ::linesToTokens(toCodePoints(before), toCodePoints(after), ta, tb, lines);
    Differ differ(Clock::time_point::max());
    Pieces pieces = differ.main(ta, tb, false);
    // Cleaned up while each line is one unit, so that every piece stays whole lines.
    Differ::cleanupSemantic(pieces, false);
    // Comes after the cleanup, which has to see tokens; on characters it could split lines at an
    // overlap.
    Differ::tokensToLines(pieces, lines);
    return toEdits(pieces);
}

// Diffs by character within the time budget, which bounds the search but not the cleanup after it.
TextDiff::Result TextDiff::compare(const QString& before, const QString& after, std::chrono::milliseconds budget) {
    Differ differ(Clock::now() + budget);
    Pieces pieces = differ.main(toCodePoints(before), toCodePoints(after), true);
    // The coarse partial diff is thrown away and the texts are compared afresh by lines, beyond
    // the budget; the flag in the result marks this case.
    if (differ.timedOut) return {lineDiff(before, after), true};
    Differ::cleanupSemantic(pieces);
    return {toEdits(pieces), false};
}

// Rebuilds the old text from the equalities and deletions, so the edits must include the unchanged
// parts.
QString TextDiff::beforeText(const Edits& edits) {
    QString out;
    for (const auto& e : edits)
        if (e.operation != Operation::Insert) out += e.text;
    return out;
}

// Rebuilds the new text in the same way, from the equalities and insertions.
QString TextDiff::afterText(const Edits& edits) {
    QString out;
    for (const auto& e : edits)
        if (e.operation != Operation::Delete) out += e.text;
    return out;
}

}  // namespace vorel
