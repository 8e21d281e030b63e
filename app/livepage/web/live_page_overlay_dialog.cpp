/*
 * Shows one HTML page in a web engine view above its host window and sizes the box to the page's
 * content. The constructor builds the plain widgets and starts an asynchronous build of the page's
 * environment; when that arrives, the data is injected, the view, bridge and scripts are made, and
 * the page is loaded. A successful load leads to two height measurements, and a layout pass turns
 * the height into geometry. A load generation counter, raised by each load and switch, lets late
 * script callbacks and timers see that they are stale. Script errors, dialogs the page tries to
 * open and load failures end in one capped list that feeds the error panel.
 */
#include "livepage/web/live_page_overlay_dialog.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/web_engine_consent.h"
#include "livepage/ui/live_page_bridge.h"
#include "livepage/web/live_page_profile.h"
#include "platform/log.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace vorel {

namespace {

// Taken off both sides of the dialog's width: a dialog 1200 wide gives a page box of 1168.
constexpr int kSideInset = 16;
constexpr int kVerticalInset = 24;
constexpr int kBoxMargin = 20;  // free above and below the page box
// Share of the dialog's height the page may take, before the margins: at 800 high the page stops
// at 680 and scrolls beyond that.
constexpr double kMaxShare = 0.85;
// Wait between applying the first height and measuring again, so the page can reflow in its new
// size and late content can appear.
constexpr int kSecondMeasureMs = 80;
constexpr int kSwitchLoadDelayMs = 100;
// Chromium refuses data addresses above 2 MB, which setHtml uses: a larger page is written into a
// blank document instead of showing nothing.
constexpr qsizetype kSetHtmlLimit = 2 * 1024 * 1024 - 64 * 1024;

// Takes the largest of four heights because body and root element can disagree, depending on the
// page's styles. A missing body or root counts as 0 instead of throwing.
const char* const kHeightScript =
    "(function(){var b=document.body,e=document.documentElement;"
    "return Math.max(b?b.scrollHeight:0,b?b.offsetHeight:0,e?e.scrollHeight:0,e?e.offsetHeight:0);})()";

// The page's callbacks into the application all go through one error function, which may be empty;
// both places that call it check for that first.
class SandboxedPage final : public QWebEnginePage {
public:
    SandboxedPage(QWebEngineProfile* profile, std::function<void(LivePageJsError)> consoleError, QObject* parent)
        : QWebEnginePage(profile, parent), m_consoleError(std::move(consoleError)) {}

protected:
    // Every frame's navigation is checked: a page cannot leave for the network or the disk.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        // Returning false cancels the navigation and leaves the current document in place. The log
        // line carries only scheme and host, so paths and queries stay out of it.
        if (LivePageProfile::allowedScheme(url)) return true;
        logLine(QStringLiteral("LivePage - cancelled a navigation to ") + url.scheme() + QStringLiteral(":") +
                url.host());
        return false;
    }
    // With no page returned, a request for a new window or tab opens nothing.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        // Warnings and info messages are dropped here; only console errors with a text reach the
        // list.
        if (level != ErrorMessageLevel || !m_consoleError || message.isEmpty()) return;
        m_consoleError(LivePageJsError{QStringLiteral("console"), message, source, line, std::nullopt});
    }
    // A page's own dialogs would be modal boxes over the person's window, as many as a loop makes:
    // they go to the page's error list instead, and confirm and prompt answer "cancel".
    void javaScriptAlert(const QUrl&, const QString& message) override { report(QStringLiteral("alert"), message); }
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        report(QStringLiteral("confirm"), message);
        return false;
    }
    // The result pointer stays untouched, since false already tells the script that the prompt was
    // cancelled.
    bool javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) override {
        report(QStringLiteral("prompt"), message);
        return false;
    }

private:
    // The text is cut to 1000 characters, as a script can pass a string of any length to a dialog
    // call. These entries carry no source and no line.
    void report(const QString& type, const QString& message) {
        if (m_consoleError) m_consoleError(LivePageJsError{type, message.left(1000), {}, std::nullopt, std::nullopt});
    }

private:
    std::function<void(LivePageJsError)> m_consoleError;
};

QString webChannelSource() {
    // Read once and kept for the life of the process. A failed open is kept too, as an empty
    // string, so the log line appears once and not for each dialog.
    static const QString source = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("LivePage - the web channel script is missing"));
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

// The application has one look, the dark one.
bool isDark() { return true; }

