// The share preview's two shares: the marked messages as one long picture, and the marked or all
// messages as text.
#include "chat/png_stream_writer.h"
#include "chat/share_conversation.h"
#include "chat/ui/screenshot_preview_page.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "core/ui/dialog_runner.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/scrolling_screenshot.h"
#include "storage/message_manager.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace vorel {

namespace {

// Strips of at most this many physical rows: about 10 MB for a picture 900 physical pixels wide.
constexpr int kStripRows = 2048;
// The capture mode's drawing settles before the capture; the file settles before it is shared.
constexpr std::chrono::milliseconds kCaptureDelay(300);
constexpr std::chrono::milliseconds kShareDelay(100);

// This string has two uses: it accompanies the picture file, and it is the whole content of the
// fallback text share when sharing the file fails.
QString screenshotText() { return pickText("来自 VOrel 的对话截图", "Screenshot from VOrel"); }
QString screenshotSubject() { return pickText("VOrel 对话截图", "VOrel screenshot"); }

}  // namespace

// Layout and rendering stay on the page's thread; after `begin`, the writer is used only by worker
// tasks, one at a time. For the length of the call the scroll area's resizing mode is changed, so
// the region on screen changes with it.
QCoro::Task<QString> ScreenshotPreviewPage::renderRegionTo(QString path) {
    // Becomes null if the page is deleted while this coroutine is suspended. Members may be
    // touched after a `co_await` only once it has been checked.
    QPointer<ScreenshotPreviewPage> self(this);
    ScrollingScreenshot* shot = plugin<ScrollingScreenshot>();
    if (!shot) co_return kNothingCaptured;
    // Text whose rendering waits for the next frame is rendered now, so the picture shows it.
    for (MarkdownBubbleText* text : m_region->findChildren<MarkdownBubbleText*>()) text->flush();
    // The picture is as tall as its content, not stretched to the page when the content is shorter.
    const int width = m_scroll->viewport()->width();
    // Must come before the resize below: a resizable scroll area would set the region's size
    // itself and stretch short content to the viewport's height.
    m_scroll->setWidgetResizable(false);
    if (QLayout* layout = m_region->layout()) {
        // Pending layout changes are applied first, so the height is computed from current
        // content. Wrapping text makes the height depend on the width, hence `totalHeightForWidth`
        // where the layout supports it.
        layout->activate();
        m_region->resize(
            width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height());
    }
    const QPointer<QScrollArea> scroll(m_scroll);
    // Runs on every way out, early returns included. It holds its own guarded pointer rather than
    // `this`, because the page may be gone by the time the coroutine ends.
    const auto restore = qScopeGuard([scroll] {
        if (scroll) scroll->setWidgetResizable(true);
    });

    // Strip height counts physical rows: a region 4000 logical pixels high becomes 12000 rows at
    // scale 3, which at 2048 rows a strip takes at least six strips.
    std::unique_ptr<ScrollingScreenshot::Strips> strips = shot->captureStrips(m_region, kCaptureScale, kStripRows);
    if (!strips || strips->size().isEmpty()) co_return kNothingCaptured;
    // Shared with the worker tasks, so a write still running when this coroutine returns early
    // keeps the writer alive until it ends.
    auto png = std::make_shared<PngStreamWriter>(path);
    // The full picture size is given before any row is written, so the region's size has to be
    // settled by now.
    if (!png->begin(strips->size())) co_return png->errorString();
    // The worker writes one strip while the next one renders; at most two strips exist at a time.
    std::optional<QFuture<bool>> writing;
    while (!strips->atEnd()) {
        const QImage strip = strips->next();
        if (strip.isNull()) co_return kNothingCaptured;
        // Waiting here keeps the rows in order and the writer in one thread at a time. With three
        // strips: strip 1 starts writing, strip 2 renders, write 1 is awaited, write 2 starts,
        // strip 3 renders, and so on. On the first pass there is nothing to wait for.
        if (writing && !(co_await *writing)) co_return png->errorString();
        writing = QtConcurrent::run([png, strip] { return png->writeRows(strip); });
        // The wait above may have outlived the page, and the next pass would render from its
        // region.
        if (!self) co_return kNothingCaptured;
    }
    // The loop leaves its last write unawaited; it has to succeed before the file is finished.
    if (writing && !(co_await *writing)) co_return png->errorString();
    QFuture<bool> finishing = QtConcurrent::run([png] { return png->finish(); });
    if (!(co_await awaitFuture(finishing))) co_return png->errorString();
    co_return QString();
}

