#pragma once

#include <QApplication>
#include <exception>

namespace vorel {

// The application object. An exception that escapes an event handler, a timer or a queued call is
// caught here and handed to App's error funnel instead of ending the process.
class VorelApplication : public QApplication {
    Q_OBJECT
public:
    using UncaughtHandler = void (*)(std::exception_ptr* error, QObject* receiver, int eventType);

    VorelApplication(int& argc, char** argv);

    void setUncaughtHandler(UncaughtHandler handler) { m_handler = handler; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    UncaughtHandler m_handler = nullptr;
};

}  // namespace vorel
