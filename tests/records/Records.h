// Records for tests and benchmarks: computers and results the intake believes, built the one way
// the program records them (frame figures that agree with the frame rate, so that a reader takes
// a store of them whole), and, apart, the few kinds of record the intake refuses.
#pragma once

#include "state/Variables.h"

#include <cstdint>
#include <string>

// A text as the program stores it: UTF-8 turned into code page 1251, then scrambled.
TStringSlot RecordText(const std::string& utf8);

// The texts of a computer record, in UTF-8; each has a plausible default.
struct TComputerTexts {
    std::string Processor = "Processor (~2400MHz)";
    std::string VideoAdapter = "Display adapter";
    std::string Chipset = "n/d";
    std::string MemoryMB = "8192";
    std::string OSName = "Debian GNU/Linux 12 (bookworm)";
    std::string Owner = "n/d";
    std::string TimeZone = "Europe/Moscow (Bias=3)";
};

// What the computer's HAL device offers: hardware vertex processing, software vertex processing
// only, or no HAL device at all (software emulation only).
enum class THalDevice : std::uint8_t { HardwareVertices, SoftwareVertices, None };

// A computer record with these texts, a HAL capability block as `hal` says and the reference
// device's block.
TComputerRecord PlausibleComputer(const TComputerTexts& texts = {},
                                  THalDevice hal = THalDevice::HardwareVertices);

// The three accelerations a result is measured in, in the order of the chart's kinds.
enum class TRecordAcceleration : std::uint8_t { Hardware, SoftwareVertices, Emulation };

// The key fields of a result: the program's test set, a display mode, an acceleration, the pools
// every series uses and a detail level (the test's or the presentation's).
TResultRecord ResultConfiguration(int width, int height, int depth,
                                  TRecordAcceleration acceleration,
                                  std::uint8_t detailLevel = TestDetailLevel);

// A result in `configuration` as a steady pass at fps frames a second records it.
TResultRecord PlausibleResult(const TResultRecord& configuration, double fps, double timestamp);
TResultRecord PlausibleResult(double timestamp, int width, int height, int depth,
                              TRecordAcceleration acceleration, double fps,
                              std::uint8_t detailLevel = TestDetailLevel);

// The same, given the triangles per ms instead of the frame rate (at most the triangles of one
// frame a millisecond, as no pass is faster).
TResultRecord PlausibleResultByTriangles(double timestamp, int width, int height, int depth,
                                         TRecordAcceleration acceleration, double trianglesPerMs,
                                         std::uint8_t detailLevel = TestDetailLevel);

// The result as `runs` passes of the same figures leave it: the sum, minimum and maximum over
// the runs follow.
TResultRecord RepeatedResult(const TResultRecord& result, int runs);

// ---- Refused ------------------------------------------------------------------------------

// A plausible result with its triangles per ms replaced by `figure` (NaN, infinite, zero or
// negative): damaged, so the intake refuses it.
TResultRecord DamagedResult(const TResultRecord& result, float figure);
