/*
 * Splits UTF-8 text into pieces with a regular expression and encodes each piece into token ranks
 * by byte-pair merging. Loading reads a JSON file, decodes its tokens into one shared byte arena,
 * builds a hash table over them and compiles the pattern; this has to be complete before any text
 * is encoded. Counting and encoding follow the same path, from the splitter through the merge step
 * to a callback that receives one rank per token. Merging looks up byte sequences in the table and
 * always joins the adjacent pair with the lowest rank.
 */
#include "ai/bpe_encoding.h"

#include "ai/unicode_classes_gen.h"
#include "core/json.h"
#include "platform/log.h"

// Must stand before the include: it selects the 8-bit library, whose offsets count bytes and so
// fit the UTF-8 text directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <queue>

namespace vorel {

namespace {
// Pieces up to this many bytes merge by rescanning (cheap for the usual short word); longer ones
// (a run of CJK text is one piece) use a heap so that they stay O(n log n).
constexpr std::size_t kShortPiece = 48;

// Building and searching the table must both use this hash. The length is part of the seed because
// the tail is padded with zeros: without it, "a" and "a" followed by a zero byte would start from
// the same state. Words are read in the machine's byte order, so the values are not portable
// between machines.
inline uint64_t hashBytes(const char* p, std::size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

// Writes the ranges as escapes such as "\x{41}-\x{5A}", without brackets, so that the text can be
// put inside a character class. Two eight-digit values need 25 characters and a terminator, which
// fits the buffer.
template <std::size_t N>
std::string rangesOf(const unicode15::Range (&ranges)[N]) {
    std::string out;
    char buffer[40];
    for (const auto& r : ranges) {
        std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", unsigned(r.first), unsigned(r.last));
        out += buffer;
    }
    return out;
}
}  // namespace

std::string BpeEncoding::withCurrentUnicodeClasses(const std::string& pattern) {
    // The system's PCRE2 classifies by Unicode 14: the letters and numbers added since (CJK
    // Extensions H and I, Kawi, Nag Mundari, Kaktovik numerals, …) join \p{L} and \p{N} here, so a
    // piece splits where the reference encoder splits it.
    static const std::string letters = rangesOf(unicode15::kLetters);
    static const std::string numbers = rangesOf(unicode15::kNumbers);
    std::string out;
    out.reserve(pattern.size() + letters.size() * 4);
    // Tracks whether the position is inside brackets, as the inserted text differs: outside,
    // "\p{L}+" becomes "[\p{L}…]+", so the quantifier covers the whole set; inside, the ranges are
    // added bare because the class is already open.
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const std::string_view rest(pattern.data() + i, pattern.size() - i);
            const bool letter = rest.starts_with("\\p{L}");
            const bool number = rest.starts_with("\\p{N}");
            if (letter || number) {
                const std::string& extra = letter ? letters : numbers;
                const std::string property(pattern, i, 5);
                out += inClass ? property + extra : "[" + property + extra + "]";
                // Four here and one from the loop step over the five characters of the property.
                i += 4;
                continue;
            }
            out += c;
            // An escape is copied as a pair, so that "\[" or "\]" does not count as the start or
            // end of a class.
            out += pattern[++i];
            continue;
        }
        if (c == '[' && !inClass) inClass = true;
        else if (c == ']' && inClass) inClass = false;
        out += c;
    }
    return out;
}

// Owns the compiled pattern and frees it together with the encoding.
struct BpeEncoding::Regex {
    pcre2_code* code = nullptr;
    ~Regex() {
        if (code) pcre2_code_free(code);
    }
};

// Defined after Regex because destroying the owned pointer needs the complete type.
BpeEncoding::~BpeEncoding() = default;

