#pragma once

#include <QObject>
#include <memory>

namespace vorel {

// Owns a QObject that a coroutine may let go of while one of the object's own signals is still
// being emitted: a coroutine awaiting a QNetworkReply resumes inside the reply's finished(), and
// the network code goes on using the reply (and its manager) after the emission returns.
// Deleting it there frees memory still in use; the deferred delete waits for the event loop.
struct DeferredDelete {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

template <typename T>
using DeferredPtr = std::unique_ptr<T, DeferredDelete>;

}  // namespace vorel
