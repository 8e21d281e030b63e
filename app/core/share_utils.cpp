/*
 * Passes texts and files to the registered share sheet and turns its outcome into a ShareResult.
 * Both coroutines log a failure and rethrow it, except that a failed file share with an
 * accompanying text falls back to sharing that text through shareText().
 */
#include "core/share_utils.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/share_sheet.h"

#include <stdexcept>

namespace vorel {

namespace {
ShareResult toResult(ShareSheet::Outcome outcome) {
    switch (outcome) {
    case ShareSheet::Outcome::Success:
        return {ShareResultStatus::success};
    case ShareSheet::Outcome::Dismissed:
        return {ShareResultStatus::dismissed};
    case ShareSheet::Outcome::Unavailable:
        break;
    }
    // Placed after the switch, so that a value outside the enumerators also gives a result.
    return {ShareResultStatus::unavailable};
}

}  // namespace

QCoro::Task<ShareResult> ShareUtils::shareText(QString text, QString subject) {
    std::exception_ptr failure;
    ShareResult result{ShareResultStatus::unavailable};
    try {
        // The plugin lookup is inside the try too, so an exception from it is logged like one from
        // the share itself.
        result = toResult(co_await requiredPlugin<ShareSheet>().shareText(text, subject));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logLine(QStringLiteral("分享文本失败: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
    // On the desktop a shared text lands on the clipboard: say so.
    if (result.status == ShareResultStatus::success)
        ToastUtils::showInfo(pickText("内容已复制到剪贴板", "Copied to the clipboard"));
    co_return result;
}

QCoro::Task<ShareResult> ShareUtils::shareFiles(QList<ShareFile> files, std::optional<QString> subject,
                                                std::optional<QString> text) {
    QList<ShareSheet::File> sheetFiles;
    // The name of a ShareFile is not passed on; the sheet gets the path and the MIME type, empty
    // when unset.
    for (const ShareFile& f : files) sheetFiles << ShareSheet::File{f.path, f.mimeType.value_or(QString())};
    std::exception_ptr failure;
    try {
        const ShareSheet::Delivery delivery = co_await requiredPlugin<ShareSheet>().deliverFiles(
            sheetFiles, subject.value_or(QString()), text.value_or(QString()));
        ShareResult result = toResult(delivery.outcome);
        result.savedPaths = delivery.savedPaths;
        co_return result;
    } catch (...) {
        // The exception is kept for use after the handler, because co_await is not allowed inside
        // a catch block and the fallback below needs it.
        failure = std::current_exception();
    }
    logLine(QStringLiteral("分享文件失败: ") + errorText(failure));
    if (!text || text->isEmpty()) std::rethrow_exception(failure);
    // The result now describes the text share, so success here means that the text went out and
    // savedPaths is empty.
    co_return co_await shareText(*text, subject.value_or(QString()));
}

}  // namespace vorel
