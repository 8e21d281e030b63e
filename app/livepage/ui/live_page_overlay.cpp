/*
 * Forwards the opening of a page to a function looked up by name in the web library.
 */
#include "livepage/ui/live_page_overlay.h"

#include "core/ui/web_module.h"

namespace vorel {

QCoro::Task<void> openLivePageOverlay(QWidget* context, LivePageOverlayInputs inputs,
                                      LivePageOverlayServices services) {
    using Open = QCoro::Task<void> (*)(QWidget*, LivePageOverlayInputs, LivePageOverlayServices);
    const auto open = web_module::resolve<Open>("vorel_web_open_live_page");
    // The coroutine then ends normally, so an awaiting caller goes on as after a closed page.
    if (!open) co_return;
    co_await open(context, std::move(inputs), std::move(services));
}

}  // namespace vorel
