#include "worldinfo/chinese_segmenter.h"
#include "core/future_await.h"
#include "storage/path_utils.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cppjieba/DictTrie.hpp>
#include <cppjieba/HMMModel.hpp>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorel {

namespace {

using Runes = std::u32string;

constexpr double kMinLogProb = -3.14e100;

// The model's state order (B, E, M, S) and the order the decoder visits them in (B, M, E, S), with
// the states each may follow. Where two paths score the same, the later state letter wins; this is
// what the reference decoder does and what its users' indexes were built with.
enum State { B = 0, E = 1, M = 2, S = 3 };
constexpr State kVisitOrder[4] = {B, M, E, S};
constexpr char kLetter[4] = {'B', 'E', 'M', 'S'};
constexpr State kPrevious[4][2] = {{E, S} /*B*/, {B, M} /*E*/, {M, B} /*M*/, {S, E} /*S*/};

bool isHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FD5; }
bool isAsciiAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
// Characters that join a run handed to the dictionary.
bool isWordRunChar(char32_t c) {
    return isHan(c) || isAsciiAlnum(c) || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' || c == '%' ||
           c == '-';
}

cppjieba::RuneStrArray toRuneArray(const Runes& s, size_t from, size_t to) {
    cppjieba::RuneStrArray out;
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i) out.push_back(cppjieba::RuneStr(cppjieba::Rune(s[i]), 0, 0, uint32_t(i), 1));
    return out;
}

// The dictionary parser aborts the process on a line that is not "word frequency tag". Checks the
// file the same way first and answers the total of the frequencies (the route's denominator).
double checkDictionary(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::vector<std::string> fields;
    double total = 0;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        limonp::Split(line, fields, " ");
        if (fields.size() != 3) throw std::runtime_error(path + ": malformed line " + std::to_string(lineNo));
        total += std::atof(fields[1].c_str());
    }
    if (lineNo == 0 || !(total > 0)) throw std::runtime_error(path + ": no words");
    return total;
}

// The model parser aborts on a missing or malformed section: five lines of four numbers, then
// four emission lines of "character:probability" pairs.
void checkModel(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::vector<std::string> fields;
    std::vector<std::string> pair;
    int section = 0;
    while (section < 9 && std::getline(in, line)) {
        limonp::Trim(line);
        if (line.empty() || limonp::StartsWith(line, "#")) continue;
        if (section < 5) {
            limonp::Split(line, fields, " ");
            if (fields.size() != 4) throw std::runtime_error(path + ": malformed probability line");
        } else {
            limonp::Split(line, fields, ",");
            for (const auto& f : fields) {
                limonp::Split(f, pair, ":");
                cppjieba::Unicode u;
                if (pair.size() != 2 || !cppjieba::DecodeUTF8RunesInString(pair[0], u) || u.size() != 1)
                    throw std::runtime_error(path + ": malformed emission line");
            }
        }
        ++section;
    }
    if (section < 9) throw std::runtime_error(path + ": incomplete model");
}

struct LoadResult {
    std::shared_ptr<const ChineseSegmenter> segmenter;
    QString error;
};

struct SharedState {
    QMutex mutex;
    QString dirOverride;
    int generation = 0;
    std::shared_ptr<const ChineseSegmenter> loaded;
    std::optional<QFuture<LoadResult>> pending;
};

SharedState& sharedState() {
    static SharedState state;
    return state;
}


// Word-case properties as Unicode defines them for the final-sigma rule: cased letters, and the
// characters a word may hold between them without ending (marks, format characters, modifier
// letters and symbols, apostrophes and the word-inner punctuation).
bool isCased(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase ||
           category == QChar::Letter_Titlecase;
}

bool isCaseIgnorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    static constexpr char32_t kInner[] = {U'\'', U'.', U':', 0x00B7, 0x0387, 0x05F4, 0x2018, 0x2019,
                                          0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(std::begin(kInner), std::end(kInner), c) != std::end(kInner);
}

}  // namespace

