#pragma once

#include "core/error_funnel.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toast_widget.h"
#include "platform/screen_info.h"
#include "platform/share_sheet.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"
#include "plugins/json_preference_store.h"
#include "support/task_failure.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vorel::test {

// A window manager that records what the application asked of it.
class FakeWindowManager : public WindowManager {
public:
    // A request to centre only raises centerCalls here and leaves the position alone, whereas
    // center() also moves it to a fixed point.
    void applyOptions(const Options& o) override {
        applied = o;
        m_size = o.size;
        frameless = o.titleBarHidden;
        onTop = o.alwaysOnTop;
        if (o.center) ++centerCalls;
    }
    QSize size() const override { return m_size; }
    QPoint position() const override { return pos; }
    void setPosition(QPoint p) override {
        pos = p;
        ++moves;
    }
    void center() override {
        ++centerCalls;
        pos = QPoint(760, 140);
    }
    void setTitleBarHidden(bool h) override { frameless = h; }
    void setAlwaysOnTop(bool t) override { onTop = t; }
    bool isAlwaysOnTop() const override { return onTop; }
    bool isFrameless() const override { return frameless; }
    void show() override { visible = true; }
    void focus() override { focused = true; }
    bool isVisible() const override { return visible; }
    bool startDragMove() override { return false; }
    // Does not raise moves, which counts setPosition calls only.
    void moveBy(QPoint d) override { pos += d; }
    // Takes ownership: the previous widget is deleted, and null leaves none. Before applyOptions
    // has given a size, m_size is an invalid QSize and the content gets 400×800.
    void setContent(QWidget* c) override {
        m_content.reset(c);
        if (c) c->resize(m_size.isValid() ? m_size : QSize(400, 800));
    }
    QWidget* content() const override { return m_content.get(); }
    QWidget* window() const override { return m_content.get(); }
    // Listeners are not owned. One added twice is listed twice, and removeListener drops both
    // entries.
    void addListener(WindowListener* l) override { listeners.push_back(l); }
    void removeListener(WindowListener* l) override { std::erase(listeners, l); }

    Options applied;
    QSize m_size;
    QPoint pos;
    bool frameless = false, onTop = false, visible = false, focused = false;
    int centerCalls = 0, moves = 0;
    std::vector<WindowListener*> listeners;
    // Declared last and so destroyed first, while the listener list still exists.
    std::unique_ptr<QWidget> m_content;
};

// The address is recorded before a failure is thrown, so failed attempts show in launched too. The
// throw happens inside a coroutine and reaches the caller when it awaits the task. launch does not
// look at canOpen.
class FakeUrlLauncher : public UrlLauncher {
public:
    bool canLaunch(const QUrl&) const override { return canOpen; }
    QCoro::Task<bool> launch(QUrl url) override {
        launched << url;
        if (fail) throw std::runtime_error("the browser broke");
        co_return succeed;
    }
    QList<QUrl> launched;
    bool canOpen = true;
    bool succeed = true;
    bool fail = false;
};

// Calls are counted, and a shared text kept, before a failure is thrown, so a test can check the
// attempt as well. The arguments of shareFiles are not kept.
class FakeShareSheet : public ShareSheet {
public:
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString text) override {
        ++fileCalls;
        if (failFiles) throw std::runtime_error("share sheet broke");
        co_return Outcome::Success;
    }
    QCoro::Task<Outcome> shareText(QString text, QString subject) override {
        ++textCalls;
        lastText = text;
        if (failText) throw std::runtime_error("text share broke");
        co_return Outcome::Success;
    }
    int fileCalls = 0, textCalls = 0;
    bool failFiles = false, failText = false;
    QString lastText;
};

// Each test starts with the process-wide services as at a fresh start, on an English system.
class CoreTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        // Keeps results independent of the language of the machine running the tests.
        LocaleService::setSystemLocaleOverride(QStringLiteral("en_US"));
        ErrorFunnel::setHandler({});
        ErrorFunnel::setHooksInstalled(false);
        ToastUtils::clearSnackBars();
    }
    void TearDown() override {
        ToastUtils::clearSnackBars();
        // The messenger from toastHost belongs to m_host, which lives until the fixture object is
        // destroyed; the process-wide presenter must not outlast it.
        ToastUtils::setPresenter(nullptr);
        LocaleService::setSystemLocaleOverride(std::nullopt);
        AppTest::TearDown();
    }

    // Both tasks run to their end, the locale first, so the localization service initializes with
    // the new language already set.
    void useLanguage(const char* code) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }

    // A host with a messenger installed, as the root view provides.
    QWidget* toastHost() {
        // Built on the first call and reused afterwards; the host is not shown here.
        if (!m_host) {
            m_host = std::make_unique<QWidget>();
            m_host->resize(400, 800);
            ToastUtils::setPresenter(new ToastMessenger(m_host.get()));
        }
        return m_host.get();
    }
    // Null when no presenter is set, when it is of another type, or when no toast is current.
    ToastWidget* visibleToast() const {
        auto* m = dynamic_cast<ToastMessenger*>(ToastUtils::presenter());
        return m ? m->current() : nullptr;
    }
    // Accepts null, so toastText(visibleToast()) gives an empty string when there is no toast. The
    // label is found by its object name.
    static QString toastText(ToastWidget* t) {
        auto* label = t ? t->findChild<QLabel*>(QStringLiteral("toastText")) : nullptr;
        return label ? label->text() : QString();
    }

    std::unique_ptr<QWidget> m_host;
};

}  // namespace vorel::test