// The spinner over a loading page.
class LoadingCover final : public QWidget {
public:
    explicit LoadingCover(QWidget* parent) : QWidget(parent) {
        // Lets clicks through to the page and the widgets beneath while the cover is showing.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(30);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 12 degrees every 30 ms makes a full turn in 30 steps, about 0.9 seconds.
            m_angle = (m_angle + 12) % 360;
            update();
        });
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(width() / 2.0 - 38, height() / 2.0 - 38, 76, 76);
        p.setPen(Qt::NoPen);
        p.setBrush(isDark() ? QColor(0, 0, 0, 179) : QColor(255, 255, 255, 179));
        p.drawRoundedRect(box, 12, 12);
        QPen pen(AppTheme::seed(), 4);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
        // turns the spinner clockwise. The span of 270 degrees leaves a quarter open, which makes
        // the turning visible. The inset of 20 puts an arc 36 wide inside the 76 wide plate.
        p.drawArc(box.adjusted(20, 20, -20, -20), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QColor boxBackground() { return isDark() ? QColor(0x1E, 0x1E, 0x1E, 242) : QColor(255, 255, 255, 242); }

// Imitates a blur by stacking faint rounded rectangles from the widest to the narrowest; where
// more of them overlap the shade is darker. With blur 20 and alpha 77 there are 10 layers of alpha
// 77 * 2 / 22 = 7, and the widest reaches 10 pixels past the box with its radius grown by the same
// 10.
void paintShadow(QPainter& p, const QRectF& box, double radius, int offsetY, int blur, int alpha) {
    p.setPen(Qt::NoPen);
    for (int i = blur; i > 0; i -= 2) {
        QColor c(0, 0, 0, alpha * 2 / (blur + 2));
        p.setBrush(c);
        p.drawRoundedRect(box.translated(0, offsetY).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), radius + i / 2.0,
                          radius + i / 2.0);
    }
}

