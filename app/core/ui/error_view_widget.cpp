/*
 * Builds a scrollable page with an error message, a stack trace that can be unfolded, and buttons
 * to retry, quit, copy and mail a report. Copying and mailing both take their text from
 * reportText, so they carry the same content. Mailing runs as a coroutine started by the button,
 * and it guards against the view going away while the launcher works. Failures to start the mail
 * application are told to the user through a toast.
 */
#include "core/ui/error_view_widget.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/url_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vorel {

namespace {
// Preference key whose stored value, unless blank, replaces the built-in address below.
const char* const kSupportKey = "support_email";
const char* const kDefaultSupportAddress = "support@vorel.app";
const QString kRule = QString(37, QLatin1Char('-'));
}  // namespace

ErrorViewWidget::ErrorViewWidget(QString error, QString stackTrace, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), m_error(std::move(error)), m_stackTrace(std::move(stackTrace)), m_onRetry(std::move(onRetry)) {
    setObjectName(QStringLiteral("errorView"));
    // A QWidget subclass does not paint a style sheet background by default; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The content follows the viewport's width, which gives the wrapping labels a width to wrap to
    // instead of growing sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("errorViewContent"));
    content->setStyleSheet(QString());
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 24, 16, 16);
    column->setSpacing(16);

    auto* titleRow = new QHBoxLayout();
    auto* icon = new QLabel(content);
    icon->setPixmap(paintedIconPixmap(PaintedIcon::warning, 32, AppTheme::scheme().error, devicePixelRatioF()));
    auto* title = new QLabel(pickText("应用发生错误", "Application error occurred"), content);
    title->setObjectName(QStringLiteral("errorTitle"));
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    title->setFont(f);
    title->setWordWrap(true);
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* box = new QWidget(content);
    box->setObjectName(QStringLiteral("errorBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->addWidget(new QLabel(pickText("错误信息:", "Error information:"), box));
    auto* errorText = plainLabel(m_error, box);
    errorText->setObjectName(QStringLiteral("errorText"));
    errorText->setWordWrap(true);
    // Lets the user mark part of the message with the mouse, apart from copying the whole report.
    errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxColumn->addWidget(errorText);
    column->addWidget(box);

    auto* details = new QToolButton(content);
    details->setObjectName(QStringLiteral("errorDetailsToggle"));
    details->setText(pickText("技术细节", "Technical details"));
    details->setCheckable(true);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setDisclosureIcon(details, false, Qt::white);
    auto* stack = plainLabel(m_stackTrace, content);
    stack->setObjectName(QStringLiteral("errorStack"));
    stack->setWordWrap(true);
    QFont small = stack->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    stack->setFont(small);
    stack->setVisible(false);
    // One toggle drives both the trace's visibility and the arrow, so the two cannot disagree.
    // With the label as context object, the connection ends when the label is destroyed.
    connect(details, &QToolButton::toggled, stack, [details, stack](bool open) {
        stack->setVisible(open);
        setDisclosureIcon(details, open, Qt::white);
    });
    column->addWidget(details);
    column->addWidget(stack);

    // Creates a button without placing or connecting it; the code below puts it in a row and wires
    // its click.
    auto button = [this, content](const char* zh, const char* en, PaintedIcon icon, const char* name) {
        auto* b = new QPushButton(paintedIcon(icon), pickText(zh, en), content);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    auto* row1 = new QHBoxLayout();
    auto* retryButton = button("重试", "Retry", PaintedIcon::refresh, "errorRetry");
    auto* closeButton = button("关闭应用", "Close application", PaintedIcon::close, "errorClose");
    row1->addWidget(retryButton);
    row1->addWidget(closeButton);
    column->addLayout(row1);
    auto* row2 = new QHBoxLayout();
    auto* copyButton = button("复制信息", "Copy information", PaintedIcon::copy, "errorCopy");
    auto* mailButton = button("发送报告", "Send report", PaintedIcon::share, "errorSend");
    row2->addWidget(copyButton);
    row2->addWidget(mailButton);
    column->addLayout(row2);
    column->addStretch();

    connect(retryButton, &QPushButton::clicked, this, &ErrorViewWidget::retry);
    connect(closeButton, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    connect(copyButton, &QPushButton::clicked, this, &ErrorViewWidget::copyReport);
    // A clicked handler cannot await the task, so it is handed to fireAndForget.
    connect(mailButton, &QPushButton::clicked, this, [this] { fireAndForget(sendReport()); });
}

// Puts the request for the user's own description first, followed by the error and the trace
// between two dashed rules. Both texts go in at full length.
QString ErrorViewWidget::reportText(const QString& error, const QString& stackTrace) {
    return pickText("请在此处描述错误发生时的操作步骤和应用版本信息:",
                    "Please describe the steps to reproduce the error and the application version information:") +
           QStringLiteral("\n\n") + kRule + QLatin1Char('\n') + pickText("错误信息:", "Error information:") +
           QLatin1Char('\n') + error + QStringLiteral("\n\n") + pickText("堆栈跟踪:", "Stack trace:") +
           QLatin1Char('\n') + stackTrace + QLatin1Char('\n') + kRule;
}

QUrl ErrorViewWidget::reportMailUrl(const QString& address, const QString& error, const QString& stackTrace) {
    const QString subject = pickText("VOrel 应用错误报告", "VOrel Application Error Report");
    // Each part is encoded before the pieces are joined, so an "&" in the error text becomes %26
    // and a newline %0A, and neither can end the body field early. The "@" is exempted so that the
    // address keeps its usual form.
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(address, "@") +
                               "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(reportText(error, stackTrace));
    // The bytes are already percent-encoded and must be taken as such. In strict mode malformed
    // input gives an invalid URL instead of being repaired.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

// Falls back to the built-in address when there is no preference store, no stored value, or one
// made of white space. A stored address is returned trimmed.
QString ErrorViewWidget::supportAddress() {
    if (auto* prefs = plugin<PreferenceStore>())
        if (auto stored = prefs->getString(QLatin1String(kSupportKey)); stored && !stored->trimmed().isEmpty())
            return stored->trimmed();
    return QLatin1String(kDefaultSupportAddress);
}

void ErrorViewWidget::retry() {
    // A given callback takes over completely, and navigation is then left to it.
    if (m_onRetry) {
        m_onRetry();
        return;
    }
    // The view may stand where no navigator is found, as after a failed start; Retry then does
    // nothing.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pushNamedAndRemoveAll(QStringLiteral("/"));
}

void ErrorViewWidget::copyReport() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(reportText(m_error, m_stackTrace));
    ToastUtils::showInfo(pickText("错误信息已复制到剪贴板", "Error information copied to clipboard"));
}

QCoro::Task<void> ErrorViewWidget::sendReport() {
    // The view can be destroyed while the launch is awaited. What runs after the await therefore
    // uses locals and checks this guard before showing a toast.
    QPointer<ErrorViewWidget> self(this);
    // Built before the first suspension, while the members can still be read.
    const QUrl url = reportMailUrl(supportAddress(), m_error, m_stackTrace);
    try {
        auto* launcher = plugin<UrlLauncher>();
        // Evaluated from left to right: without a launcher, or when it cannot handle the address,
        // launch is not called and opened is false.
        const bool opened = launcher && launcher->canLaunch(url) && co_await launcher->launch(url);
        if (!opened && self)
            ToastUtils::showError(pickText("无法启动邮件应用，请检查设备设置",
                                           "Failed to launch email application, please check device settings"));
    } catch (const std::exception& e) {
        // The log entry is written even when the view is gone; the toast needs the view to be
        // still there.
        logLine(QStringLiteral("启动邮件客户端失败: ") + QString::fromUtf8(e.what()));
        if (self)
            ToastUtils::showError(pickText("发送邮件报告失败: ", "Failed to send email report: ") +
                                  QString::fromUtf8(e.what()));
    }
}

}  // namespace vorel
