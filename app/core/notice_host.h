#pragma once

#include <QString>

namespace vorel {

// How work that runs below a screen tells the person something short ("Rewritten", "Failed
// to load more"). Whoever builds the work hands one in: the application's toasts
// (ToastUtils::notices()), or in a test a host that records what it was told.
class NoticeHost {
public:
    enum class Notice {
        info,
        warning,
        error,  // stays until the person closes it
    };

    virtual ~NoticeHost() = default;
    virtual void notify(Notice kind, const QString& text) = 0;
};

}  // namespace vorel
