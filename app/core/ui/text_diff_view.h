#pragma once

#include "core/text_diff.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QTextEdit>
#include <chrono>

namespace vorel {

// A read-only view of the difference from one text to another: inserted text green on light
// green, deleted text red on light red, kept text plain, all in a 12-point monospace face. The diff
// is worked out off the UI thread; it is a character diff with semantic clean-up when that
// finishes within its time, else a line diff.
class VOREL_EXPORT TextDiffView final : public QTextEdit {
    Q_OBJECT
public:
    // How long the character diff may take before the line diff is shown instead.
    static constexpr std::chrono::milliseconds kCharacterDiffBudget{150};

    explicit TextDiffView(QWidget* parent = nullptr);

    // Shows the difference once it is worked out; a later call supersedes an earlier one still
    // running. Completes when this call's difference is on screen (or was superseded).
    QCoro::Task<void> showDifference(QString before, QString after);
    // Shows ready-made edits at once.
    void showEdits(const TextDiff::Edits& edits);
    [[nodiscard]] bool isLineLevel() const { return m_lineLevel; }

    [[nodiscard]] static QColor insertedForeground() { return {0x1B, 0x5E, 0x20}; }
    [[nodiscard]] static QColor insertedBackground() { return {0xC8, 0xE6, 0xC9}; }
    [[nodiscard]] static QColor deletedForeground() { return {0xB7, 0x1C, 0x1C}; }
    [[nodiscard]] static QColor deletedBackground() { return {0xFF, 0xCD, 0xD2}; }

Q_SIGNALS:
    void differenceShown();

private:
    quint64 m_generation = 0;
    bool m_lineLevel = false;
};

}  // namespace vorel
