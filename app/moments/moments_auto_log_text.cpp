/*
 * Turns stored log lines into what a reader sees, by plain text replacement. shown strips the
 * writer's prefix, returns the rest as it is for a Chinese interface and otherwise passes it to
 * inEnglish. That runs the line through a table of fixed phrases, built and sorted on first use
 * and only read afterwards. The stored lines themselves are not changed, so the same line can be
 * shown in either language at any time.
 */
#include "moments/moments_auto_log_text.h"

#include "core/l10n.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vorel {

namespace {

// The poster's phrases and their English, longest first so that no phrase inside a longer one is
// put into English before the longer one.
const std::vector<std::pair<QString, QString>>& phrases() {
    // A function-local static is built by the first caller, and C++ makes other threads wait until
    // it is ready. Later calls return the same table without sorting it again.
    static const std::vector<std::pair<QString, QString>> table = [] {
        // Matching is exact, down to spaces and punctuation: one phrase ends in ",跳过" and another
        // in ", 跳过". A log message that is reworded needs its entry here changed with it, or that
        // part stays Chinese. The spaces at the ends of a phrase belong to the match and are
        // replaced too, so the English text must bring its own; " 朋友圈生成失败" swaps its leading space
        // for a colon. Entries may be added in any order, since the sort below arranges them.
        std::vector<std::pair<QString, QString>> t{
            {QStringLiteral("系统后台任务服务不可用: 应用关闭期间不会发布, 下次启动时补发当天错过的时间组"),
             QStringLiteral("The system's background task service is not available: nothing is posted while the "
                            "app is closed, and a slot missed today is posted at the next start")},
            {QStringLiteral("调用MomentsGenerationService生成朋友圈"), QStringLiteral("Asking the model for moments")},
            {QStringLiteral("已为您自动生成新的朋友圈动态"), QStringLiteral("A new moment was posted for you")},
            {QStringLiteral("跳过无效角色配置: 缺少id"), QStringLiteral("Skipped a role plan without an id")},
            {QStringLiteral("上一次检查尚未结束,跳过"), QStringLiteral("The previous check has not finished; skipped")},
            {QStringLiteral("另一个进程正在检查,跳过"), QStringLiteral("Another process is checking; skipped")},
            {QStringLiteral("开始检查所有角色配置"), QStringLiteral("Checking every role's plan")},
            {QStringLiteral(" 已错过时间窗口, 启动时补发"), QStringLiteral(" missed its window; posting it at start")},
            {QStringLiteral(" 自动生成未启用, 跳过"), QStringLiteral(" posts nothing by itself; skipped")},
            {QStringLiteral("注册Headless任务失败"), QStringLiteral("Registering the headless task failed")},
            {QStringLiteral("Headless任务执行失败"), QStringLiteral("The headless task failed")},
            {QStringLiteral("Headless任务触发: "), QStringLiteral("Headless task started: ")},
            {QStringLiteral(" 自动配置: enabled="), QStringLiteral(" plan: enabled=")},
            {QStringLiteral(" 生成朋友圈 (时间组 "), QStringLiteral(": generating moments (slot ")},
            {QStringLiteral(" 的lastRunDate="), QStringLiteral(" lastRunDate=")},
            {QStringLiteral(" 今天已执行,跳过"), QStringLiteral(" already ran today; skipped")},
            {QStringLiteral(" 发布了新的朋友圈"), QStringLiteral(" posted a new moment")},
            {QStringLiteral(" 详情: hour="), QStringLiteral(" details: hour=")},
            {QStringLiteral(" 没有新的聊天记录"), QStringLiteral(" has no new chat messages")},
            {QStringLiteral(" 小时, 日期: "), QStringLiteral(" h, date: ")},
            {QStringLiteral("读取指定对话失败"), QStringLiteral("Reading the chosen chat failed")},
            {QStringLiteral(" 朋友圈生成失败"), QStringLiteral(": generating moments failed")},
            {QStringLiteral(" 朋友圈生成成功"), QStringLiteral(": moments generated")},
            {QStringLiteral("同步激活状态失败"), QStringLiteral("Updating the background task failed")},
            {QStringLiteral("后台任务执行失败"), QStringLiteral("The background task failed")},
            {QStringLiteral("停止后台任务失败"), QStringLiteral("Stopping the background task failed")},
            {QStringLiteral("启动后台任务失败"), QStringLiteral("Starting the background task failed")},
            {QStringLiteral("后台任务触发: "), QStringLiteral("Background task started: ")},
            {QStringLiteral("后台任务超时: "), QStringLiteral("Background task timed out: ")},
            {QStringLiteral("后台任务已启动"), QStringLiteral("Background task set up")},
            {QStringLiteral("后台任务已停止"), QStringLiteral("Background task stopped")},
            {QStringLiteral(" 时间组数量: "), QStringLiteral(" slots: ")},
            {QStringLiteral(" 未启用, 跳过"), QStringLiteral(" is off; skipped")},
            {QStringLiteral(" 处于时间窗口"), QStringLiteral(" is in its window")},
            {QStringLiteral(" 不在时间窗口"), QStringLiteral(" is outside its window")},
            {QStringLiteral("角色配置数量: "), QStringLiteral("Role plans: ")},
            {QStringLiteral("通知服务不可用"), QStringLiteral("The notification service is not available")},
            {QStringLiteral("通知已发送: "), QStringLiteral("Notification sent: ")},
            {QStringLiteral("已初始化,跳过"), QStringLiteral("Already set up; skipped")},
            {QStringLiteral("生成朋友圈失败"), QStringLiteral("Generating moments failed")},
            {QStringLiteral("发送通知失败"), QStringLiteral("Sending the notification failed")},
            {QStringLiteral("检查过程出错"), QStringLiteral("The check failed")},
            {QStringLiteral("finish 失败"), QStringLiteral("finish failed")},
            {QStringLiteral("AI生成失败"), QStringLiteral("AI generation failed")},
            {QStringLiteral("检查角色: "), QStringLiteral("Checking role: ")},
            {QStringLiteral("当前时间: "), QStringLiteral("Current time: ")},
            {QStringLiteral("已更新角色 "), QStringLiteral("Updated role ")},
            {QStringLiteral(" 的时间组 "), QStringLiteral(" slot ")},
            {QStringLiteral(", 名称: "), QStringLiteral(", name: ")},
            {QStringLiteral("h, 当前="), QStringLiteral("h, now=")},
            {QStringLiteral(" 时间组 "), QStringLiteral(" slot ")},
            {QStringLiteral("初始化失败"), QStringLiteral("Setting up failed")},
            {QStringLiteral("初始化完成"), QStringLiteral("Set up")},
            {QStringLiteral("开始初始化"), QStringLiteral("Setting up")},
            {QStringLiteral("检查完成"), QStringLiteral("Check finished")},
            {QStringLiteral(" 条动态"), QStringLiteral(" moments")},
            {QStringLiteral("为角色 "), QStringLiteral("For role ")},
            {QStringLiteral("生成了 "), QStringLiteral("Generated ")},
            {QStringLiteral("角色 "), QStringLiteral("Role ")},
        };
        // Sorts by the length of the Chinese text, longest first. "角色 " has 3 characters and also
        // stands inside "已更新角色 " with 6. Were the short one replaced first, the line would read
        // "已更新Role " and the longer phrase would no longer be found. Two different phrases of
        // equal length cannot contain each other, so for them the table order is good enough.
        std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return t;
    }();
    return table;
}

}  // namespace

QString MomentsAutoLogText::inEnglish(const QString& line) {
    QString out = line;
    // Each phrase is replaced wherever it occurs, and the next one works on the result. Every key
    // has Chinese characters and no English text has any, so a later phrase cannot match within an
    // earlier replacement. For example "角色 Ann 今天已执行,跳过" first becomes "角色 Ann already ran today;
    // skipped" and then "Role Ann already ran today; skipped". A line without known phrases comes
    // back unchanged.
    for (const auto& [chinese, english] : phrases())
        if (out.contains(chinese)) out.replace(chinese, english);
    return out;
}

QString MomentsAutoLogText::shown(const QString& line) {
    // The writer's name leads each line in the file, for whoever reads it there; the page leaves it out.
    QString out = line;
    // Removes the prefix for both languages, before the choice below. A line without it passes
    // through as it is.
    out.remove(QStringLiteral("MomentAutoScheduler - "));
    // English serves every interface language other than Chinese, not the English one alone.
    return isChineseLocale() ? out : inEnglish(out);
}

}  // namespace vorel
