#pragma once

// The figures a benchmark reports of its rounds; both are 0 for no rounds.

#include <algorithm>
#include <vector>

namespace mavunt::bench {

inline double minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace mavunt::bench
