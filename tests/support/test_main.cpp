// Entry of every test binary: a QApplication on the offscreen platform, then GoogleTest. Each
// test's world (TestEnv) wires the areas together over its own context, as the application does.
#include <gtest/gtest.h>
#include "core/crypto.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // As the application's start-up does, before anything uses OpenSSL.
    vorel::crypto::initLibrary();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VorelTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
