#pragma once

// A world with the application's navigator (dialogs appear over it), toasts, a file picker and a
// share sheet, and every console line the application writes kept for inspection.
#include "support/core_fixture.h"
#include "support/dialog_answers.h"
#include "support/roles_fixture.h"

#include <QMutex>
#include <QStringList>

namespace vorel::test {

class SettingsPageTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        picker = std::make_shared<FakeFilePicker>();
        pluginRegistry().add<FilePicker>(picker);
        share = std::make_shared<FakeShareSheet>();
        pluginRegistry().add<ShareSheet>(share);
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        // The page under test opens above a home page, as from the settings hub.
        nav->push(new QWidget());
        ToastUtils::setPresenter(new ToastMessenger(window.get()));
        window->show();
        logs().clear();
        m_previousHandler = qInstallMessageHandler(&keepLine);
    }
    void TearDown() override {
        qInstallMessageHandler(m_previousHandler);
        ToastUtils::clearSnackBars();
        ToastUtils::setPresenter(nullptr);
        window.reset();
        CoreTest::TearDown();
    }

    static QString toast() { return ToastUtils::rememberedText().value_or(QString()); }

    // Every line logged since the test began.
    static QStringList& logs() {
        static QStringList lines;
        return lines;
    }

    template <typename T>
    T* visible(const QString& objectName) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            for (T* found : w->findChildren<T*>(objectName))
                if (found->isVisible()) return found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* self = qobject_cast<T*>(w); self && self->objectName() == objectName && self->isVisible())
                return self;
        return nullptr;
    }

    std::shared_ptr<FakeFilePicker> picker;
    std::shared_ptr<FakeShareSheet> share;
    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;

private:
    static void keepLine(QtMsgType, const QMessageLogContext&, const QString& line) {
        static QMutex mutex;
        const QMutexLocker lock(&mutex);
        logs() << line;
    }
    QtMessageHandler m_previousHandler = nullptr;
};

}  // namespace vorel::test
