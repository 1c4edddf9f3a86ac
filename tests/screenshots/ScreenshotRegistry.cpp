#include "ScreenshotRegistry.h"

#include <algorithm>

namespace ScreenshotRegistry {

namespace {
std::vector<Entry>& all() {
    static std::vector<Entry> list;
    return list;
}
} // namespace

void add(const QString& name, Factory make, Ready ready, int order) {
    auto& list = all();
    const Entry entry{name, std::move(make), std::move(ready), order};
    list.insert(std::upper_bound(list.begin(), list.end(), entry,
                                 [](const Entry& a, const Entry& b) { return a.order < b.order; }),
                entry);
}

const std::vector<Entry>& entries() {
    return all();
}

} // namespace ScreenshotRegistry