QCoro::Task<void> ScreenshotPreviewPage::takeScreenshot() {
    QPointer<ScreenshotPreviewPage> self(this);
    // The same flag guards the text share, so only one share of either kind runs at a time. It is
    // set before the first suspension, which leaves no gap for a second call.
    if (m_isSharing) co_return;
    if (markedCount() == 0) {
        ToastUtils::showWarning(pickText("请至少选择一条消息", "Please select at least one message"));
        co_return;
    }
    m_isSharing = true;
    m_isCapturing = true;
    applyState();
    ToastUtils::showInfo(pickText("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    // Suspends instead of blocking, so the event loop can lay out and paint what `applyState`
    // changed.
    co_await QCoro::sleepFor(kCaptureDelay);
    if (!self) co_return;
    try {
        PathProvider* paths = plugin<PathProvider>();
        const QString folder = paths ? paths->temporaryPath() : QString();
        // A missing path provider and an empty path both end here; the outer handler shows the
        // message and the flags are still reset below.
        if (folder.isEmpty()) throw std::runtime_error("no temporary folder");
        const QString path = folder + QStringLiteral("/vorel_screenshot_") +
                             QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
        // The picture goes to the file strip by strip: it never exists whole, in memory or as text.
        auto rendering = renderRegionTo(path);
        const QString failure = co_await std::move(rendering);
        if (!self) co_return;
        // Tested before the general failure case, since this marker is itself a non-empty string.
        if (failure == kNothingCaptured) {
            ToastUtils::showError(pickText("截图失败", "Screenshot failed"));
        } else if (!failure.isEmpty()) {
            throw std::runtime_error(failure.toStdString());
        } else {
            m_lastScreenshotPath = path;
            co_await QCoro::sleepFor(kShareDelay);
            // The fallback needs `co_await`, which C++ forbids inside a catch handler, so the
            // handler only logs and this flag carries the outcome past it.
            bool fileShared = false;
            QString savedPath;
            try {
                QList<ShareFile> files{ShareFile::fromFile(QFileInfo(path))};
                auto sharing = ShareUtils::shareFiles(std::move(files), screenshotSubject(), screenshotText());
                const ShareResult shared = co_await std::move(sharing);
                savedPath = shared.savedPath();
                fileShared = true;
            } catch (const std::exception& e) {
                logLine(QStringLiteral("ScreenshotPreviewPage - 分享截图文件失败: ") + errorText(e));
            }
            // A file share that failed hands on the picture's text once more.
            if (!fileShared) {
                auto sharing = ShareUtils::shareText(screenshotText(), screenshotSubject());
                // An exception from this second attempt reaches the outer handler and is shown as
                // a failed screenshot.
                co_await std::move(sharing);
            }
            FileDelivery::announce(pickText("截图已保存并分享", "Screenshot saved and shared"), savedPath);
        }
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("截图失败: ", "Screenshot failed: ") + errorText(e));
    }
    if (!self) co_return;
    m_isSharing = false;
    m_isCapturing = false;
    applyState();
    emit stateChanged();
}

QCoro::Task<void> ScreenshotPreviewPage::showTextShareDialog() {
    QPointer<ScreenshotPreviewPage> self(this);
    auto dialog = std::make_unique<QDialog>(DialogRunner::host(this));
    dialog->setObjectName(QStringLiteral("textShareDialog"));
    dialog->setWindowTitle(pickText("文本分享", "Share as text"));
    auto* column = new QVBoxLayout(dialog.get());
    auto* title = new QLabel(pickText("文本分享", "Share as text"), dialog.get());
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(
        new QLabel(pickText("请选择要分享的内容范围：", "Please select the content range to share:"), dialog.get()));
    auto* selected = new QRadioButton(pickText("分享选中内容", "Share selected content"), dialog.get());
    selected->setObjectName(QStringLiteral("textShareSelected"));
    // Radio buttons with the same parent exclude each other, so reading this one alone tells which
    // range was chosen.
    selected->setChecked(true);
    auto* all = new QRadioButton(pickText("分享对话全部内容", "Share all content"), dialog.get());
    all->setObjectName(QStringLiteral("textShareAll"));
    column->addWidget(selected);
    column->addWidget(all);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog.get());
    cancel->setObjectName(QStringLiteral("textShareCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), dialog.get());
    confirm->setObjectName(QStringLiteral("textShareConfirm"));
    confirm->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    const int result = co_await DialogRunner::run(dialog.get());
    if (!self || result != QDialog::Accepted) co_return;
    // Read before the dialog is destroyed, because the button is its child and goes with it.
    const bool selectedOnly = selected->isChecked();
    dialog.reset();
    co_await shareAsText(selectedOnly);
}

QCoro::Task<void> ScreenshotPreviewPage::shareAsText(bool selectedOnly) {
    QPointer<ScreenshotPreviewPage> self(this);
    if (m_isSharing) co_return;
    m_isSharing = true;
    applyState();
    // What the share covers is taken now; later marks or pages do not change it.
    const QString roleName = m_roleName;
    // Local copies also let the text be built after the wait for the messages, when the page may
    // no longer exist.
    const QString userName = m_userName;
    try {
        Json messages;
        if (selectedOnly) {
            messages = markedMessages();
            if (messages.empty())
                ToastUtils::showWarning(pickText("请至少选择一条消息", "Please select at least one message"));
        } else {
            ToastUtils::showInfo(pickText("正在获取所有对话内容...", "Getting all messages..."));
            // This reference keeps the manager alive through the wait even if the page is deleted
            // meanwhile.
            const std::shared_ptr<MessageManager> manager = m_manager;
            const Json all = co_await manager->getAllMessages();
            messages = ShareConversation::prepare(all, roleName);
            if (messages.empty()) ToastUtils::showWarning(pickText("没有找到可分享的消息", "No shareable messages"));
        }
        // An empty list has already been answered with a warning; it skips the share but still
        // reaches the reset below.
        if (!messages.empty()) {
            const QString text = ShareConversation::text(messages, roleName, userName);
            auto sharing = ShareUtils::shareText(text, pickText("VOrel 对话内容", "VOrel conversation content"));
            co_await std::move(sharing);
            ToastUtils::showInfo(pickText("对话内容已分享", "Conversation content shared"));
        }
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("分享失败: ", "Share failed: ") + errorText(e));
    }
    if (!self) co_return;
    m_isSharing = false;
    applyState();
    emit stateChanged();
}

}  // namespace vorel