QToolButton* iconButton(QWidget* parent, PaintedIcon icon, const QString& tip, const QColor& color) {
    auto* b = new QToolButton(parent);
    b->setIcon(paintedIcon(icon, color));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// State and helpers behind the dialog. The web members stay null until the environment is ready,
// so code that can run earlier checks the view first.
struct LivePageOverlayDialog::Impl {
    LivePageOverlayDialog* q;
    LivePageOverlayInputs inputs;
    Services services;

    // The current page's HTML with data and environment already in it: the text that is loaded,
    // and that is searched for 100vh when measuring.
    QString injectedHtml;
    bool loading = true;
    // Wanted height of the page itself, without the margins. It is stored unclamped against later
    // window sizes; outerBox limits it each time it is used.
    double height = kInitialHeight;
    Json environment = Json::object();
    // Set once the environment has arrived and not reset by a switch, whereas loading goes back to
    // true for every page switched to.
    bool ready = false;
    QString currentSlug, currentName, currentHtml;
    Json currentData;
    QList<LivePageJsError> errors;
    bool showErrorPanel = false;
    // A page too large for setHtml, waiting for the blank document to finish loading. Empty means
    // there is nothing to write.
    QString pendingLargeHtml;
    // Raised by loadHtml and by switchTo. A callback keeps the value it started with and does
    // nothing if the number has moved on.
    quint64 loadGeneration = 0;

    QPixmap backdrop;
    QWidget* pageBox = nullptr;
    QWebEngineView* view = nullptr;
    QWebEnginePage* page = nullptr;
    QWebEngineProfile* profile = nullptr;
    LoadingCover* cover = nullptr;
    QToolButton* errorDot = nullptr;
    QWidget* errorPanel = nullptr;
    QWidget* errorList = nullptr;
    QVBoxLayout* errorListLayout = nullptr;
    QToolButton* closeButton = nullptr;
    // Non-null from createWebView until the destructor. The channel's receiver tests it before
    // using its raw pointer to the bridge.
    std::unique_ptr<LivePageBridge> bridge;
    QPointer<LivePageChannelObject> channelObject;

    // The centred area that counts as the page for presses: page box plus the margins above and
    // below. In a 1200 x 800 dialog with height 300 it is 1168 x 340 at (16, 230). The clamp is
    // valid because maxHeight is never below kMinHeight.
    [[nodiscard]] QRectF outerBox() const {
        const double w = std::max(0, q->width() - 2 * kSideInset);
        const double h = std::clamp(height, double(kMinHeight), q->maxHeight()) + 2 * kBoxMargin;
        return {(q->width() - w) / 2.0, (q->height() - h) / 2.0, w, h};
    }
    // Removes the margins again: in the same example the page gets 1168 x 300 at (16, 250).
    [[nodiscard]] QRect pageRect() const {
        const QRectF outer = outerBox();
        return outer.adjusted(0, kBoxMargin, 0, -kBoxMargin).toRect();
    }

    void layout();
    void refreshErrors();
    void createWebView();
    void loadHtml(const QString& html);
    void measure(quint64 generation);
    void switchTo(const LivePageConfig& page, const Json& data);
};

LivePageOverlayDialog::LivePageOverlayDialog(LivePageOverlayInputs inputs, Services services, QWidget* parent)
    : QDialog(parent), d(std::make_unique<Impl>()) {
    // Impl's methods reach the dialog through this pointer, so it is set before anything can call
    // them.
    d->q = this;
    d->inputs = std::move(inputs);
    d->services = std::move(services);
    d->currentSlug = d->inputs.slug;
    d->currentName = d->inputs.name;
    d->currentHtml = d->inputs.htmlCode;
    // Anything but an object, null included, becomes an empty object.
    d->currentData = d->inputs.data.is_object() ? d->inputs.data : Json::object();
    setObjectName(QStringLiteral("livePageOverlay"));
    setWindowFlag(Qt::FramelessWindowHint);
    setModal(true);
    setWindowTitle(d->currentName);

    d->pageBox = new QWidget(this);
    d->pageBox->setObjectName(QStringLiteral("livePageBox"));
    d->cover = new LoadingCover(d->pageBox);

    d->errorDot = new QToolButton(d->pageBox);
    d->errorDot->setFixedSize(12, 12);
    d->errorDot->setCursor(Qt::PointingHandCursor);
    d->errorDot->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(244,67,54,230); border: none; border-radius: 6px; }"));
    // Hidden at first; layout shows it as soon as the list holds an error.
    d->errorDot->hide();
    connect(d->errorDot, &QToolButton::clicked, this, &LivePageOverlayDialog::toggleErrorPanel);

    d->errorPanel = new QWidget(d->pageBox);
    d->errorPanel->setObjectName(QStringLiteral("livePageErrors"));
    const QColor bg = boxBackground();
    d->errorPanel->setStyleSheet(
        QStringLiteral("#livePageErrors { background: %1; border-radius: 12px; "
                       "border: 1px solid rgba(0,0,0,51); }"
                       "#livePageErrors QLabel, #livePageErrors QToolButton, "
                       "#livePageErrors QScrollArea, #livePageErrors QScrollArea > QWidget > QWidget "
                       "{ background: transparent; border: none; }")
            .arg(AppTheme::cssRgba(bg)));
    auto* panelColumn = new QVBoxLayout(d->errorPanel);
    panelColumn->setContentsMargins(12, 12, 12, 12);
    panelColumn->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("JS Errors"), d->errorPanel);
    QFont tf = title->font();
    tf.setPixelSize(14);
    tf.setBold(true);
    title->setFont(tf);
    const QColor iconColor = isDark() ? QColor(Qt::white) : QColor(0, 0, 0, 200);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(iconColor)));
    header->addWidget(title, 1);
    auto* copy = iconButton(d->errorPanel, PaintedIcon::copy, QStringLiteral("Copy"), iconColor);
    copy->setObjectName(QStringLiteral("livePageCopyErrors"));
    auto* clear = iconButton(d->errorPanel, PaintedIcon::clearAll, QStringLiteral("Clear"), iconColor);
    clear->setObjectName(QStringLiteral("livePageClearErrors"));
    connect(copy, &QToolButton::clicked, this, &LivePageOverlayDialog::copyAllErrors);
    connect(clear, &QToolButton::clicked, this, &LivePageOverlayDialog::clearErrors);
    header->addWidget(copy);
    header->addWidget(clear);
    panelColumn->addLayout(header);
    auto* scroller = new QScrollArea(d->errorPanel);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    d->errorList = new QWidget;
    d->errorListLayout = new QVBoxLayout(d->errorList);
    d->errorListLayout->setContentsMargins(0, 0, 0, 0);
    d->errorListLayout->setSpacing(8);
    scroller->setWidget(d->errorList);
    panelColumn->addWidget(scroller, 1);
    d->errorPanel->hide();

    d->closeButton = new QToolButton(this);
    d->closeButton->setObjectName(QStringLiteral("livePageClose"));
    d->closeButton->setFixedSize(32, 32);
    d->closeButton->setIcon(paintedIcon(PaintedIcon::close, Qt::white));
    d->closeButton->setIconSize(QSize(16, 16));
    d->closeButton->setToolTip(QStringLiteral("关闭"));
    d->closeButton->setCursor(Qt::PointingHandCursor);
    d->closeButton->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0,0,0,128); border: none; border-radius: 16px; }"));
    connect(d->closeButton, &QToolButton::clicked, this, &QDialog::reject);

    // The environment first; the web view (and with it the bridge) only once it is ready, so page
    // scripts never run before their handlers exist.
    QPointer<LivePageOverlayDialog> self(this);
    // The colour callback is optional, and it is asked once, here: a later theme change does not
    // reach an open page.
    const std::optional<QColor> color = d->services.themeColor ? d->services.themeColor() : std::nullopt;
    // The lambda captures nothing and takes everything as parameters. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which may be gone
    // when the coroutine resumes.
    auto building = [](QPointer<LivePageOverlayDialog> self, QCoro::Task<Json> env) -> QCoro::Task<void> {
        Json environment = co_await std::move(env);
        // The dialog can be closed and destroyed while the environment is being read; nothing of
        // it may be touched after that.
        if (!self) co_return;
        Impl& d = *self->d;
        d.environment = std::move(environment);
        // Must come before createWebView, which loads injectedHtml as its last step.
        d.injectedHtml = LivePageScripts::injectDataToHtml(d.currentHtml, d.currentData, d.environment);
        d.ready = true;
        d.createWebView();
        // The new view has no geometry yet and was created after the cover, so it would lie on top
        // of it; layout sizes the view and raises the cover again.
        d.layout();
    }(self, buildEnvironment(d->services.stores, d->inputs.chatId, d->inputs.chatEnvironment, color));
    fireAndForget(std::move(building));
}