QString ChineseSegmenter::foldCase(const QString& text) {
    constexpr char32_t kCapitalSigma = 0x03A3;
    if (!text.contains(QChar(kCapitalSigma))) return text.toLower();
    // Qt maps one character at a time; the one mapping that depends on its neighbours is the final
    // sigma: a capital sigma after a cased letter (case-ignorables between) and not before one
    // becomes "ς", any other "σ".
    const QList<uint> points = text.toUcs4();
    QString out;
    out.reserve(text.size());
    qsizetype segment = 0;  // start (in UTF-16 units) of the text not yet folded
    qsizetype offset = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        const qsizetype width = QChar::requiresSurrogates(c) ? 2 : 1;
        if (c == kCapitalSigma) {
            out += text.mid(segment, offset - segment).toLower();
            qsizetype before = i - 1;
            while (before >= 0 && isCaseIgnorable(points[before])) --before;
            qsizetype after = i + 1;
            while (after < points.size() && isCaseIgnorable(points[after])) ++after;
            const bool final = before >= 0 && isCased(points[before]) && !(after < points.size() && isCased(points[after]));
            out += QChar(final ? 0x03C2 : 0x03C3);
            segment = offset + width;
        }
        offset += width;
    }
    out += text.mid(segment).toLower();
    return out;
}

struct ChineseSegmenter::Data {
    std::unique_ptr<cppjieba::DictTrie> dict;
    std::unique_ptr<cppjieba::HMMModel> model;
    double total = 0;
    double logTotal = 0;

    const cppjieba::DictUnit* find(const Runes& s, size_t from, size_t to) const {
        const cppjieba::RuneStrArray runes = toRuneArray(s, from, to);
        return dict->Find(runes.begin(), runes.end());
    }
    bool isWord(const Runes& s, size_t from, size_t to) const { return find(s, from, to) != nullptr; }

    // The route scores a word by log(frequency) - log(total), the unknown single character by
    // log(1) - log(total). The trie keeps log(frequency / total); the exact frequency is recovered
    // so that near-equal routes are ranked exactly as the reference does.
    double wordScore(const cppjieba::DictUnit* unit) const {
        if (!unit) return 0.0 - logTotal;
        const double freq = double(std::llround(std::exp(unit->weight) * total));
        return std::log(freq) - logTotal;
    }

    double emission(State y, char32_t c) const {
        return model->GetEmitProb(model->emitProbVec[y], cppjieba::Rune(c), kMinLogProb);
    }

