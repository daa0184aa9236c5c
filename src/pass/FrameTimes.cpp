/*
 * Keeps each frame's time in a log of fixed capacity, and turns a span of such times into
 * nearest-rank percentiles and the 1 % low frame rate by sorting a copy, so the caller's span
 * keeps its order.
 */
#include "pass/FrameTimes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

void TFrameTimeLog::Reserve(std::size_t capacity) {
    times_.reserve(capacity);
    Clear();
}

void TFrameTimeLog::Clear() {
    times_.clear();
    dropped_ = 0;
}

void TFrameTimeLog::Add(std::uint32_t ms) {
    // Comparing against capacity means push_back never reallocates during a pass.
    if (times_.size() == times_.capacity()) {
        ++dropped_;
        return;
    }
    times_.push_back(std::max<std::uint32_t>(ms, 1));
}

TFrameTimeFigures FrameTimeFigures(std::span<const std::uint32_t> times) {
    TFrameTimeFigures figures;
    figures.Frames = times.size();
    if (times.empty())
        return figures;
    std::vector<std::uint32_t> sorted(times.begin(), times.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const auto percentile = [&](unsigned p) {
        const std::size_t rank = (p * n + 99) / 100; // ceil(p n / 100), at least 1
        return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]);
    };
    figures.P50Ms = percentile(50);
    figures.P90Ms = percentile(90);
    figures.P99Ms = percentile(99);
    // With n = 250, slowest = 2, and slowest frames of 40 and 60 ms give 1000 * 2 / 100 = 20 fps.
    const std::size_t slowest = std::max<std::size_t>(n / 100, 1);
    const double slowestMs =
        std::accumulate(sorted.end() - static_cast<std::ptrdiff_t>(slowest), sorted.end(), 0.0);
    figures.Low1PercentFps = 1000.0 * static_cast<double>(slowest) / slowestMs;
    return figures;
}
