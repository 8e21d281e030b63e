#include "core/ui/web_engine_consent.h"

#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/web_engine_sandbox.h"

namespace vorel {

QCoro::Task<bool> WebEngineConsent::ensure() {
    if (WebEngineSandbox::viewsMayStart()) co_return true;
    auto asking = ChoiceDialog::ask(
        AppNavigator::navigatorKey(), pickText("以 root 身份运行", "Running as root"),
        pickText(
            "Vorel 正以系统管理员（root）身份运行。内置浏览器和 LivePage 只能在关闭网页引擎安全沙箱的情况下运行："
            "此时网页中的恶意代码可以访问您的整个系统。\n\n是否在本次运行中关闭沙箱并打开？更安全的做法是以普通用户身份运行 Vorel。",
            "Vorel is running as the system administrator (root). The built-in browser and LivePages can only run "
            "here with the web engine's security sandbox turned off: harmful code in a web page could then reach "
            "your whole system.\n\nTurn the sandbox off for this run and open it? Running Vorel as a normal user "
            "is safer."),
        {{pickText("取消", "Cancel")}, {pickText("关闭沙箱并打开", "Turn off sandbox and open"), true}});
    const int answer = co_await std::move(asking);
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
