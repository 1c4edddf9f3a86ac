#include "Clock.h"

#include <chrono>

qint64 Clock::epochMicros() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QDateTime Clock::nowLocal() const {
    return QDateTime::fromMSecsSinceEpoch(epochMs(), Qt::LocalTime);
}

QDateTime Clock::nowUtc() const {
    return QDateTime::fromMSecsSinceEpoch(epochMs(), Qt::UTC);
}

namespace {
Clock& systemClock() {
    static Clock clock;
    return clock;
}
Clock* g_clock = nullptr;
} // namespace

Clock& Clock::instance() {
    return g_clock ? *g_clock : systemClock();
}

void Clock::setInstance(Clock* clock) {
    g_clock = clock;
}
