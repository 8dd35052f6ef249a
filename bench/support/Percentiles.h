// Median and 99th percentile of a set of samples.
#pragma once

#include <algorithm>
#include <vector>

namespace benchsupport {

struct Figures {
    double median = 0;
    double p99 = 0;
};

inline Figures Percentiles(std::vector<double> samples) {
    Figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

}  // namespace benchsupport
