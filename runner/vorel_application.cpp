/*
 * Wraps Qt's event dispatch in a catch-all: an escaping exception goes to the installed handler,
 * or to a line on stderr without one, and the event is reported as not handled.
 */
#include "vorel_application.h"

#include <cstdio>

namespace vorel {

VorelApplication::VorelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VorelApplication::notify(QObject* receiver, QEvent* event) {
    const int type = event ? int(event->type()) : 0;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (m_handler) {
            // The handler receives the address of a local, so it must copy the exception_ptr to
            // keep it.
            m_handler(&error, receiver, type);
        } else {
            std::fputs("vorel: uncaught exception in an event handler\n", stderr);
        }
        return false;
    }
}

}  // namespace vorel
