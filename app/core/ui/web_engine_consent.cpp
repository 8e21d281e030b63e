/*
 * Decides whether a web view may start, asking the person when the sandbox check says no. A yes
 * switches the sandbox off before true is returned, so the caller can open its view right after
 * the wait; another answer shows a warning and returns false.
 */
#include "core/ui/web_engine_consent.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/web_engine_sandbox.h"

namespace vorel {

QCoro::Task<bool> WebEngineConsent::ensure(QWidget* context) {
    if (WebEngineSandbox::viewsMayStart()) co_return true;
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(context), pickText("以 root 身份运行", "Running as root"),
        pickText("浏览器和 LivePage 在 root 下只能关闭网页引擎的安全沙箱运行，网页中的恶意代码将可以访问整个系统。"
                 "本次运行关闭沙箱？",
                 "As root, the browser and LivePages only run with the web engine's sandbox off, which lets harmful "
                 "code in a web page reach your whole system. Turn the sandbox off for this run?"),
        {{pickText("取消", "Cancel")}, {pickText("关闭沙箱", "Turn off sandbox"), true}});
    const int answer = co_await std::move(asking);
    // The answer is matched to the option's place in the list above: 0 is Cancel, 1 turns the
    // sandbox off. Reordering the options means changing this test. Any other value counts as a
    // refusal.
    if (answer == 1) {
        WebEngineSandbox::turnOffForThisRun();
        co_return true;
    }
    ToastUtils::showWarning(pickText("以 root 身份运行时，浏览器和 LivePage 不可用。请以普通用户身份运行 Vorel。",
                                     "The browser and LivePages are not available while Vorel runs as root. Run Vorel "
                                     "as a normal user to use them."));
    co_return false;
}

}  // namespace vorel