LivePageOverlayDialog::~LivePageOverlayDialog() {
    // Calls still running answer nobody: the bridge's hooks go before the page does.
    d->bridge.reset();
    // The view goes before its page.
    delete d->view;
    d->view = nullptr;
    // The page is a child of the dialog and would otherwise be deleted only after d is gone,
    // though its handlers read d. The channel object is the page's child and goes with it. The
    // profile is shared and is left alone.
    delete d->page;
    d->page = nullptr;
}

QCoro::Task<Json> LivePageOverlayDialog::buildEnvironment(std::shared_ptr<AppStores> stores, QString chatId,
                                                          std::optional<Json> chatEnvironment,
                                                          std::optional<QColor> themeColor) {
    // Later writes win: globals, then the chat's entries, then the theme colour. If a global and a
    // chat entry are both called size, the page sees the chat's value, and a valid theme colour
    // replaces a primaryColor set by either.
    Json merged = Json::object();
    try {
        const Json globals = stores->preferences().getLivePageEnvVariables();
        if (globals.is_object())
            for (auto it = globals.begin(); it != globals.end(); ++it) merged[it.key()] = it.value();
        if (chatEnvironment && chatEnvironment->is_object())
            for (auto it = chatEnvironment->begin(); it != chatEnvironment->end(); ++it) merged[it.key()] = it.value();
        if (themeColor && themeColor->isValid()) merged["primaryColor"] = toStd(LivePageScripts::colorHex(*themeColor));
        merged = LivePageScripts::parseNumericValues(merged);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePage - building the page environment failed: ") + errorText(e));
        // The fallback is the chat's own entries as they are: no globals, no theme colour, no
        // number parsing and no history.
        co_return chatEnvironment && chatEnvironment->is_object() ? *chatEnvironment : Json::object();
    }
    // An empty id and "0" both mean that there is no chat to read, so no history is added here.
    if (!chatId.isEmpty() && chatId != QLatin1String("0")) {
        try {
            auto reading = stores->chats().getChatMessagesPaginated(chatId, 10);
            const Json rows = co_await std::move(reading);
            Json history = Json::array();
            // A row without a role counts as the user's.
            if (rows.is_array())
                for (const Json& row : rows)
                    history.push_back(Json{{"role", toStd(jsonText(row, "role", QStringLiteral("user")))},
                                           {"content", toStd(jsonText(row, "content"))}});
            // Added after the number parsing, so a message that reads "12" stays text. It replaces
            // a variable that happens to be called history.
            merged["history"] = std::move(history);
        } catch (const std::exception& e) {
            // A failed read costs the page only its history; the variables merged so far are still
            // returned.
            logLine(QStringLiteral("LivePage - reading the chat's last messages failed: ") + errorText(e));
        }
    }
    co_return merged;
}

// A page using 100vh is as high as whatever view it gets, so its measurement says nothing about
// its content and it gets the maximum. So does a failed measurement or one below kInitialHeight.
// With a maximum of 680, a measured 500 gives 520, while 250 gives 680.
double LivePageOverlayDialog::firstHeight(const QVariant& measured, bool mentions100vh, double maximum) {
    bool ok = false;
    const double value = measured.toDouble(&ok);
    const double taken = ok && value >= kInitialHeight && !mentions100vh ? value : maximum;
    // std::clamp needs its upper bound to be no lower than its lower one, which the inner max
    // ensures for any maximum passed in.
    return std::clamp(taken + 20, double(kMinHeight), std::max(double(kMinHeight), maximum));
}

// As the value must exceed the current height and 20 is added, the step is always over 16 unless
// the maximum cuts it. From 520, a measured 530 gives 550; from 670 with a maximum of 680, a
// measured 700 is cut to 680, a move of 10, and is ignored.
std::optional<double> LivePageOverlayDialog::secondHeight(const QVariant& measured, double current, double maximum) {
    bool ok = false;
    const double value = measured.toDouble(&ok);
    if (!ok || value <= 0 || value <= current) return std::nullopt;
    const double next = std::clamp(value + 20, double(kMinHeight), std::max(double(kMinHeight), maximum));
    if (std::abs(next - current) > 16) return next;
    return std::nullopt;
}

