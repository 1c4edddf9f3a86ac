#pragma once
// The "?,?,…" of an IN list of `n` bound values (n well under SQLite's limit on parameters).

#include <cstddef>
#include <string>

inline std::string sqlPlaceholders(size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t k = 0; k < n; ++k)
        out += k ? ",?" : "?";
    return out;
}
