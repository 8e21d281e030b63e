/*
 * Sets the top-level window's object name, title and starting size before first display.
 */
#include "main_window.h"

namespace vorel {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("VOrel"));
    resize(400, 800);
}

}  // namespace vorel