// Runs once, after the environment is ready. Page, settings, bridge, channel and injected scripts
// are all in place before the load at the end, since scripts set to run at document creation only
// affect documents created after they were inserted.
void LivePageOverlayDialog::Impl::createWebView() {
    // The LivePages' own profile: it lets nothing load but the page itself, and no peer connection
    // reach the network.
    profile = LivePageProfile::shared();

    QPointer<LivePageOverlayDialog> self(q);
    // Parented to the dialog, not to the view, so setPage does not make the view its owner and the
    // destructor decides the order. The callback holds a weak pointer because the page may still
    // report while the dialog goes away.
    page = new SandboxedPage(
        profile,
        [self](LivePageJsError e) {
            if (self) self->addJsError(std::move(e));
        },
        q);
    QWebEngineSettings* s = page->settings();
    // If peer connections are not reported as closed, the page's scripts are switched off
    // altogether.
    if (!LivePageProfile::webRtcClosed()) s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // With the engine's own error page off, a failed load is told through the loadingChanged
    // handler below, which adds it to the error list.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    // Lets the rounded box drawn in paintEvent show through wherever the page sets no background.
    page->setBackgroundColor(Qt::transparent);

    // "0" takes the place of an empty chat id, the same value buildEnvironment treats as no chat.
    LivePageBridge::Setup setup{services.stores, inputs.chatId.isEmpty() ? QStringLiteral("0") : inputs.chatId,
                                inputs.api, services.resolver};
    // Both hooks hold the dialog weakly, so a bridge call that ends late does nothing once the
    // dialog is gone.
    LivePageBridge::Hooks hooks;
    hooks.addError = [self](LivePageJsError e) {
        if (self) self->addJsError(std::move(e));
    };
    hooks.switchPage = [self](const LivePageConfig& p, const Json& data) {
        if (self) self->d->switchTo(p, data);
    };
    bridge = std::make_unique<LivePageBridge>(std::move(setup), std::move(hooks));
    LivePageBridge* b = bridge.get();
    // The receiver answers through the object it belongs to, which exists only after it.
    auto channelHolder = std::make_shared<QPointer<LivePageChannelObject>>();
    // The receiver needs the object that is only being constructed here, so it reads it from a
    // shared holder filled right afterwards. The holder keeps a weak pointer; a strong one would
    // make object and receiver keep each other alive.
    channelObject = new LivePageChannelObject(
        [self, b, channelHolder](const QString& id, const QString& name, const QString& args) {
            const QPointer<LivePageChannelObject> channel = *channelHolder;
            // The raw bridge pointer is valid only while the dialog still holds the bridge, so
            // both are tested on every call before it is used.
            if (!self || !self->d->bridge) return;
            if (!LivePageBridge::handlerNames().contains(name)) {
                logLine(QStringLiteral("LivePage - refused a call of an unknown handler: ") + name.left(64));
                // An unknown name is still answered, with null, so the caller's id does not stay
                // open. The logged name is cut to 64 characters because the page chooses it.
                if (channel) Q_EMIT channel->resolved(id, QStringLiteral("null"));
                return;
            }
            b->dispatch(channel, id, name, args);
        },
        page);
    *channelHolder = channelObject;
    auto* webChannel = new QWebChannel(page);
    // Page scripts find the object under this name, so it has to match the one the shim asks for.
    webChannel->registerObject(QStringLiteral("vorelHost"), channelObject);
    page->setWebChannel(webChannel);

    QWebEngineScript noWebRtc;
    noWebRtc.setName(QStringLiteral("vorelNoWebRtc"));
    noWebRtc.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noWebRtc.setWorldId(QWebEngineScript::MainWorld);
    // Subframes are covered too: each frame has its own globals, so a change made in the main
    // frame would not reach them. The main world is the one the page's own scripts run in.
    noWebRtc.setRunsOnSubFrames(true);
    noWebRtc.setSourceCode(LivePageScripts::webRtcOff());
    page->scripts().insert(noWebRtc);

    QWebEngineScript shim;
    shim.setName(QStringLiteral("vorelHost"));
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    // Only the main frame gets the host shim; documents in subframes run without it.
    shim.setRunsOnSubFrames(false);
    shim.setSourceCode(LivePageScripts::hostShim(webChannelSource()));
    page->scripts().insert(shim);

    view = new QWebEngineView(pageBox);
    view->setObjectName(QStringLiteral("livePageWebView"));
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setStyleSheet(QStringLiteral("background: transparent;"));

    connect(page, &QWebEnginePage::loadingChanged, q, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            // This success belongs to the blank document, which now receives the real page.
            if (!pendingLargeHtml.isEmpty()) {
                // Emptied as it is taken, so a further load success goes on to measuring instead
                // of writing the page again.
                const QString html = std::exchange(pendingLargeHtml, QString());
                // A JSON string is also a valid script string literal, so quotes, backslashes and
                // line breaks in the HTML arrive intact.
                const QString script = QStringLiteral("document.open();document.write(") +
                                       dumpCompact(Json(toStd(html))) + QStringLiteral(");document.close();");
                const quint64 generation = loadGeneration;
                view->page()->runJavaScript(script, [this, generation](const QVariant&) { measure(generation); });
                return;
            }
            measure(loadGeneration);
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            // Uncovers the box although nothing was measured; the height stays as it was and
            // pageShown is not sent.
            loading = false;
            // The address is listed without user name, password or query.
            q->addJsError(LivePageJsError{
                QStringLiteral("load"), QStringLiteral("%1 - %2").arg(info.errorCode()).arg(info.errorString()),
                info.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), std::nullopt, std::nullopt});
            // addJsError lays out by itself, except when the list is full and it returns early;
            // this call makes sure the cover goes in that case too.
            layout();
        }
    });
    view->show();
    // Comes after the connect above, so the load's result cannot be missed.
    loadHtml(injectedHtml);
}

