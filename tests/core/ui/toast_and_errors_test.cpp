#include "core/async.h"
#include "core/secret_redactor.h"
#include "core/theme_service.h"
#include "core/ui/app_theme.h"
#include "support/core_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <functional>
#include <stdexcept>

using namespace vorel;

namespace {
class ToastTest : public test::CoreTest {};

QPushButton* button(ToastWidget* t, const char* name) {
    return t ? t->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

QCoro::Task<void> failAfterAWait() {
    QTimer timer;
    timer.start(5);
    co_await timer;
    throw std::runtime_error("disk went away");
}
}  // namespace

TEST_F(ToastTest, SecondInfoReplacesTheFirstAndInfoLeavesAfterItsTime) {
    toastHost();
    ToastUtils::showInfo("first", 100000);
    ToastWidget* first = visibleToast();
    ASSERT_NE(first, nullptr);
    QPointer<ToastWidget> firstGuard(first);
    ToastUtils::showInfo("second", 50);
    ASSERT_NE(visibleToast(), nullptr);
    EXPECT_EQ(toastText(visibleToast()), "second");
    EXPECT_TRUE(!firstGuard || !firstGuard->isVisible()) << "the first left at once";
    EXPECT_TRUE(test::waitUntil([&] { return visibleToast() == nullptr; })) << "info leaves after its duration";
}

TEST_F(ToastTest, ErrorToastStaysAndCopyPutsItsExactTextOnTheClipboard) {
    toastHost();
    const QString text = QString::fromUtf8("保存失败: disk full\nline 2");
    ToastUtils::showError(text);
    ToastWidget* toast = visibleToast();
    ASSERT_NE(toast, nullptr);
    auto* messenger = dynamic_cast<ToastMessenger*>(ToastUtils::presenter());
    ASSERT_NE(messenger, nullptr);
    EXPECT_FALSE(messenger->hidesCurrentByItself()) << "an error toast has no timeout";
    ASSERT_EQ(visibleToast(), toast);
    QGuiApplication::clipboard()->setText("something else");
    QTest::mouseClick(button(toast, "toastCopy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(visibleToast(), nullptr) << "copy closes the toast";

    ToastUtils::showError("again");
    ASSERT_NE(visibleToast(), nullptr);
    QTest::mouseClick(button(visibleToast(), "toastClose"), Qt::LeftButton);
    EXPECT_EQ(visibleToast(), nullptr);
}

TEST_F(ToastTest, ErrorButtonsFollowTheLanguage) {
    toastHost();
    useLanguage("zh");
    ToastUtils::showError("x");
    EXPECT_EQ(button(visibleToast(), "toastCopy")->text(), QString::fromUtf8("复制"));
    EXPECT_EQ(button(visibleToast(), "toastClose")->text(), QString::fromUtf8("关闭"));
    useLanguage("en");
    ToastUtils::showError("x");
    EXPECT_EQ(button(visibleToast(), "toastCopy")->text(), "Copy");
    EXPECT_EQ(button(visibleToast(), "toastClose")->text(), "Close");
}

TEST_F(ToastTest, FilteredErrorNeverShowsAndHalfMatchesDo) {
    toastHost();
    ToastUtils::showError("LateInitializationError: Field '_server' has not been initialized.");
    EXPECT_EQ(visibleToast(), nullptr);
    for (const char* half : {"_server missing", "LateInitializationError: x"}) {
        ToastUtils::showError(half);
        EXPECT_EQ(toastText(visibleToast()), half);
    }
}

TEST_F(ToastTest, ErrorToastNeverShowsAKey) {
    struct Row {
        const char* in;
        const char* want;
    };
    const Row rows[] = {
        {"GET https://x.googleapis.com/v1/models?key=AIzaSyA-secret&alt=sse failed",
         "GET https://x.googleapis.com/v1/models?key=***&alt=sse failed"},
        {"Authorization: Bearer abc.def-123", "Authorization: ***"},
        {"sent bearer tok_9f8e7d6c", "sent bearer ***"},
        {"invalid api key sk-proj-AbCdEf123456 for config Main", "invalid api key sk-*** for config Main"},
        {"{\"x-api-key\": \"sk-ant-xyz12345\"}", "{\"x-api-key\": \"***\"}"},
        {"GET https://api.unsplash.com/search/photos?page=1&client_id=abc123 failed",
         "GET https://api.unsplash.com/search/photos?page=1&client_id=*** failed"},
        {"Authorization: Client-ID abc123", "Authorization: ***"},
        {"plain failure, nothing secret", "plain failure, nothing secret"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(SecretRedactor::redact(QString::fromUtf8(r.in)), QString::fromUtf8(r.want));
    }
    toastHost();
    ToastUtils::showError("request failed: https://h/v1?key=SECRETVALUE");
    EXPECT_FALSE(toastText(visibleToast()).contains("SECRETVALUE"));
}

TEST_F(ToastTest, PersistentActionHidesTheToastBeforeItsCallbackRunsOnce) {
    toastHost();
    int runs = 0;
    bool visibleDuringCallback = true;
    ToastUtils::showPersistent("reminder", "Open", [&] {
        ++runs;
        visibleDuringCallback = visibleToast() != nullptr;
    });
    ToastWidget* toast = visibleToast();
    ASSERT_NE(toast, nullptr);
    QTest::mouseClick(button(toast, "toastAction"), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(visibleDuringCallback);
}

TEST_F(ToastTest, ABarShownUnderAModalWindowGoesOnItThenBackToTheHostWhenItCloses) {
    QWidget* host = toastHost();
    host->show();
    QDialog dialog(host);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.resize(host->size());
    dialog.show();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }));
    int pressed = 0;
    ToastUtils::showPersistent("working", "Stop", [&] { ++pressed; });
    ToastWidget* bar = visibleToast();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->parentWidget(), &dialog) << "on the window that covers the host, where it can be pressed";
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry().bottom(), dialog.height() - 12 - 1);

