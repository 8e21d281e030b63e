#pragma once

#include "platform/file_picker.h"
#include "storage/chat_row_store.h"
#include "storage/path_utils.h"
#include "support/core_fixture.h"
#include "support/fake_chat_row_store.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>

namespace vorel::test {

// Hands out the files a test chose, as the desktop's open dialog would.
class FakeFilePicker : public FilePicker {
public:
    QCoro::Task<QStringList> pickFiles(PickOptions options) override {
        ++calls;
        QStringList chosen = next;  // co_return of a member would move it away
        co_return chosen;
    }
    QStringList next;
    int calls = 0;
};

// A fresh world plus the application's navigator (dialogs appear over it), a toast host, an
// in-memory chat store and an image picker.
class RolesTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        picker = std::make_shared<FakeFilePicker>();
        pluginRegistry().add<FilePicker>(picker);
        rows = std::make_shared<FakeChatRowStore>();
        env->useChatRows(rows);
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        ToastUtils::setPresenter(new ToastMessenger(window.get()));
        window->show();
    }
    void TearDown() override {
        ToastUtils::clearSnackBars();
        ToastUtils::setPresenter(nullptr);
        window.reset();
        PathUtils::reset();
        CoreTest::TearDown();
    }

    // A picture file of the given size.
    QString pictureFile(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = env->temporaryPath() + QLatin1Char('/') + name;
        image.save(path, name.toLower().endsWith(QLatin1String(".png")) ? "PNG" : "JPEG");
        return path;
    }

    // The first visible widget of that type over the window, once it shows.
    template <typename T>
    T* waitForVisible(const QString& objectName = {}) {
        T* found = nullptr;
        waitUntil([&] {
            for (T* w : window->findChildren<T*>(objectName))
                if (w->isVisible()) {
                    found = w;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::shared_ptr<FakeFilePicker> picker;
    std::shared_ptr<FakeChatRowStore> rows;
    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;
};

}  // namespace vorel::test
