#pragma once

#include "platform/vorel_export.h"

class QWidget;

namespace vorel {

class LogLinesViewer;

// The application's thinking log as the moments feed shows it: what generation and the role's
// comment replies did, step by step.
[[nodiscard]] VOREL_EXPORT LogLinesViewer* createMomentsThinkingLogViewer(QWidget* parent = nullptr);

}  // namespace vorel
