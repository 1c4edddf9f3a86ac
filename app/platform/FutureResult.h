#pragma once
// Awaiting a QFuture hands back a copy of its result. For work whose result is large (a note's
// text, a built answer) that copy is made on the event loop; this moves the result out instead.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>

template <typename T> QCoro::Task<T> takeResult(QFuture<T> future) {
    if (!future.isFinished()) co_await qCoro(QFuture<void>(future)).waitForFinished();
    co_return future.takeResult();
}
