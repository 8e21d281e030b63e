#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>

namespace vorel {

// The moments feed's data set-up. The stores it would prepare are ready once the world is built,
// so there is nothing left to do; the feed page and the scheduler still call it before they work
// with moments, the one place such a step would go.
class VOREL_EXPORT MomentsDataService final {
public:
    MomentsDataService() = delete;
    [[nodiscard]] static QCoro::Task<void> initialize();
};

}  // namespace vorel
