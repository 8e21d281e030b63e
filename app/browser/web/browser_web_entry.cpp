// The web library's entry for the in-app browser (core/ui/web_module.h), and the browser's URL
// scheme, registered as the library loads: the web engine takes schemes only until its first
// profile, and every profile of the process is made by code of this library.
#include "browser/web/browser_page.h"
#include "browser/web/browser_schemes.h"
#include "platform/vorel_export.h"

namespace {
[[maybe_unused]] const bool kSchemesRegistered = [] {
    vorel::registerBrowserSchemes();
    return true;
}();
}  // namespace

extern "C" VOREL_EXPORT QWidget* vorel_web_browser_page(vorel::AppStores& stores) { return new vorel::BrowserPage(stores); }