void LivePageOverlayDialog::Impl::loadHtml(const QString& html) {
    if (!view) return;
    // Makes measurements still running for the previous document stale.
    ++loadGeneration;
    // The limit counts UTF-8 bytes, not characters: 700,000 Chinese characters are about 2.1
    // million bytes and go the long way, while as many ASCII letters fit easily.
    if (html.toUtf8().size() > kSetHtmlLimit) {
        pendingLargeHtml = html;
        view->setHtml(QStringLiteral("<!DOCTYPE html><html><head></head><body></body></html>"),
                      QUrl(QStringLiteral("about:blank")));
        return;
    }
    // Drops a large page whose blank document had not finished loading, or it would be written
    // over this one.
    pendingLargeHtml.clear();
    view->setHtml(html, QUrl(QStringLiteral("about:blank")));
}

// Measures twice. The first result sets the height, lifts the cover and sends pageShown; the
// second, after the page has had time to reflow, may correct it. heightSettled follows in either
// case, unless a newer load or switch took over, which then sends its own signals.
void LivePageOverlayDialog::Impl::measure(quint64 generation) {
    if (!view) return;
    QPointer<LivePageOverlayDialog> self(q);
    view->page()->runJavaScript(QString::fromLatin1(kHeightScript), [self, generation](const QVariant& first) {
        if (!self || self->d->loadGeneration != generation) return;
        Impl& d = *self->d;
        d.height = firstHeight(first, d.injectedHtml.contains(QLatin1String("100vh")), self->maxHeight());
        d.loading = false;
        d.layout();
        Q_EMIT self->pageShown();
        // An invalid result means the script gave no value, so a second try is skipped and the
        // height counts as settled.
        if (!first.isValid()) {
            Q_EMIT self->heightSettled();
            return;
        }
        // The dialog is the timer's context, so the timer is dropped with it. The checks inside
        // are repeated because another page may have been loaded during the wait.
        QTimer::singleShot(kSecondMeasureMs, self, [self, generation] {
            if (!self || !self->d->view || self->d->loadGeneration != generation) return;
            self->d->view->page()->runJavaScript(
                QString::fromLatin1(kHeightScript), [self, generation](const QVariant& second) {
                    if (!self || self->d->loadGeneration != generation) return;
                    Impl& d = *self->d;
                    if (auto next = secondHeight(second, d.height, self->maxHeight())) {
                        d.height = *next;
                        d.layout();
                    }
                    Q_EMIT self->heightSettled();
                });
        });
    });
}

// Called through the bridge's hook when a page asks for another one. The box shrinks to
// kSwitchHeight under the spinner until the new page is measured.
void LivePageOverlayDialog::Impl::switchTo(const LivePageConfig& page, const Json& data) {
    currentSlug = page.slug;
    currentName = page.name;
    currentHtml = page.htmlCode;
    currentData = data;
    loading = true;
    height = kSwitchHeight;
    q->setWindowTitle(currentName);
    // Uses the environment built when the dialog opened, so the history in it is not read again.
    injectedHtml = LivePageScripts::injectDataToHtml(currentHtml, currentData, environment);
    layout();
    // The switch's answer goes to the page that asked first; the next page replaces it a moment
    // later (a later switch meanwhile supersedes this one).
    const quint64 generation = ++loadGeneration;
    // If the counter was 3, one switch makes it 4 and another 50 ms later makes it 5: the first
    // timer finds 5 instead of 4 and loads nothing, the second loads its page. Raising the counter
    // before the wait also stops measurements of the page being left from changing the height.
    QTimer::singleShot(kSwitchLoadDelayMs, q, [this, generation] {
        if (loadGeneration == generation) loadHtml(injectedHtml);
    });
}

