#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// The cache of web videos a background video plays from: a cached copy's path, and a download
// that fills it. Empty: web videos stream every time.
struct VideoCache {
    std::function<QCoro::Task<std::optional<QString>>(QString url)> lookup;
    std::function<void(QString url)> download;
};

}  // namespace vorel