    dialog.hide();
    ASSERT_EQ(visibleToast(), bar) << "closing the window does not take the bar";
    EXPECT_EQ(bar->parentWidget(), host);
    EXPECT_TRUE(bar->isVisible());
    QTest::mouseClick(button(bar, "toastAction"), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// A small dialog floating over the host says its own errors; a bar raised meanwhile stays on the
// host, where it covers neither the dialog's field nor its buttons.
TEST_F(ToastTest, ABarStaysOnTheHostBesideASmallFloatingDialog) {
    QWidget* host = toastHost();
    host->show();
    QDialog dialog(host);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.resize(host->width() / 2, host->height() / 3);
    dialog.setProperty("floating", true);
    dialog.show();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }));
    ToastUtils::showPersistent("Please add API configuration first", "OK", [] {});
    ToastWidget* bar = visibleToast();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->parentWidget(), host);
}

TEST_F(ToastTest, WithoutAMessengerTheToastIsOnlyRemembered) {
    ToastUtils::showInfo("early");
    EXPECT_EQ(ToastUtils::rememberedText(), QString("early"));
    ToastUtils::hideCurrentSnackBar();
    EXPECT_FALSE(ToastUtils::rememberedText().has_value());
}

TEST_F(ToastTest, DetachedCoroutineFailureReachesTheFunnelAndShowsTheErrorToast) {
    toastHost();
    ErrorFunnel::setHandler([](const QString& error, const QString&) {
        if (ToastUtils::presenter()) ToastUtils::showError(QStringLiteral("Application error: ") + error);
    });
    useLanguage("zh");
    fireAndForget(failAfterAWait());
    ASSERT_TRUE(test::waitUntil([&] { return visibleToast() != nullptr; }));
    EXPECT_EQ(toastText(visibleToast()), "Application error: disk went away") << "English in both languages";
}

TEST_F(ToastTest, EventDispatchErrorsAreRoutedByKind) {
    QStringList zone;
    ErrorFunnel::setHandler([&](const QString& error, const QString&) { zone << error; });
    auto raise = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };

    ErrorFunnel::reportFromEventDispatch(raise("paint before hooks"), ErrorFunnel::Receiver::Widget, QEvent::Paint);
    ErrorFunnel::setHooksInstalled(true);
    ErrorFunnel::reportFromEventDispatch(raise("paint"), ErrorFunnel::Receiver::Widget, QEvent::Paint);
    ErrorFunnel::reportFromEventDispatch(raise("expose"), ErrorFunnel::Receiver::Other, QEvent::Expose);
    ErrorFunnel::reportFromEventDispatch(raise("timer"), ErrorFunnel::Receiver::Other, QEvent::Timer);
    ErrorFunnel::reportFromEventDispatch(raise("queued"), ErrorFunnel::Receiver::Widget, QEvent::MetaCall);
    ErrorFunnel::reportFromEventDispatch(raise("_server LateInitializationError"), ErrorFunnel::Receiver::Other,
                                         QEvent::Timer);
    EXPECT_EQ(zone, (QStringList{"paint before hooks", "timer", "queued"}));
    EXPECT_TRUE(ErrorFunnel::reportPlatformError("anything")) << "platform errors are always handled";
}

namespace {

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a widget's text as drawn: the background is the pixel at the widget's corner
// (inside its rounding), the text the drawn pixel that differs from it the most.
double drawnTextContrast(QWidget* widget, QWidget* text) {
    const QImage shot = widget->grab().toImage();
    const QColor background = shot.pixelColor(shot.width() / 2, 2);
    const QRect area(text->mapTo(widget, QPoint(0, 0)), text->size());
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < shot.width(); ++x)
            best = std::max(best, contrast(shot.pixelColor(x, y), background));
    return best;
}

}  // namespace

TEST_F(ToastTest, ToastAndTooltipTextsAreReadableOnTheirBackgrounds) {
    AppTheme::apply(QColor::fromRgba(ThemeService::kDefaultColor));
    toastHost()->show();
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"info", [] { ToastUtils::showInfo(QStringLiteral("Saved")); }},
        {"warning", [] { ToastUtils::showWarning(QStringLiteral("Please select avatar image")); }},
        {"error", [] { ToastUtils::showError(QStringLiteral("Connection refused")); }},
    };
    for (const auto& [name, show] : kinds) {
        SCOPED_TRACE(name);
        show();
        ToastWidget* toast = visibleToast();
        ASSERT_NE(toast, nullptr);
        auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"));
        EXPECT_GE(drawnTextContrast(toast, label), 4.5);
        ToastUtils::clearSnackBars();
    }

    auto* hinted = new QLabel(QStringLiteral("hint"), toastHost());
    hinted->show();
    QToolTip::showText(hinted->mapToGlobal(QPoint(4, 4)), QStringLiteral("Scroll to bottom"), hinted);
    QWidget* tip = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        return tip != nullptr;
    }));
    EXPECT_GE(drawnTextContrast(tip, tip), 4.5);
    QToolTip::hideText();
}
