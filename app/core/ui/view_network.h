#pragma once

class QNetworkAccessManager;

namespace vorel {

// The one network client the message views fetch web pictures with: redirects only to equally
// safe addresses and a 30-second transfer time-out.
QNetworkAccessManager& viewNetwork();

}  // namespace vorel
