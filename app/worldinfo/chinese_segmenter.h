#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace vorel {

// Chinese word segmenter over the jieba dictionary and hidden Markov model. Latin capital letters
// are folded to lower case first, so every word comes out in lower case.
//
// - Search mode: the precise segmentation. Runs of Chinese characters, Latin letters and digits
//   are cut by the dictionary (most probable route); consecutive single characters outside the
//   dictionary go through the hidden Markov model. Every other character (white space, symbols)
//   is a word of its own.
// - Index mode: the same words, each longer one preceded by the two-character and then the
//   three-character dictionary words inside it.
//
// Loading takes over a second and a few hundred MB: it happens once per process, off the UI
// thread, through shared(). A loaded segmenter is immutable and may be used from any thread.
class VOREL_EXPORT ChineseSegmenter final {
public:
    enum class Mode { Search, Index };

    ~ChineseSegmenter();
    ChineseSegmenter(const ChineseSegmenter&) = delete;
    ChineseSegmenter& operator=(const ChineseSegmenter&) = delete;

    // Loads "jieba.dict.utf8" and "hmm_model.utf8" from `dir` (blocking). Throws std::runtime_error
    // naming the file when one is missing or malformed (checked before the parser sees it, since
    // the parser would end the process on a bad line).
    [[nodiscard]] static std::shared_ptr<const ChineseSegmenter> load(const QString& dir);

    // The process-wide segmenter. The first call starts loading on a worker thread; callers
    // meanwhile wait for the same load. A failure is thrown (std::runtime_error) to every waiter
    // and the next call tries again.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<const ChineseSegmenter>> shared();

    // Where the dictionaries are shipped: "data/jieba" beside the executable, or beside its
    // parent folder (test and benchmark binaries live one level down).
    [[nodiscard]] static QString dictionaryDir();

    // Replaces the folder shared() loads from; an empty text restores the shipped one. Drops a
    // loaded segmenter so the next shared() loads again. For tests of the failure path.
    static void overrideDictionaryDir(const QString& dir);

    [[nodiscard]] QStringList cut(const QString& text, Mode mode) const;
    // The text lower-cased as the reference folds it before cutting: Unicode's full mapping, with
    // a word-final capital sigma becoming "ς".
    [[nodiscard]] static QString foldCase(const QString& text);

private:
    struct Data;
    explicit ChineseSegmenter(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d;
};

}  // namespace vorel
