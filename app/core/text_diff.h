#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <chrono>
#include <vector>

namespace vorel {

// The difference between two texts as a list of kept, deleted and inserted pieces: the published
// diff-match-patch method (Myers' O(ND) bisection with its speed-ups, a line-level first pass for
// long texts, and the semantic clean-up that moves edits to word and line boundaries and folds
// away trivial equalities). It works on code points, so a surrogate pair (an emoji) is never cut
// in two. The kept and deleted pieces in order give the old text; the kept and inserted ones the
// new text.
class VOREL_EXPORT TextDiff final {
public:
    enum class Operation { Delete = -1, Equal = 0, Insert = 1 };
    struct Edit {
        Operation operation = Operation::Equal;
        QString text;
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    using Edits = std::vector<Edit>;
    using Clock = std::chrono::steady_clock;

    struct Result {
        Edits edits;
        // The character diff did not finish within its time: these are whole lines.
        bool lineLevel = false;
    };

    TextDiff() = delete;

    // The character diff with semantic clean-up, given `budget` to finish; when it runs out the
    // line-level diff (whole lines kept, deleted or inserted, then cleaned up the same way) is
    // answered instead, which is quick for any texts of a size a person reads.
    [[nodiscard]] static Result compare(const QString& before, const QString& after, std::chrono::milliseconds budget);

    // The algorithm's two steps, as the published method names them. `diffMain` stops refining at
    // `deadline` (Clock::time_point::max(): never, which also skips the half-match speed-up that
    // may give a longer diff) and then reports the unfinished part as one deletion and one
    // insertion; `timedOut`, when given, tells whether that happened.
    [[nodiscard]] static Edits diffMain(const QString& before, const QString& after, bool checkLines,
                                        Clock::time_point deadline, bool* timedOut = nullptr);
    static void cleanupSemantic(Edits& edits);
    // Whole lines (each with its line break) as the units of the diff, trivial equalities folded
    // into the edits around them; every piece is whole lines.
    [[nodiscard]] static Edits lineDiff(const QString& before, const QString& after);

    // The old text (kept and deleted pieces) and the new text (kept and inserted pieces).
    [[nodiscard]] static QString beforeText(const Edits& edits);
    [[nodiscard]] static QString afterText(const Edits& edits);
};

}  // namespace vorel
