/*
 * Provides a coroutine that finishes at once and touches no state.
 */
#include "moments/moments_data_service.h"

namespace vorel {

QCoro::Task<void> MomentsDataService::initialize() { co_return; }

}  // namespace vorel
