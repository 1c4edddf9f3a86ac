#pragma once
// This thread's processor time, in ms: a loop turn timed by it leaves out the time the thread waited
// for a core on a busy machine, which is no work of the code under test.

#include <ctime>

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
