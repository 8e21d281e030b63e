#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vorel::test {

// Every log line written while it lives (to check that no secret reaches the log).
class LogCapture {
public:
    LogCapture() {
        s_lines.clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) { s_lines << msg; });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QString all() const { return s_lines.join(QLatin1Char('\n')); }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

}  // namespace vorel::test
