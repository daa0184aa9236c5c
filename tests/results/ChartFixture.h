// A clean global store for chart and window tests, and computers and results with recognisable
// contents.
#pragma once

#include "Records.h"
#include "chart/StoreChart.h"
#include "state/Variables.h"

#include <QImage>
#include <QRect>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A computer with a HAL block (hardware vertex processing when hwtl) or none at all.
inline TComputerRecord MakeComputer(const std::string& processor, const std::string& adapter,
                                    bool hal = true, bool hwtl = true,
                                    const std::string& owner = "n/d") {
    return PlausibleComputer({.Processor = processor, .VideoAdapter = adapter, .Owner = owner},
                             !hal   ? THalDevice::None
                             : hwtl ? THalDevice::HardwareVertices
                                    : THalDevice::SoftwareVertices);
}

// A test result of kind 0 (hardware), 1 (software) or 2 (software emulation). A value that no
// pass measures (not finite, zero or below) makes a damaged record, as an unchecked file holds.
inline TResultRecord MakeResult(int width, int height, int depth, int kind, float trianglesPerMs,
                                std::uint8_t detail = 4) {
    const auto acceleration = static_cast<TRecordAcceleration>(kind);
    if (std::isfinite(trianglesPerMs) && trianglesPerMs > 0)
        return PlausibleResultByTriangles(46000, width, height, depth, acceleration, trianglesPerMs,
                                          detail);
    return DamagedResult(
        PlausibleResultByTriangles(46000, width, height, depth, acceleration, 1, detail),
        trianglesPerMs);
}

// Each test starts and ends with an empty store, this computer at index 0 and no display mode
// accepted.
class ChartStoreTest : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        Computers.clear();
        ComputerDevices.clear();
        ComputerResults.clear();
        CurrentComputerIndex = 0;
        std::memset(ModeAvailable, 0, sizeof ModeAvailable);
    }
    static int Add(const TComputerRecord& computer, std::vector<TResultRecord> results = {}) {
        Computers.push_back(computer);
        ComputerDevices.emplace_back();
        ComputerResults.push_back(std::move(results));
        return static_cast<int>(Computers.size()) - 1;
    }
};

// ---- Reading pictures ----------------------------------------------------------------------

inline bool IsInk(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0;
}

// Black pixels in the region.
inline int Ink(const QImage& image, const QRect& region) {
    int count = 0;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += IsInk(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The smallest rectangle holding every black pixel of the region (empty when there is none).
inline QRect InkBounds(const QImage& image, const QRect& region) {
    QRect bounds;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsInk(image.pixel(x, y)))
                bounds = bounds.united(QRect(x, y, 1, 1));
    return bounds;
}