// Returns an encoding that is ready for use, or null with a log line when the file cannot be
// opened, its JSON lacks one of the two texts, or the pattern does not compile. The tokens must
// all be added before the table is built, since the table is sized by their number and stores
// their positions.
std::unique_ptr<BpeEncoding> BpeEncoding::loadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Token encoding not found: ") + path);
        return nullptr;
    }
    auto json = parseJson(f.readAll());
    // The object check comes first because a lookup by key is only valid on an object; a missing
    // key then reads as null and fails the string check.
    if (!json || !json->is_object() || !(*json)["pat_str"].is_string() || !(*json)["bpe_ranks"].is_string()) {
        logLine(QStringLiteral("Token encoding unreadable: ") + path);
        return nullptr;
    }
    std::unique_ptr<BpeEncoding> enc(new BpeEncoding());
    // bpe_ranks: lines of "<name> <first rank> <base64 token> <base64 token> …", ranks consecutive.
    const std::string& ranks = (*json)["bpe_ranks"].get_ref<const std::string&>();
    enc->m_arena.reserve(ranks.size() / 2);
    std::size_t lineStart = 0;
    while (lineStart < ranks.size()) {
        std::size_t lineEnd = ranks.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = ranks.size();
        std::string_view line(ranks.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        std::size_t sp1 = line.find(' ');
        if (sp1 == std::string_view::npos) continue;
        std::size_t sp2 = line.find(' ', sp1 + 1);
        const std::string_view offsetText =
            line.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
        // A line "x 100 YQ== Yg==" gives "a" rank 100 and "b" rank 101. A line that ends after the
        // number adds no token.
        uint32_t rank = uint32_t(std::stoul(std::string(offsetText)));
        std::size_t pos = sp2 == std::string_view::npos ? line.size() : sp2 + 1;
        while (pos < line.size()) {
            std::size_t next = line.find(' ', pos);
            if (next == std::string_view::npos) next = line.size();
            enc->addBase64Token(line.substr(pos, next - pos), rank++);
            pos = next + 1;
        }
    }
    enc->buildTable();

    const std::string pattern = withCurrentUnicodeClasses((*json)["pat_str"].get<std::string>());
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &err, &errOffset, nullptr);
    if (!code) {
        logLine(QStringLiteral("Token pattern does not compile at %1").arg(errOffset));
        return nullptr;
    }
    // The result is not checked because matching falls back to the interpreter when no JIT code
    // exists.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    enc->m_regex = std::make_unique<Regex>();
    enc->m_regex->code = code;
    return enc;
}

// Gathers six bits per character and emits a byte as soon as eight are there; leftover bits are
// dropped. "YQ==" supplies 12 bits, which give the byte "a" and four unused bits. The entry stores
// an offset and not a pointer, as the arena may move while it grows.
void BpeEncoding::addBase64Token(std::string_view base64, uint32_t rank) {
    // Decoded straight into the arena: a hundred thousand small tokens, no allocation each.
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
        return t;
    }();
    const uint32_t offset = uint32_t(m_arena.size());
    uint32_t bits = 0;
    int count = 0;
    for (const char c : base64) {
        const int8_t v = table[uint8_t(c)];
        if (v < 0) continue;  // padding
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            m_arena.push_back(char((bits >> count) & 0xFF));
        }
    }
    m_entries.push_back({offset, uint32_t(m_arena.size() - offset), rank});
}

// Open addressing with linear probing. The capacity is a power of two, so the mask replaces a
// division, and at least three times the number of entries: 100,000 tokens get 524,288 slots. A
// slot holds the entry's index plus one, with 0 meaning empty. Of two equal tokens the one added
// first is found.
void BpeEncoding::buildTable() {
    std::size_t cap = 1;
    while (cap < m_entries.size() * 3) cap <<= 1;
    m_slots.assign(cap, 0);
    m_mask = cap - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        uint64_t h = hashBytes(m_arena.data() + e.offset, e.length) & m_mask;
        while (m_slots[h]) h = (h + 1) & m_mask;
        m_slots[h] = uint32_t(i + 1);
    }
}

// Returns the token's rank, or -1 at the first empty slot. The loop ends because the table always
// keeps empty slots, even with no tokens, when its single slot is 0.
int64_t BpeEncoding::rankOf(const char* p, std::size_t n) const {
    uint64_t h = hashBytes(p, n) & m_mask;
    for (;;) {
        const uint32_t slot = m_slots[h];
        if (!slot) return -1;
        const Entry& e = m_entries[slot - 1];
        if (e.length == n && std::memcmp(m_arena.data() + e.offset, p, n) == 0) return e.rank;
        h = (h + 1) & m_mask;
    }
}

