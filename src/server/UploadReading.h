// An upload's file as the merge into the database takes it: what the program's own reader takes
// of it, and which of its computers would not be stored were they new. Nothing here asks the
// database, so the whole reading of a body is tried on its own.
#pragma once

#include "state/ResultsFile.h"
#include "state/Variables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A computer of an upload that was not taken, and why.
struct TComputerLeftOut {
    enum class Reason {
        AnotherKey,          // stored, first published with another publisher key
        PublishedWithoutKey, // stored, published without a key: it stays as published
        NoRankedResult,      // new, with no result that could be ranked
        TooManyDevices,      // new, with more device lines than a computer has
    };
    std::int32_t Computer = 0; // its place among the file's computers, from 1
    std::string Processor;
    Reason Why = Reason::AnotherKey;
};

// A new computer has at most this many device lines: the chipset's and the display's headings
// and one line per system and display device, which on a real computer are some tens (bridges,
// timers, controllers, ports); four times the most a busy workstation lists leaves room for any
// real one and keeps a made-up list from filling the database.
inline constexpr std::size_t MostDeviceLines = 256;

// What the reader took of a file, in the file's order (each computer once, its results merged
// by the rule of the file merge), and its report of the file.
struct TReadUpload {
    std::vector<TComputerRecord> Computers;
    std::vector<std::vector<TStringSlot>> Devices;
    std::vector<std::vector<TResultRecord>> Results;
    TMergeReport Report;
};

// Reads an upload's file with the program's reader, refusing results the plausibility rule
// refuses (timestamps later than latestTimestamp among them).
TReadUpload ReadUpload(const std::string& file, double latestTimestamp);

// Why a computer that is not stored yet is not stored with these results and device lines, or
// nothing when it is: a computer is kept for its results, with the devices a real one lists.
std::optional<TComputerLeftOut::Reason>
NewComputerRefusal(const std::vector<TResultRecord>& results, std::size_t deviceLines);
