// The large stores the benchmarks measure on: ComputerCount computers with ResultsPerComputer
// results each, every one of them different, each with a small device list; and the store of
// the chart's benchmarks, whose computers give entries of all three kinds.
#pragma once

#include "Records.h"
#include "state/ResultPlausibility.h"
#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <cstdio>
#include <string>
#include <vector>

inline constexpr int ComputerCount = 10000;
inline constexpr int ResultsPerComputer = 20;

inline TComputerRecord LargeStoreComputer(const std::string& tag) {
    return PlausibleComputer({.Processor = "Processor " + tag + " (~2400MHz)",
                              .VideoAdapter = "Display adapter of the benchmark",
                              .Chipset = "Host bridge",
                              .Owner = "Owner " + tag});
}

inline void FillLargeStore(std::vector<TComputerRecord>& computers,
                           std::vector<std::vector<TStringSlot>>& devices,
                           std::vector<std::vector<TResultRecord>>& results,
                           const std::string& prefix) {
    for (int i = 0; i < ComputerCount; ++i) {
        computers.push_back(LargeStoreComputer(prefix + std::to_string(i)));
        devices.push_back({RecordText("  chip"), RecordText("PCI bridge " + std::to_string(i)),
                           RecordText("  video"), RecordText("VGA compatible controller")});
        auto& list = results.emplace_back();
        for (int r = 0; r < ResultsPerComputer; ++r) {
            list.push_back(PlausibleResult(
                45000 + r, ModeSizes[r % 5].Width, ModeSizes[r % 5].Height, ModeDepths[(r / 5) % 2],
                r < 10 ? TRecordAcceleration::SoftwareVertices : TRecordAcceleration::Hardware,
                60.0 + r));
        }
    }
}

// Whether the reader takes the whole of a results file: a benchmark that passes its store
// through a file measures on a smaller store, silently, if the reader leaves records out (as
// it does a result with a frame rate but no frame figures). Says so on standard error.
inline bool ReaderTakesWhole(const std::vector<std::uint8_t>& file) {
    std::vector<TComputerRecord> computers;
    std::vector<std::vector<TStringSlot>> devices;
    std::vector<std::vector<TResultRecord>> results;
    TMergeReport report;
    MergeResultsFile(file, LatestPlausibleTimestamp(), computers, devices, results, &report);
    if (report.TookEverything())
        return true;
    std::fprintf(stderr, "the reader leaves %d computers and %d results of the store out\n",
                 report.ComputersLeftOut, report.ResultsLeftOut);
    return false;
}

// A test result of the chart's stores: in the display mode of ModeSizes[sizeIndex] and
// ModeDepths[depthIndex], of kind 0 hardware, 1 software or 2 software emulation.
inline TResultRecord ChartStoreResult(int sizeIndex, int depthIndex, int kind,
                                      float trianglesPerMs) {
    return PlausibleResultByTriangles(46000, ModeSizes[sizeIndex].Width,
                                      ModeSizes[sizeIndex].Height, ModeDepths[depthIndex],
                                      static_cast<TRecordAcceleration>(kind), trianglesPerMs);
}

inline void AddStoreComputer(const TComputerRecord& computer, std::vector<TResultRecord> results) {
    Computers.push_back(computer);
    ComputerDevices.emplace_back();
    ComputerResults.push_back(std::move(results));
}

// The store of the chart's benchmarks, in the globals: ComputerCount computers with 20 results
// each in all three kinds (7 hardware, 7 software, 6 emulation modes), so that every computer
// gives three chart entries; 30,000 entries, a ranking about two million pixels tall.
inline void FillChartStore() {
    for (int c = 0; c < ComputerCount; ++c) {
        std::vector<TResultRecord> results;
        for (int r = 0; r < 20; ++r) {
            const int kind = r < 7 ? 0 : r < 14 ? 1 : 2;
            const int mode = r % 10;
            const float value = static_cast<float>((c * 7919 + r * 104729) % 50000) / 7.0f;
            results.push_back(ChartStoreResult(mode / 2, mode % 2, kind, value));
        }
        AddStoreComputer(
            PlausibleComputer({.Processor = "Processor " + std::to_string(c) + " (~2400MHz)",
                               .VideoAdapter = "Display adapter " + std::to_string(c),
                               .Owner = "Owner " + std::to_string(c)}),
            std::move(results));
    }
    CurrentComputerIndex = 4321;
}
