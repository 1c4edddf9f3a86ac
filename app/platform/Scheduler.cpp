#include "Scheduler.h"

#include <QTimer>

namespace {
QtScheduler& qtScheduler() {
    static QtScheduler s;
    return s;
}
Scheduler* g_scheduler = nullptr;
} // namespace

Scheduler& Scheduler::instance() {
    return g_scheduler ? *g_scheduler : qtScheduler();
}

void Scheduler::setInstance(Scheduler* scheduler) {
    g_scheduler = scheduler;
}

QCoro::Task<bool> Scheduler::withTimeout(QCoro::Task<void> task, Duration limit) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    }(std::move(task));
    auto r = co_await withTimeout<bool>(std::move(wrapped), limit);
    co_return r.has_value();
}

QCoro::Task<void> QtScheduler::sleep(Duration d) {
    Completion<void> done;
    QTimer::singleShot(d, [done]() mutable { done.complete(); });
    co_await done;
}

Scheduler::Handle QtScheduler::callLater(Duration d, QObject* context, std::function<void()> fn) {
    auto cancelled = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    QTimer::singleShot(d, [cancelled, guard, hadContext, fn = std::move(fn)]() {
        if (*cancelled || (hadContext && !guard)) return;
        fn();
    });
    return Handle(cancelled);
}
