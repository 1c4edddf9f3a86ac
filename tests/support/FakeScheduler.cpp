#include "FakeScheduler.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
FakeScheduler* g_active = nullptr;
}

FakeScheduler::FakeScheduler(qint64 startEpochMicros) : m_start(startEpochMicros), m_now(startEpochMicros) {
    Scheduler::setInstance(this);
    Clock::setInstance(this);
    g_active = this;
}

FakeScheduler::~FakeScheduler() {
    Scheduler::setInstance(nullptr);
    Clock::setInstance(nullptr);
    if (g_active == this) g_active = nullptr;
}

FakeScheduler* FakeScheduler::active() { return g_active; }

void FakeScheduler::flushPostedEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QCoro::Task<void> FakeScheduler::sleep(Duration d) {
    Completion<void> done;
    callLater(d, nullptr, [done]() mutable { done.complete(); });
    co_await done;
}

Scheduler::Handle FakeScheduler::callLater(Duration d, QObject* context, std::function<void()> fn) {
    auto cancelled = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    const qint64 deadline = m_now + std::max<qint64>(0, d.count()) * 1000;
    m_items.emplace(std::make_pair(deadline, m_seq++), [cancelled, guard, hadContext, fn = std::move(fn)]() {
        if (*cancelled || (hadContext && !guard)) return;
        fn();
    });
    return Handle(cancelled);
}

std::optional<qint64> FakeScheduler::nextDeadline() const {
    if (m_items.empty()) return std::nullopt;
    return m_items.begin()->first.first;
}

void FakeScheduler::fireFirst() {
    auto it = m_items.begin();
    m_now = std::max(m_now, it->first.first);
    auto fn = std::move(it->second);
    m_items.erase(it);
    fn();
    flushPostedEvents();
}

bool FakeScheduler::advanceToNext() {
    if (m_items.empty()) return false;
    fireFirst();
    return true;
}

void FakeScheduler::advance(Duration d) {
    const qint64 target = m_now + d.count() * 1000;
    flushPostedEvents();
    while (!m_items.empty() && m_items.begin()->first.first <= target) fireFirst();
    m_now = std::max(m_now, target);
    flushPostedEvents();
}
