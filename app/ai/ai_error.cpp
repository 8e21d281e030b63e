/*
 * Sorts HTTP statuses into failure kinds, testing single codes before the ranges that contain
 * them: 408 is a timeout, 404 a bad request.
 */
#include "ai/ai_error.h"

namespace vorel {

AIError::Kind AIError::kindForStatus(int status) {
    if (status == 401 || status == 403) return Kind::unauthorised;
    if (status == 429) return Kind::rateLimited;
    if (status == 408 || status == 504) return Kind::timeout;
    if (status >= 400 && status < 500) return Kind::badRequest;
    if (status >= 500) return Kind::badResponse;
    // Reached by every status below 400, not only 0.
    return Kind::network;
}

}  // namespace vorel
