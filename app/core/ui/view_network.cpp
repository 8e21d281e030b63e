/*
 * Creates the shared network client on first use.
 */
#include "core/ui/view_network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace vorel {

QNetworkAccessManager& viewNetwork() {
    static auto* nam = [] {
        // The application object owns the client, so the returned reference must not be used after
        // that object is gone.
        auto* m = new QNetworkAccessManager(qApp);
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m->setTransferTimeout(30000);
        return m;
    }();
    return *nam;
}

}  // namespace vorel
