#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>
struct TraceTmp {
    static inline std::atomic<long long> last[12];
    static inline std::vector<double> d[12];
    static long long now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
    static void mark(int i) { last[i] = now(); }
    static void close() {
        for (int i = 1; i < 12; ++i) if (last[i] && last[i-1]) d[i].push_back(double(last[i] - last[i-1]) / 1000);
        for (auto& l : last) l = 0;
    }
    static void print() {
        for (int i = 1; i < 11; ++i) {
            auto& v = d[i];
            std::sort(v.begin(), v.end());
            double mean = 0; for (double x : v) mean += x;
            std::fprintf(stderr, "T%d-T%d median %.1f p10 %.1f p90 %.1f us (n=%zu)\n", i-1, i, v.empty() ? 0 : v[v.size()/2], v.empty() ? 0 : v[v.size()/10], v.empty() ? 0 : v[v.size()*9/10], v.size());
            v.clear();
        }
    }
};
