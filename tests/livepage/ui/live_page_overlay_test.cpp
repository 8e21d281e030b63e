#include "livepage/live_page_manager.h"
#include "overlay_fixture.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"

#include <QCoro/QCoroTask>

using namespace vorel;
using namespace vorel::test;

TEST_F(OverlayTest, PageSeesItsDataAndReachesTheNotebook) {
    openHtml(QStringLiteral("<html><head></head><body><p>hi</p></body></html>"),
             Json{{"score", 7}, {"t", "<\\/script>"}});
    ASSERT_TRUE(waitForBridge());
    EXPECT_EQ(evaluate(QStringLiteral("window.vorelLivePageData")), (Json{{"score", 7}, {"t", "<\\/script>"}}));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.set('k', 5)")), Json(true));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.get('k')")), Json("5"));
}