    void cut(const Runes& s, std::vector<Runes>& out) const;
    void cutByDictionary(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const;
    void flushSingles(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const;
    void cutUnknown(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const;
    void cutByModel(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const;
};

// Runs of word characters go to the dictionary; anything else is a word of its own ("\r\n" is
// one word).
void ChineseSegmenter::Data::cut(const Runes& s, std::vector<Runes>& out) const {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (isWordRunChar(s[i])) {
            size_t j = i;
            while (j < n && isWordRunChar(s[j])) ++j;
            cutByDictionary(s, i, j, out);
            i = j;
        } else if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') {
            out.push_back(U"\r\n");
            i += 2;
        } else {
            out.emplace_back(1, s[i]);
            ++i;
        }
    }
}

// The most probable route through the dictionary words; consecutive single characters are
// collected and handed to the model unless together they are a dictionary word.
void ChineseSegmenter::Data::cutByDictionary(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const {
    const size_t n = to - from;
    const cppjieba::RuneStrArray runes = toRuneArray(s, from, to);
    std::vector<cppjieba::Dag> dags;
    dict->Find(runes.begin(), runes.end(), dags);

    std::vector<double> score(n + 1, 0.0);
    std::vector<size_t> next(n + 1, 0);
    for (size_t k = n; k-- > 0;) {
        // The trie always offers the single character; it counts only when it is a word itself or
        // when no word starts here.
        bool any = false;
        for (const auto& [end, unit] : dags[k].nexts) any = any || unit != nullptr;
        bool first = true;
        for (const auto& [end, unit] : dags[k].nexts) {
            if (any && !unit) continue;
            const double value = wordScore(unit) + score[end + 1];
            if (first || value >= score[k]) {  // equal scores: the longer word
                score[k] = value;
                next[k] = end + 1;
                first = false;
            }
        }
    }

    size_t x = 0;
    size_t singlesFrom = 0;
    size_t singles = 0;
    while (x < n) {
        const size_t y = next[x];
        if (y - x == 1) {
            if (singles == 0) singlesFrom = from + x;
            ++singles;
        } else {
            if (singles) flushSingles(s, singlesFrom, singlesFrom + singles, out);
            singles = 0;
            out.emplace_back(s.substr(from + x, y - x));
        }
        x = y;
    }
    if (singles) flushSingles(s, singlesFrom, singlesFrom + singles, out);
}

void ChineseSegmenter::Data::flushSingles(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const {
    if (to - from == 1) {
        out.emplace_back(1, s[from]);
    } else if (!isWord(s, from, to)) {
        cutUnknown(s, from, to, out);
    } else {
        for (size_t i = from; i < to; ++i) out.emplace_back(1, s[i]);
    }
}

// Unknown text: Chinese runs through the model; elsewhere Latin letters and digits stay together
// (with a decimal part and a percent sign), and what lies between them is one word.
void ChineseSegmenter::Data::cutUnknown(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const {
    size_t i = from;
    while (i < to) {
        if (isHan(s[i])) {
            size_t j = i;
            while (j < to && isHan(s[j])) ++j;
            cutByModel(s, i, j, out);
            i = j;
            continue;
        }
        size_t blockEnd = i;
        while (blockEnd < to && !isHan(s[blockEnd])) ++blockEnd;
        size_t p = i;
        while (p < blockEnd) {
            size_t q = p;
            while (q < blockEnd && !isAsciiAlnum(s[q])) ++q;
            if (q > p) out.emplace_back(s.substr(p, q - p));
            if (q == blockEnd) break;
            size_t e = q;
            while (e < blockEnd && isAsciiAlnum(s[e])) ++e;
            if (e + 1 < blockEnd && s[e] == '.' && isAsciiDigit(s[e + 1])) {
                e += 1;
                while (e < blockEnd && isAsciiDigit(s[e])) ++e;
            }
            if (e < blockEnd && s[e] == '%') ++e;
            out.emplace_back(s.substr(q, e - q));
            p = e;
        }
        i = blockEnd;
    }
}

// Viterbi over the four word-position states.
void ChineseSegmenter::Data::cutByModel(const Runes& s, size_t from, size_t to, std::vector<Runes>& out) const {
    const size_t n = to - from;
    std::vector<std::array<double, 4>> v(n);
    std::vector<std::array<int, 4>> back(n);
    for (int y = 0; y < 4; ++y) v[0][y] = model->startProb[y] + emission(State(y), s[from]);
    for (size_t t = 1; t < n; ++t) {
        for (State y : kVisitOrder) {
            const double em = emission(y, s[from + t]);
            double best = 0;
            int bestFrom = -1;
            for (State y0 : kPrevious[y]) {
                const double value = v[t - 1][y0] + model->transProb[y0][y] + em;
                if (bestFrom < 0 || value > best || (value == best && kLetter[y0] > kLetter[bestFrom])) {
                    best = value;
                    bestFrom = y0;
                }
            }
            v[t][y] = best;
            back[t][y] = bestFrom;
        }
    }
    std::vector<int> states(n);
    int state = v[n - 1][E] > v[n - 1][S] ? E : S;
    for (size_t t = n; t-- > 0;) {
        states[t] = state;
        if (t > 0) state = back[t][state];
    }

    size_t begin = 0;
    size_t nextFrom = 0;
    for (size_t i = 0; i < n; ++i) {
        if (states[i] == B) {
            begin = i;
        } else if (states[i] == E) {
            out.emplace_back(s.substr(from + begin, i + 1 - begin));
            nextFrom = i + 1;
        } else if (states[i] == S) {
            out.emplace_back(1, s[from + i]);
            nextFrom = i + 1;
        }
    }
    if (nextFrom < n) out.emplace_back(s.substr(from + nextFrom, n - nextFrom));
}

ChineseSegmenter::ChineseSegmenter(std::unique_ptr<Data> data) : d(std::move(data)) {}
ChineseSegmenter::~ChineseSegmenter() = default;

std::shared_ptr<const ChineseSegmenter> ChineseSegmenter::load(const QString& dir) {
    const std::string dictPath = QDir(dir).filePath(QStringLiteral("jieba.dict.utf8")).toStdString();
    const std::string modelPath = QDir(dir).filePath(QStringLiteral("hmm_model.utf8")).toStdString();
    auto data = std::make_unique<Data>();
    data->total = checkDictionary(dictPath);
    data->logTotal = std::log(data->total);
    checkModel(modelPath);
    data->dict = std::make_unique<cppjieba::DictTrie>(dictPath);
    data->model = std::make_unique<cppjieba::HMMModel>(modelPath);
    return std::shared_ptr<const ChineseSegmenter>(new ChineseSegmenter(std::move(data)));
}

QString ChineseSegmenter::dictionaryDir() {
    {
        SharedState& state = sharedState();
        QMutexLocker lock(&state.mutex);
        if (!state.dirOverride.isEmpty()) return state.dirOverride;
    }
    return PathUtils::dataPath(QStringLiteral("jieba"));
}

void ChineseSegmenter::overrideDictionaryDir(const QString& dir) {
    SharedState& state = sharedState();
    QMutexLocker lock(&state.mutex);
    state.dirOverride = dir;
    state.loaded.reset();
    state.pending.reset();
    ++state.generation;
}

QCoro::Task<std::shared_ptr<const ChineseSegmenter>> ChineseSegmenter::shared() {
    SharedState& state = sharedState();
    QFuture<LoadResult> future;
    int generation = 0;
    {
        QMutexLocker lock(&state.mutex);
        if (state.loaded) co_return state.loaded;
        const bool failed = state.pending && state.pending->isFinished() && !state.pending->result().segmenter;
        if (!state.pending || failed) {
            const QString dir = state.dirOverride;
            state.pending = QtConcurrent::run([dir]() -> LoadResult {
                try {
                    return {load(dir.isEmpty() ? dictionaryDir() : dir), {}};
                } catch (const std::exception& e) {
                    return {nullptr, QString::fromUtf8(e.what())};
                }
            });
        }
        future = *state.pending;
        generation = state.generation;
    }
    const LoadResult result = co_await awaitFuture(future);
    if (!result.segmenter) throw std::runtime_error(result.error.toStdString());
    QMutexLocker lock(&state.mutex);
    if (state.generation == generation) state.loaded = result.segmenter;
    co_return result.segmenter;
}

QStringList ChineseSegmenter::cut(const QString& text, Mode mode) const {
    const QList<uint> ucs4 = foldCase(text).toUcs4();
    Runes s(ucs4.begin(), ucs4.end());
    std::vector<Runes> words;
    d->cut(s, words);

    QStringList out;
    out.reserve(qsizetype(words.size()));
    // Qt's UCS-4 decoder drops a leading U+FEFF; the word keeps it, as the text had it.
    auto push = [&out](const Runes& w) {
        size_t marks = 0;
        while (marks < w.size() && w[marks] == 0xFEFF) ++marks;
        out.push_back(QString(qsizetype(marks), QChar(0xFEFF)) +
                      QString::fromUcs4(w.data() + marks, qsizetype(w.size() - marks)));
    };
    for (const Runes& w : words) {
        if (mode == Mode::Index) {
            if (w.size() > 2) {
                for (size_t i = 0; i + 1 < w.size(); ++i)
                    if (d->isWord(w, i, i + 2)) push(w.substr(i, 2));
            }
            if (w.size() > 3) {
                for (size_t i = 0; i + 2 < w.size(); ++i)
                    if (d->isWord(w, i, i + 3)) push(w.substr(i, 3));
            }
        }
        push(w);
    }
    return out;
}

}  // namespace vorel