// The one place that positions the box and its children and decides what is visible. It can be
// called at any time after construction, with or without a view, and only reads the state, so
// callers change that first.
void LivePageOverlayDialog::Impl::layout() {
    const QRect box = pageRect();
    pageBox->setGeometry(box);
    const QRect inner(QPoint(0, 0), box.size());
    // The page and everything over it keep to the box's rounded corners.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(inner), 16, 16);
    // The mask is in the box's own coordinates, hence inner and not box.
    pageBox->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    if (view) view->setGeometry(inner);
    cover->setGeometry(inner);
    cover->setVisible(!ready || loading);
    // The order of the raise calls is the stacking order: cover over the page, then the error dot,
    // then the panel, so errors can be reached while a page is loading.
    cover->raise();
    errorDot->move(inner.width() - 8 - 12, inner.height() - 8 - 12);
    errorDot->setVisible(!errors.isEmpty());
    errorDot->raise();
    if (showErrorPanel) {
        // 70 percent of the box's width but at least 260, then cut to what fits. In a box of 1168
        // x 300 the panel is 817 x 240 at (343, 20); in one 218 wide it shrinks to 202, leaving 8
        // on each side.
        const int maxWidth = int(0.7 * (q->width() - 2 * kSideInset));
        const int w = std::max(260, maxWidth);
        const int h = std::clamp(inner.height() - 48, 120, 240);
        errorPanel->setGeometry(inner.width() - 8 - std::min(w, inner.width() - 16), inner.height() - 40 - h,
                                std::min(w, inner.width() - 16), h);
        errorPanel->raise();
    }
    errorPanel->setVisible(showErrorPanel);
    const QRectF outer = outerBox();
    // It reaches past the box's right edge, but never out of the window.
    const int right = std::min(int(outer.right()) + kBoxMargin, q->width() - 4);
    // For a dialog 1200 wide the box ends at 1184; adding 20 gives 1204, capped at 1196, so the
    // button spans 1164 to 1196. It is 32 high and starts 20 above the page box, so it overlaps
    // the page and has to be raised.
    closeButton->move(right - closeButton->width(), int(outer.top()));
    closeButton->raise();
    // Shadow and box are painted by the dialog itself and would stay at their old place without a
    // repaint.
    q->update();
}

void LivePageOverlayDialog::Impl::refreshErrors() {
    // Also takes out the stretch added at the end of the last run; it has no widget, and deleting
    // null does nothing.
    while (QLayoutItem* item = errorListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor red = isDark() ? QColor(0xEF, 0x9A, 0x9A) : QColor(0xD3, 0x2F, 0x2F);
    for (const QString& line : q->shownErrorLines()) {
        auto* label = plainLabel(line, errorList);
        label->setTextFormat(Qt::PlainText);  // a page's error text is never markup
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = label->font();
        f.setPixelSize(13);
        label->setFont(f);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
        errorListLayout->addWidget(label);
    }
    errorListLayout->addStretch(1);
    // Applies the panel's visibility too, which is why callers set showErrorPanel before calling
    // this.
    layout();
}

// The inputs are taken by value, as they must outlive several suspensions.
QCoro::Task<void> LivePageOverlayDialog::open(QWidget* context, LivePageOverlayInputs inputs, Services services) {
    QPointer<QWidget> guard(context);
    // As root the page's web engine may only start once the person allowed it.
    auto consent = WebEngineConsent::ensure(context);
    if (!co_await std::move(consent)) co_return;
    if (inputs.api && inputs.api->is_object()) {
        try {
            auto filling = services.stores->apiConfigs().withApiKeys(*inputs.api);
            inputs.api = co_await std::move(filling);
        } catch (const std::exception& e) {
            // The page still opens when the keys cannot be read, with the api entry as it was
            // passed in.
            logLine(QStringLiteral("LivePage - reading the API keys failed: ") + errorText(e));
        }
    }
    // A null context is accepted; only one that was given and then destroyed during the waits ends
    // the call.
    if (context && !guard) co_return;
    QWidget* host = DialogRunner::host(context);
    QPointer<LivePageOverlayDialog> dialog = new LivePageOverlayDialog(std::move(inputs), std::move(services), host);
    auto running = DialogRunner::run(dialog);
    co_await std::move(running);
    // The weak pointer covers a dialog destroyed together with its host while it was running.
    if (dialog) dialog->deleteLater();
}

bool LivePageOverlayDialog::isReady() const { return d->ready; }
bool LivePageOverlayDialog::isLoading() const { return d->loading; }
double LivePageOverlayDialog::pageHeight() const { return d->height; }
// In a dialog 800 high this is 680; in one 200 high 85 percent would be 170, so kMinHeight wins.
double LivePageOverlayDialog::maxHeight() const { return std::max(double(kMinHeight), kMaxShare * height()); }
const Json& LivePageOverlayDialog::environment() const { return d->environment; }
QString LivePageOverlayDialog::injectedHtml() const { return d->injectedHtml; }
QString LivePageOverlayDialog::currentSlug() const { return d->currentSlug; }
const Json& LivePageOverlayDialog::currentData() const { return d->currentData; }
const QList<LivePageJsError>& LivePageOverlayDialog::errors() const { return d->errors; }
bool LivePageOverlayDialog::errorPanelShown() const { return d->showErrorPanel; }
// Null until the environment is ready.
QWidget* LivePageOverlayDialog::webView() const { return d->view; }

QStringList LivePageOverlayDialog::shownErrorLines() const {
    QStringList lines;
    for (qsizetype i = 0; i < d->errors.size() && i < kShownErrors; ++i) lines << d->errors[i].text();
    return lines;
}

void LivePageOverlayDialog::addJsError(LivePageJsError error) {
    // A page that reports in a loop (an alert a frame) keeps the first ones; the rest are dropped.
    if (d->errors.size() >= kMaxErrors) return;
    // Logged after the limit check, so a flooding page cannot fill the log either.
    logLine(QStringLiteral("LivePage - page error [%1] %2").arg(error.type, error.message.left(200)));
    d->errors.append(std::move(error));
    // The labels are rebuilt only if the new line would be visible: the 51st error does not change
    // the panel. Otherwise layout is enough to bring up the dot.
    if (d->showErrorPanel && d->errors.size() <= kShownErrors)
        d->refreshErrors();
    else
        d->layout();
    Q_EMIT errorsChanged();
}

void LivePageOverlayDialog::copyAllErrors() {
    if (d->errors.isEmpty()) {
        ToastUtils::showInfo(QStringLiteral("No errors"));
        return;
    }
    QStringList lines;
    for (const LivePageJsError& e : std::as_const(d->errors)) lines << e.text();
    const QString text = lines.join(QLatin1Char('\n'));
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard) clipboard->setText(text);
    // The clipboard may refuse (no owner on the display): say so instead of claiming success.
    if (!clipboard || clipboard->text() != text) {
        ToastUtils::showInfo(QStringLiteral("Copy failed"), 4000);
        return;
    }
    ToastUtils::showInfo(QStringLiteral("Copied"));
}

