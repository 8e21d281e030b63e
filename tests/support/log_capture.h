#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vorel::test {

// Every log line written while it lives, from any thread (to check that no secret reaches the log,
// or to wait for the line that proves something was refused).
class LogCapture {
public:
    LogCapture() {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.clear();
        }
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
            QMutexLocker lock(&s_mutex);
            s_lines << msg;
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QString all() const {
        QMutexLocker lock(&s_mutex);
        return s_lines.join(QLatin1Char('\n'));
    }
    // How many lines hold `text`.
    int count(const QString& text) const {
        QMutexLocker lock(&s_mutex);
        int n = 0;
        for (const QString& line : s_lines) n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

}  // namespace vorel::test
