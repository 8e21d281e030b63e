#include "prompt/thinking_log.h"

#include <QMutex>

namespace vorel {

namespace {
// Written from the UI thread; the lock only keeps a stray worker-thread writer from corrupting it.
QMutex g_mutex;
QStringList g_lines;
}  // namespace

void ThinkingLog::log(const QString& text) {
    if (text.isEmpty()) return;
    QMutexLocker lock(&g_mutex);
    g_lines.append(text);
}

void ThinkingLog::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

QStringList ThinkingLog::logs() {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QString ThinkingLog::getLogsAsString() {
    QMutexLocker lock(&g_mutex);
    return g_lines.join(QLatin1Char('\n'));
}

}  // namespace vorel
