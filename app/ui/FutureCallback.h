#pragma once
// Hands a worker's result to the UI thread without surprising the caller.

#include <QFuture>
#include <QMetaObject>
#include <QObject>

// Calls `fn` with the result of `future` on `context`'s thread, on a later turn of its event loop
// and never from inside this call, unless `context` is gone by then. QFuture::then alone calls at
// once when the future has finished already (a small picture decoded while the caller was
// preempted), which would run the callback in the middle of whatever the caller was doing: a text
// document in the middle of its layout, say.
template <typename T, typename F> void callLater(QFuture<T> future, QObject* context, F fn) {
    future.then(context, [context, fn = std::move(fn)](QFuture<T> done) mutable {
        QMetaObject::invokeMethod(
            context, [fn = std::move(fn), done]() mutable { fn(done.takeResult()); }, Qt::QueuedConnection);
    });
}