template <typename Sink>
void BpeEncoding::encodePiece(const char* p, std::size_t n, Sink&& sink) const {
    if (const int64_t whole = rankOf(p, n); whole >= 0) {
        sink(uint32_t(whole));
        return;
    }
    constexpr int64_t kNone = INT64_MAX;
    if (n <= kShortPiece) {
        // parts[i] = start of part i; rank[i] = rank of parts i and i+1 merged.
        std::size_t start[kShortPiece + 1];
        int64_t rank[kShortPiece + 1];
        std::fill(std::begin(rank), std::end(rank), kNone);
        std::size_t count = n;  // parts
        for (std::size_t i = 0; i < n; ++i) start[i] = i;
        // The extra entry marks the end of the last part, so part i always spans from start[i] to
        // start[i + 1].
        start[n] = n;
        auto pairRank = [&](std::size_t i) -> int64_t {
            if (i + 2 > count) return kNone;
            const int64_t r = rankOf(p + start[i], start[i + 2] - start[i]);
            return r < 0 ? kNone : r;
        };
        for (std::size_t i = 0; i + 1 < count; ++i) rank[i] = pairRank(i);
        // With "ab" at rank 300 and "bc" at rank 256, the piece "abc" joins "bc" first: the starts
        // 0, 1, 2, 3 become 0, 1, 3. If "abc" is no token, the result is "a" and "bc".
        while (count > 1) {
            std::size_t best = 0;
            int64_t bestRank = kNone;
            // The strict comparison keeps the leftmost of equal ranks.
            for (std::size_t i = 0; i + 1 < count; ++i)
                if (rank[i] < bestRank) bestRank = rank[i], best = i;
            if (bestRank == kNone) break;
            // Merge part best with best+1.
            for (std::size_t i = best + 1; i < count; ++i) start[i] = start[i + 1];
            for (std::size_t i = best + 1; i + 1 < count; ++i) rank[i] = rank[i + 1];
            // The count drops before the ranks are refreshed because `pairRank` uses it to see
            // whether a right neighbour exists. Only the two pairs that contain the merged part
            // can have changed.
            --count;
            rank[best] = pairRank(best);
            if (best > 0) rank[best - 1] = pairRank(best - 1);
        }
        for (std::size_t i = 0; i < count; ++i) {
            // A merged part always has a rank; only a single byte that is not in the table is sent
            // as 0, so it still counts as one token.
            const int64_t r = rankOf(p + start[i], start[i + 1] - start[i]);
            sink(uint32_t(r < 0 ? 0 : r));
        }
        return;
    }
    // Long piece: doubly linked parts and a heap of candidate merges (rank, start), checked when
    // popped. The smallest rank, leftmost first, merges next: the same order as the rescan above.
    std::vector<uint32_t> next(n), prev(n), end(n);
    std::vector<uint8_t> alive(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = uint32_t(i + 1);
        prev[i] = uint32_t(i == 0 ? UINT32_MAX : i - 1);
        end[i] = uint32_t(i + 1);
    }
    struct Cand {
        int64_t rank;
        uint32_t left;
        uint32_t rightEnd;
        bool operator>(const Cand& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
    };
    std::priority_queue<Cand, std::vector<Cand>, std::greater<Cand>> heap;
    // Queues the pair that starts at `left` if both parts exist and their bytes form a token. With
    // one call per starting pair and at most two per merge, the heap receives no more than 3(n -
    // 1) candidates.
    auto consider = [&](uint32_t left) {
        if (left >= n || !alive[left]) return;
        const uint32_t right = next[left];
        if (right >= n) return;
        const int64_t r = rankOf(p + left, end[right] - left);
        if (r >= 0) heap.push({r, left, end[right]});
    };
    for (uint32_t i = 0; i + 1 < n; ++i) consider(i);
    while (!heap.empty()) {
        const Cand c = heap.top();
        heap.pop();
        if (!alive[c.left]) continue;
        const uint32_t right = next[c.left];
        // Parts only grow, so an unchanged right end proves that neither part has merged since the
        // candidate was queued. Outdated candidates are dropped here and need not be searched for
        // in the heap.
        if (right >= n || end[right] != c.rightEnd) continue;  // stale
        end[c.left] = end[right];
        // The right part disappears and the left one keeps its start, so the links on both sides
        // must be closed before the new neighbours are considered.
        alive[right] = 0;
        next[c.left] = next[right];
        if (next[right] < n) prev[next[right]] = c.left;
        consider(c.left);
        if (prev[c.left] != UINT32_MAX) consider(prev[c.left]);
    }
    // Byte 0 always starts a part, since only right-hand parts are absorbed.
    for (uint32_t i = 0; i < n; i = next[i]) {
        const int64_t r = rankOf(p + i, end[i] - i);
        sink(uint32_t(r < 0 ? 0 : r));
    }
}

template <typename Sink>
void BpeEncoding::split(std::string_view utf8, Sink&& onPiece) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(m_regex->code, nullptr);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(utf8.data());
    PCRE2_SIZE offset = 0;
    const PCRE2_SIZE length = utf8.size();
    uint32_t options = 0;
    while (offset < length) {
        const int rc = pcre2_match(m_regex->code, subject, length, offset, options, md, nullptr);
        // Later searches start where a match ended, on a character boundary, so checking the text
        // again would only cost time.
        options = PCRE2_NO_UTF_CHECK;  // checked once, on the first match
        // Covers the end of the matches as well as errors, such as text that is not valid UTF-8,
        // which yields no pieces.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        if (ov[1] <= ov[0]) break;  // the pattern never matches empty text; stop rather than loop
        onPiece(utf8.data() + ov[0], std::size_t(ov[1] - ov[0]));
        offset = ov[1];
    }
    pcre2_match_data_free(md);
}

// Gives the same number as the length of `encode`'s result, without storing the ranks.
std::size_t BpeEncoding::countTokens(std::string_view utf8) const {
    std::size_t count = 0;
    split(utf8, [&](const char* p, std::size_t n) { encodePiece(p, n, [&](uint32_t) { ++count; }); });
    return count;
}

std::vector<uint32_t> BpeEncoding::encode(std::string_view utf8) const {
    std::vector<uint32_t> out;
    split(utf8, [&](const char* p, std::size_t n) { encodePiece(p, n, [&](uint32_t r) { out.push_back(r); }); });
    return out;
}

}  // namespace vorel
