#pragma once

#include <QMainWindow>

namespace vorel {

// The one top-level window. It starts at a size any content can fill; the application's window
// service then sizes, places and decorates it itself.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace vorel
