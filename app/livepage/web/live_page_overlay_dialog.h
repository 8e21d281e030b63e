#pragma once

#include "core/json.h"
#include "livepage/live_page_scripts.h"
#include "livepage/ui/live_page_overlay.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vorel {

class AppStores;

// One LivePage in a web view above the chat: the page's HTML with its data, the chat's environment
// and the bridge scripts, sized to its content, kept from navigating anywhere and from loading
// anything from the network (it reaches the network only through the bridge's guarded fetch), with
// a small list of the page's script errors. The web view is made only once the page's environment
// is ready, on a private profile that keeps nothing.
class VOREL_EXPORT LivePageOverlayDialog final : public QDialog {
    Q_OBJECT
public:
    using Services = LivePageOverlayServices;

    static constexpr int kMinHeight = 200;
    static constexpr int kInitialHeight = 300;
    static constexpr int kSwitchHeight = 240;
    static constexpr int kShownErrors = 50;
    // The most errors one page keeps.
    static constexpr int kMaxErrors = 1000;

    LivePageOverlayDialog(LivePageOverlayInputs inputs, Services services, QWidget* parent = nullptr);
    ~LivePageOverlayDialog() override;

    // Opens the page over the dialog host of `context` and waits until it is closed. A key-less
    // `api` (as a chat record carries it) gets its keys from the secure store first.
    static QCoro::Task<void> open(QWidget* context, LivePageOverlayInputs inputs, Services services);

    [[nodiscard]] bool isReady() const;
    [[nodiscard]] bool isLoading() const;
    [[nodiscard]] double pageHeight() const;
    [[nodiscard]] double maxHeight() const;
    [[nodiscard]] const Json& environment() const;
    [[nodiscard]] QString injectedHtml() const;
    [[nodiscard]] QString currentSlug() const;
    [[nodiscard]] const Json& currentData() const;
    [[nodiscard]] const QList<LivePageJsError>& errors() const;
    [[nodiscard]] bool errorPanelShown() const;
    // The lines the error panel lists (at most kShownErrors).
    [[nodiscard]] QStringList shownErrorLines() const;
    // The web view, once made (for a picture of the page).
    [[nodiscard]] QWidget* webView() const;

    void addJsError(LivePageJsError error);
    // Every error line to the clipboard (not only the shown ones), with a toast.
    void copyAllErrors();
    void clearErrors();
    void toggleErrorPanel();
    // Runs a script in the page and hands its result (for tests and measurements).
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done);

    // The environment a page sees: global variables, the chat's entries over them, the theme colour,
    // numbers read from texts, the chat's last 10 messages.
    [[nodiscard]] static QCoro::Task<Json> buildEnvironment(std::shared_ptr<AppStores> stores, QString chatId,
                                                            std::optional<Json> chatEnvironment,
                                                            std::optional<QColor> themeColor);
    // The height the page box takes after the first measurement of its content.
    [[nodiscard]] static double firstHeight(const QVariant& measured, bool mentions100vh, double maximum);
    // The height after the second measurement, or none when it moves by 16 or less. A document is
    // at least as high as the view it is shown in, so a measurement no larger than the current
    // height only says the content fits: it changes nothing (else the box would grow by its margin
    // whenever the view had taken its new height before the measurement, and stay put otherwise).
    [[nodiscard]] static std::optional<double> secondHeight(const QVariant& measured, double current, double maximum);

Q_SIGNALS:
    // The page finished loading and has its first height.
    void pageShown();
    // The height after the second measurement (or after the first, when there is no second) is in
    // place: the box keeps it until another page loads.
    void heightSettled();
    void errorsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vorel
