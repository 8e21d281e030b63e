#pragma once

#include <QDebug>
#include <QString>

namespace vorel {

// Plain console diagnostics, one line each. Never pass a secret: callers name the configuration
// instead. Header-only so the runner's plug-ins use it without linking App.
inline void logLine(const QString& line) { qInfo().noquote() << line; }

}  // namespace vorel
