// The web library's entry for LivePages (core/ui/web_module.h), called through
// openLivePageOverlay (livepage/ui/live_page_overlay.h), and the engine's WebRTC switch, set as the
// library loads, before any profile exists (livepage/web/web_rtc_switch.h).
#include "livepage/web/live_page_overlay_dialog.h"
#include "livepage/web/web_rtc_switch.h"

namespace {
[[maybe_unused]] const bool kWebRtcUdpOff = [] {
    vorel::WebRtcSwitch::turnOffUdp();
    return true;
}();
}  // namespace

extern "C" VOREL_EXPORT QCoro::Task<void> vorel_web_open_live_page(QWidget* context, vorel::LivePageOverlayInputs inputs,
                                                                   vorel::LivePageOverlayServices services) {
    return vorel::LivePageOverlayDialog::open(context, std::move(inputs), std::move(services));
}
