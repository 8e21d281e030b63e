/*
 * Builds a log viewer over the shared ThinkingLog by handing it localized texts and two callbacks,
 * one that fetches the lines and one that clears them.
 */
#include "moments/ui/moments_thinking_log_viewer.h"

#include "core/l10n.h"
#include "core/ui/log_lines_viewer.h"
#include "prompt/thinking_log.h"

namespace vorel {

LogLinesViewer* createMomentsThinkingLogViewer(QWidget* parent) {
    LogLinesViewer::Texts texts;
    texts.title = pickText("朋友圈推理日志", "Moments logs");
    texts.subtitle = pickText("朋友圈生成和评论推理过程", "Reasoning behind posts and comments");
    texts.emptyText = pickText("没有推理日志记录，\n请发送消息后再查看", "No thinking log yet: send a message first");
    texts.copiedToast = pickText("已复制全部推理日志", "All thinking logs copied");
    texts.nothingToCopy = pickText("没有可复制的推理日志", "No thinking logs to copy");
    texts.clearTitle = pickText("清空推理日志", "Clear thinking log");
    texts.clearText = pickText("确定要清空所有推理日志吗？", "Clear every thinking log?");
    texts.clearConfirm = pickText("清空", "Clear");
    texts.clearedToast = pickText("推理日志已清空", "Thinking log cleared");
    LogLinesViewer::Source source;
    // The callbacks capture nothing, so they stay valid after this function returns, and each call
    // reaches the log as it is then.
    source.lines = [] { return ThinkingLog::logs(); };
    source.clear = [] { ThinkingLog::clear(); };
    return new LogLinesViewer(std::move(texts), std::move(source), parent);
}

}  // namespace vorel
