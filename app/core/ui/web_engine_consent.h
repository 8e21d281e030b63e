#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace vorel {

// Asked before the first web view (the browser, a LivePage) of a run as root: the web engine can
// only run there without its sandbox. The person chooses; a refusal leaves those pages closed with a
// notice, and the application goes on.
class VOREL_EXPORT WebEngineConsent {
public:
    WebEngineConsent() = delete;

    // True when web views may start (at once for a normal user, or after a yes as root); the
    // question goes to the navigator of `context`.
    [[nodiscard]] static QCoro::Task<bool> ensure(QWidget* context);
};

}  // namespace vorel