void LivePageOverlayDialog::clearErrors() {
    d->errors.clear();
    // Cleared before refreshErrors, whose layout call then hides both panel and dot.
    d->showErrorPanel = false;
    d->refreshErrors();
    Q_EMIT errorsChanged();
}

void LivePageOverlayDialog::toggleErrorPanel() {
    d->showErrorPanel = !d->showErrorPanel;
    // Errors that arrived while the panel was closed have no labels yet, so the list is rebuilt on
    // opening.
    d->refreshErrors();
}

void LivePageOverlayDialog::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    if (!d->view) {
        // Without a view the callback runs at once, inside this call, with an invalid value. With
        // one it runs later, and not at all if the dialog is gone by then.
        if (done) done(QVariant());
        return;
    }
    QPointer<LivePageOverlayDialog> self(this);
    d->view->page()->runJavaScript(script, [self, done = std::move(done)](const QVariant& v) {
        if (self && done) done(v);
    });
}

void LivePageOverlayDialog::showEvent(QShowEvent* event) {
    // A dialog window covers the window it was opened over, which shows dimmed behind the page.
    // Inside a panel of the window it covers only the panel: a picture of the whole window
    // squeezed into it would show everything but the page, so the page stands on its plain shade.
    if (QWidget* host = parentWidget()) {
        QWidget* window = host->window();
        // As a window the dialog is placed in screen coordinates, hence mapToGlobal; embedded in a
        // panel it uses the host's own.
        if (isWindow()) {
            d->backdrop = window->grab();
            setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
        } else {
            d->backdrop = QPixmap();
            setGeometry(host->rect());
        }
    }
    // The geometry is set before this because the base handler moves a dialog that has not been
    // given a position.
    QDialog::showEvent(event);
    d->layout();
}

void LivePageOverlayDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The stored height is kept and only clamped for display: a page of 680 shows at 510 in a
    // dialog shrunk to 600 and returns to 680 when the dialog grows back to 800.
    d->layout();
}

// Paints from back to front: picture or plain shade, a black veil of about 30 percent, the shadow,
// then the box that the transparent page lies on.
void LivePageOverlayDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!d->backdrop.isNull())
        p.drawPixmap(rect(), d->backdrop);
    else
        p.fillRect(rect(), isDark() ? QColor(0x12, 0x12, 0x12) : QColor(0xF2, 0xF2, 0xF2));
    p.fillRect(rect(), QColor(0, 0, 0, 77));
    const QRectF box = QRectF(d->pageRect());
    paintShadow(p, box, 16, 10, 20, 77);
    p.setPen(Qt::NoPen);
    p.setBrush(boxBackground());
    p.drawRoundedRect(box, 16, 16);
}

void LivePageOverlayDialog::mousePressEvent(QMouseEvent* event) {
    // A press on the barrier closes the page, as the close button does.
    if (!d->outerBox().contains(event->position())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

}  // namespace vorel
