#include "RunTask.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {
// True when the loop handled something.
bool turnOnce(int waitMs) {
    QCoreApplication::sendPostedEvents();
    auto* dispatcher = QThread::currentThread()->eventDispatcher();
    bool any = dispatcher->processEvents(QEventLoop::AllEvents);
    if (!any && waitMs > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, waitMs);
        any = dispatcher->processEvents(QEventLoop::AllEvents);
    }
    return any;
}
} // namespace

void testing_support::pumpUntil(const bool& done, std::chrono::milliseconds realLimit, bool advanceVirtualTime) {
    QElapsedTimer timer;
    timer.start();
    int quietTurns = 0;
    while (!done) {
        if (timer.elapsed() > realLimit.count())
            throw std::runtime_error("runTask: the task did not finish within the real-time limit");
        const bool any = turnOnce(quietTurns > 0 ? 2 : 0);
        if (done) break;
        quietTurns = any ? 0 : quietTurns + 1;
        // Quiet for a few turns (~30 ms of real time): nothing real is in flight, so let virtual
        // time move on.
        if (advanceVirtualTime && quietTurns >= 15) {
            if (auto* fake = FakeScheduler::active(); fake && fake->advanceToNext()) quietTurns = 0;
        }
    }
}

void pumpEvents(std::chrono::milliseconds realTime) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < realTime.count()) turnOnce(2);
}

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds realLimit) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > realLimit.count()) return false;
        turnOnce(2);
    }
    return true;
}
