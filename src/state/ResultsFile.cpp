/*
 * Writes and reads the program's binary results file, in which every record lies exactly as held
 * in memory. The file is a header slot with the version bytes and the computer count at fixed
 * offsets, then one block per computer, then an int32 holding the file's own size. Each block
 * holds the computer record, an int32 count of device-line slots and those slots, and an int32
 * count of result records and those records. TResultsFileWriter streams this layout through
 * PieceWriter to a sink, filling unused string bytes with random tails. MergeResultsFile reads it
 * through WindowedFile, judges each computer and result, and merges them into three parallel
 * arrays, finding equal computers by their bytes and equal results by TResultKey.
 */
#include "state/ResultsFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

static_assert(std::endian::native == std::endian::little,
              "records are written to the file exactly as held in memory");

namespace {

constexpr std::size_t SlotSize = sizeof(TStringSlot);
constexpr std::size_t ComputerSize = sizeof(TComputerRecord);
constexpr std::size_t ResultSize = sizeof(TResultRecord);
constexpr int SlotsPerComputer = 8;

// The record's eight slots are taken as one array from Processor on; the writer likewise takes
// them to start at the record's first byte.
TStringSlot* ComputerSlots(TComputerRecord& computer) {
    return &computer.Processor;
}

// Random bytes for the string tails, eight per draw of the generator.
class TailFiller {
public:
    explicit TailFiller(std::uint32_t seed) : engine_(seed) {}

    // Fills the bytes after the text of the 256-byte slot that starts at slot.
    void Fill(std::uint8_t* slot) {
        // A slot's first byte is its text length, so the tail starts after it. For a 10-byte text,
        // i begins at 11, thirty draws fill bytes 11 to 250, and one more draw fills the last
        // five.
        std::size_t i = std::size_t{slot[0]} + 1;
        for (; i + 8 <= SlotSize; i += 8) {
            const std::uint64_t bits = engine_();
            std::memcpy(slot + i, &bits, 8);
        }
        if (i < SlotSize) {
            const std::uint64_t bits = engine_();
            std::memcpy(slot + i, &bits, SlotSize - i);
        }
    }

private:
    std::mt19937_64 engine_;
};

void PutInt32(std::uint8_t* at, std::int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// The bytes of a file through its reader, with a window of the bytes last read, so that the
// small reads of a block's parts cost one call of the reader per window; larger reads go to
// the reader directly. Reads are only asked for within the file.
class WindowedFile {
public:
    static constexpr std::size_t WindowSize = 64 * 1024;

    WindowedFile(const TResultsFileReader& read, std::size_t size) : read_(read), size_(size) {}

    bool Read(std::size_t offset, std::size_t size, void* out) {
        auto* to = static_cast<std::uint8_t*>(out);
        // Reads larger than an eighth of the window go straight to the reader and leave the window
        // as it was.
        if (size > WindowSize / 8)
            return read_(offset, size, to);
        // The window is refilled from offset whenever the asked range is not wholly inside it.
        // Near the file's end it is shorter, size_ - offset, which still holds the read because
        // reads stay within the file.
        if (offset < windowStart_ || offset + size > windowStart_ + window_.size()) {
            window_.resize(std::min(WindowSize, size_ - offset));
            windowStart_ = offset;
            if (!read_(offset, window_.size(), window_.data())) {
                // A failed refill empties the window, so its old start serves no later read.
                window_.clear();
                return false;
            }
        }
        std::memcpy(to, window_.data() + (offset - windowStart_), size);
        return true;
    }

    bool ReadInt32(std::size_t offset, std::int32_t& value) {
        return Read(offset, sizeof value, &value);
    }

private:
    // Held by reference: the reader must outlive this object, as it does within MergeResultsFile.
    const TResultsFileReader& read_;
    std::size_t size_;
    std::vector<std::uint8_t> window_;
    std::size_t windowStart_ = 0;
};

// Results are read, judged and merged this many at a time.
constexpr std::size_t ResultsPerPiece = 256;

// std::hash over the raw bytes seen as a string_view; Find still compares the bytes, so equal
// hashes alone never match two computers.
std::size_t HashBytes(const void* data, std::size_t size) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

using ResultKey = TResultKey;
using ResultKeyHash = TResultKeyHash;

ResultKey KeyOf(const TResultRecord& result) {
    return ResultKeyOf(result);
}

// Where each computer of the store is, by its bytes; the last equal entry wins. Built for one
// merge from the arrays, because other code appends to the arrays directly.
class ComputerIndex {
public:
    // computers_ refers to the vector itself, not its data, so entries stay good when the caller's
    // push_back moves the elements.
    explicit ComputerIndex(const std::vector<TComputerRecord>& computers) : computers_(computers) {
        entries_.reserve(computers.size());
        for (std::size_t i = 0; i < computers.size(); ++i)
            entries_.emplace(HashBytes(&computers[i], ComputerSize), i);
    }

    std::optional<std::size_t> Find(const TComputerRecord& computer) const {
        std::optional<std::size_t> found;
        // Among byte-equal records the highest index is kept, so a store that holds a computer
        // twice merges into its last copy.
        const auto [first, last] = entries_.equal_range(HashBytes(&computer, ComputerSize));
        for (auto it = first; it != last; ++it)
            if ((!found || it->second > *found) &&
                std::memcmp(&computers_[it->second], &computer, ComputerSize) == 0)
                found = it->second;
        return found;
    }

    // Called after the record is appended at index, so Find can compare against it at once.
    void Add(const TComputerRecord& computer, std::size_t index) {
        entries_.emplace(HashBytes(&computer, ComputerSize), index);
    }

private:
    const std::vector<TComputerRecord>& computers_;
    std::unordered_multimap<std::size_t, std::size_t> entries_;
};

using ResultIndex = std::unordered_map<ResultKey, std::size_t, ResultKeyHash>;

} // namespace

// Padded with spaces rather than random bytes, so the header slot is the same in every file of
// this version.
TStringSlot ResultsHeaderSlot() {
    const std::string text = "Results of Stendograph " + std::to_string(VersionMajor) + "." +
                             std::to_string(VersionMinor) + " (DirectX 8)" +
                             ". This file is binary. Don't change it.";
    TStringSlot slot = MakeStringSlot(text);
    std::fill(slot.begin() + 1 + slot[0], slot.end(), std::uint8_t{' '});
    return slot;
}

// The reader zeroes tails before comparing computers, so the random tails written into a file
// never make two equal computers differ.
void ZeroStringTail(TStringSlot& slot) {
    std::fill(slot.begin() + 1 + slot[0], slot.end(), std::uint8_t{0});
}

void ZeroStringTails(TComputerRecord& computer) {
    TStringSlot* slots = ComputerSlots(computer);
    for (int i = 0; i < SlotsPerComputer; ++i)
        ZeroStringTail(slots[i]);
}

TResultKey ResultKeyOf(const TResultRecord& result) {
    TResultKey key{};
    // TestSet sits in bits 0–7, Width in 8–23, Height in 24–39 and Depth from 40. High holds
    // HardwareDevice, HardwareVertexProcessing, VertexBufferMode and TextureMode a byte each from
    // bit 0, and DetailLevel from bit 32. TestSet 1 at 1024 by 768 by 32 gives Low 0x200300040001.
    key.Low = std::uint64_t{result.TestSet} | std::uint64_t{result.Width} << 8 |
              std::uint64_t{result.Height} << 24 | std::uint64_t{result.Depth} << 40;
    key.High = std::uint64_t{result.HardwareDevice} |
               std::uint64_t{result.HardwareVertexProcessing} << 8 |
               std::uint64_t{result.VertexBufferMode} << 16 |
               std::uint64_t{result.TextureMode} << 24 | std::uint64_t{result.DetailLevel} << 32;
    return key;
}

bool SameResultKey(const TResultRecord& a, const TResultRecord& b) {
    return KeyOf(a) == KeyOf(b);
}

bool IsLaterTimestamp(double read, double stored) {
    // A NaN read time is never later, and any other time beats a NaN stored one. Equal times are
    // not later, so a result read twice counts as not later.
    if (std::isnan(read))
        return false;
    return std::isnan(stored) || read > stored;
}

namespace {

// Gathers the bytes of a file into pieces of PieceSize and hands each full piece to the sink.
class PieceWriter {
public:
    static constexpr std::size_t PieceSize = 1u << 20;

    explicit PieceWriter(const TResultsFileSink& sink) : sink_(sink) { piece_.reserve(PieceSize); }

    // Room for size bytes at the end of the piece, handing the piece on first when it is full.
    std::uint8_t* Room(std::size_t size) {
        // The piece is handed on only when the new bytes would not fit; after the sink fails,
        // nullptr comes back for good. The pointer is good only until the next call, which may
        // hand the piece on.
        if (piece_.size() + size > PieceSize && !Flush())
            return nullptr;
        const std::size_t at = piece_.size();
        piece_.resize(at + size);
        return piece_.data() + at;
    }

    bool Put(const void* bytes, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        while (size > 0) {
            // Parts of at most PieceSize, so Room never grows the piece past what was reserved.
            const std::size_t part = std::min(size, PieceSize);
            std::uint8_t* to = Room(part);
            if (to == nullptr)
                return false;
            std::memcpy(to, from, part);
            from += part;
            size -= part;
        }
        return true;
    }

    bool PutInt32(std::int32_t value) { return Put(&value, sizeof value); }

    bool Flush() {
        if (piece_.empty())
            return ok_;
        // Once the sink has failed, ok_ stays false and later pieces are dropped without calling
        // it.
        ok_ = ok_ && sink_(piece_.data(), piece_.size());
        piece_.clear();
        return ok_;
    }

private:
    const TResultsFileSink& sink_;
    std::vector<std::uint8_t> piece_;
    bool ok_ = true;
};

} // namespace

std::optional<std::size_t> ResultsFileSize(const std::vector<TComputerRecord>& computers,
                                           const std::vector<std::vector<TStringSlot>>& devices,
                                           const std::vector<std::vector<TResultRecord>>& results) {
    // The counts and the trailing size are int32, so a file past int32's largest value cannot be
    // written.
    constexpr std::size_t limit = std::numeric_limits<std::int32_t>::max();
    std::size_t total = ResultsFirstBlockOffset + 4;
    for (std::size_t i = 0; i < computers.size(); ++i) {
        const std::size_t lines = i < devices.size() ? devices[i].size() : 0;
        const std::size_t records = i < results.size() ? results[i].size() : 0;
        // Checked before the multiplications, so they cannot overflow; a computer without a
        // devices or results entry counts none. One computer with 2 lines and 3 results adds
        // ComputerSize + 8, two slots and three result records.
        if (lines > limit / SlotSize || records > limit / ResultSize)
            return std::nullopt;
        total += ComputerSize + 4 + lines * SlotSize + 4 + records * ResultSize;
        if (total > limit)
            return std::nullopt;
    }
    return total;
}

struct TResultsFileWriter::TState {
    TState(std::int32_t computers, std::uint32_t tailSeed, const TResultsFileSink& sink)
        : Announced(computers), Out(sink), Tails(tailSeed) {}
    // Announced is the count put in the header; Written counts the Adds taken; Total is the file
    // size so far, which Finish writes as the trailing field.
    std::int32_t Announced;
    std::int32_t Written = 0;
    std::size_t Total = ResultsFirstBlockOffset + 4;
    bool Ok = true;
    PieceWriter Out;
    TailFiller Tails;
};

TResultsFileWriter::TResultsFileWriter(std::int32_t computers, std::uint32_t tailSeed,
                                       const TResultsFileSink& sink)
    : state_(std::make_unique<TState>(computers, tailSeed, sink)) {
    // The header's whole room is taken at once. The version bytes and the count are written after
    // the slot is copied, so where they fall among its bytes they replace them.
    std::uint8_t* header = state_->Out.Room(ResultsFirstBlockOffset);
    if (header == nullptr) {
        state_->Ok = false;
        return;
    }
    const TStringSlot headerSlot = ResultsHeaderSlot();
    std::memcpy(header, headerSlot.data(), SlotSize);
    header[ResultsVersionOffset] = VersionMajor;
    header[ResultsVersionOffset + 1] = VersionMinor;
    PutInt32(header + ResultsCountOffset, computers);
}

TResultsFileWriter::~TResultsFileWriter() = default;

bool TResultsFileWriter::Add(const TComputerRecord& computer, std::span<const TStringSlot> devices,
                             std::span<const TResultRecord> results) {
    TState& s = *state_;
    constexpr std::size_t limit = std::numeric_limits<std::int32_t>::max();
    // A failure is kept, so every later Add and Finish fail too; more Adds than announced are
    // refused, since the header count is already written.
    if (!s.Ok || s.Written == s.Announced || devices.size() > limit / SlotSize ||
        results.size() > limit / ResultSize)
        return s.Ok = false;
    // The size grows before any byte is written, so a block that would pass int32's largest value
    // is refused whole.
    s.Total += ComputerSize + 4 + devices.size() * SlotSize + 4 + results.size() * ResultSize;
    if (s.Total > limit)
        return s.Ok = false;
    ++s.Written;

    std::uint8_t* at = s.Out.Room(ComputerSize);
    if (at == nullptr)
        return s.Ok = false;
    std::memcpy(at, &computer, ComputerSize);
    // Tails are filled in the copy inside the piece; the caller's record keeps its own bytes.
    for (int slot = 0; slot < SlotsPerComputer; ++slot)
        s.Tails.Fill(at + static_cast<std::size_t>(slot) * SlotSize);
    if (!s.Out.PutInt32(static_cast<std::int32_t>(devices.size())))
        return s.Ok = false;
    for (const TStringSlot& line : devices) {
        std::uint8_t* slot = s.Out.Room(SlotSize);
        if (slot == nullptr)
            return s.Ok = false;
        std::memcpy(slot, line.data(), SlotSize);
        s.Tails.Fill(slot);
    }
    return s.Ok = s.Out.PutInt32(static_cast<std::int32_t>(results.size())) &&
                  s.Out.Put(results.data(), results.size() * ResultSize);
}

bool TResultsFileWriter::Finish() {
    TState& s = *state_;
    // Fewer Adds than announced fail here too, and the bytes already handed to the sink then end
    // without the trailing size.
    return s.Ok = s.Ok && s.Written == s.Announced &&
                  s.Out.PutInt32(static_cast<std::int32_t>(s.Total)) && s.Out.Flush();
}

bool WriteResultsFile(const std::vector<TComputerRecord>& computers,
                      const std::vector<std::vector<TStringSlot>>& devices,
                      const std::vector<std::vector<TResultRecord>>& results,
                      std::uint32_t tailSeed, const TResultsFileSink& sink) {
    // The size first, so that an oversized store is refused before anything is written.
    if (!ResultsFileSize(computers, devices, results))
        return false;
    TResultsFileWriter writer(static_cast<std::int32_t>(computers.size()), tailSeed, sink);
    for (std::size_t i = 0; i < computers.size(); ++i)
        if (!writer.Add(computers[i],
                        i < devices.size() ? devices[i] : std::span<const TStringSlot>(),
                        i < results.size() ? results[i] : std::span<const TResultRecord>()))
            return false;
    return writer.Finish();
}

std::optional<std::vector<std::uint8_t>>
EncodeResultsFile(const std::vector<TComputerRecord>& computers,
                  const std::vector<std::vector<TStringSlot>>& devices,
                  const std::vector<std::vector<TResultRecord>>& results, std::uint32_t tailSeed) {
    const std::optional<std::size_t> total = ResultsFileSize(computers, devices, results);
    if (!total)
        return std::nullopt;
    std::vector<std::uint8_t> file;
    // The exact size is known, so the vector grows only once.
    file.reserve(*total);
    WriteResultsFile(computers, devices, results, tailSeed,
                     [&file](const std::uint8_t* bytes, std::size_t size) {
                         file.insert(file.end(), bytes, bytes + size);
                         return true;
                     });
    return file;
}

bool TMergeReport::ReadWhole() const {
    // Merged, with no bytes left before the trailing size, and every declared block either merged
    // or left out.
    return Outcome == TMergeOutcome::Merged && BytesLeftUnread == 0 && ComputersNotReached() == 0;
}

bool TMergeReport::TookEverything() const {
    return ReadWhole() && ComputersLeftOut == 0 && ResultsLeftOut == 0;
}

bool TMergeReport::KeptBeforeReplacing() const {
    // True for a file that was there and opened, was not taken whole, and is at least
    // SmallestResultsFileWithAComputer bytes long.
    return Outcome != TMergeOutcome::Missing && Outcome != TMergeOutcome::NotOpened &&
           !TookEverything() && FileSize >= SmallestResultsFileWithAComputer;
}

std::int32_t TMergeReport::ComputersNotReached() const {
    if (Outcome != TMergeOutcome::Merged && Outcome != TMergeOutcome::Stopped)
        return 0;
    // Declared 10, merged 6 and left out 1 before a stop leaves 3 not reached; a difference below
    // zero, as a negative declared count gives, becomes 0.
    return std::max(0, BlocksDeclared - BlocksMerged - ComputersLeftOut);
}

TMergeOutcome MergeResultsFile(std::span<const std::uint8_t> file, double latestTimestamp,
                               std::vector<TComputerRecord>& computers,
                               std::vector<std::vector<TStringSlot>>& devices,
                               std::vector<std::vector<TResultRecord>>& results,
                               TMergeReport* report) {
    const TResultsFileReader read = [file](std::size_t offset, std::size_t size,
                                           std::uint8_t* out) {
        // Tested as a subtraction after the first test, so offset + size cannot wrap around.
        if (offset > file.size() || size > file.size() - offset)
            return false;
        std::memcpy(out, file.data() + offset, size);
        return true;
    };
    return MergeResultsFile(file.size(), read, latestTimestamp, computers, devices, results,
                            report);
}

TMergeOutcome MergeResultsFile(std::size_t size, const TResultsFileReader& read,
                               double latestTimestamp, std::vector<TComputerRecord>& computers,
                               std::vector<std::vector<TStringSlot>>& devices,
                               std::vector<std::vector<TResultRecord>>& results,
                               TMergeReport* report) {
    TMergeReport unused;
    TMergeReport& told = report != nullptr ? *report : unused;
    // The report is reset whatever it held before; with no report given, a local one takes the
    // counts.
    told = TMergeReport{};
    told.FileSize = size;
    const auto ignore = [&told](TIgnoredBecause because) {
        told.Outcome = TMergeOutcome::Ignored;
        told.IgnoredBecause = because;
        return told.Outcome;
    };

    // Too short for the version bytes counts as another version; too short for the count as
    // nothing to merge.
    if (size < ResultsFirstBlockOffset + 4)
        return ignore(TIgnoredBecause::TooShort);
    WindowedFile file(read, size);
    std::uint8_t version[2] = {};
    std::int32_t trailingSize = 0;
    if (!file.Read(ResultsVersionOffset, 2, version) || !file.ReadInt32(size - 4, trailingSize))
        return ignore(TIgnoredBecause::ReadFailed);
    told.FileVersionMajor = version[0];
    told.FileVersionMinor = version[1];
    if (told.FileVersionMajor != VersionMajor || told.FileVersionMinor != VersionMinor)
        return ignore(TIgnoredBecause::OtherVersion);
    // The last four bytes must hold the file's own size: a 5000-byte file ends with the int32
    // 5000.
    if (static_cast<std::int64_t>(trailingSize) != static_cast<std::int64_t>(size))
        return ignore(TIgnoredBecause::SizeMismatch);

    std::int32_t blockCount = 0;
    if (!file.ReadInt32(ResultsCountOffset, blockCount))
        return ignore(TIgnoredBecause::ReadFailed);
    // A negative count runs no block, and all the blocks' bytes then count as left unread.
    told.BlocksDeclared = blockCount;
    // The three arrays are parallel; should another part have broken that, line them up again
    // before anything is appended.
    devices.resize(computers.size());
    results.resize(computers.size());

    // Built once per merge from the store as it stands; new computers are added to it as they are
    // appended.
    ComputerIndex computerIndex(computers);
    std::unordered_map<std::size_t, ResultIndex> resultIndexes;
    // Built on first use for a computer, from its results in the store; insert_or_assign lets the
    // last of equal keys stand.
    const auto resultIndexOf = [&](std::size_t computer) -> ResultIndex& {
        auto [it, added] = resultIndexes.try_emplace(computer);
        if (added) {
            const auto& list = results[computer];
            it->second.reserve(list.size());
            for (std::size_t j = 0; j < list.size(); ++j)
                it->second.insert_or_assign(KeyOf(list[j]), j);
        }
        return it->second;
    };

    const auto leaveOut = [&told](std::int32_t block, std::int32_t result, TImplausible why) {
        // Only the first MaxLeftOutListed are listed one by one, but every time is counted under
        // its reason.
        if (told.LeftOut.size() < TMergeReport::MaxLeftOutListed)
            told.LeftOut.push_back({block, result, why});
        auto& reasons = told.LeftOutReasons;
        const auto found = std::find_if(reasons.begin(), reasons.end(),
                                        [why](const auto& reason) { return reason.first == why; });
        if (found != reasons.end())
            ++found->second;
        else
            reasons.emplace_back(why, 1);
    };
    const auto stop = [&told](TStoppedBecause because, std::int32_t block, std::size_t at) {
        told.Outcome = TMergeOutcome::Stopped;
        told.StoppedBecause = because;
        told.StopBlock = block;
        told.StopOffset = at;
        return told.Outcome;
    };

    // Every count is checked against the bytes left before the trailing size field.
    const std::size_t limit = size - 4;
    // position never passes limit, so limit - position is the room a block may still use.
    std::size_t position = ResultsFirstBlockOffset;
    std::vector<TResultRecord> piece;
    for (std::int32_t block = 0; block < blockCount; ++block) {
        // The block's layout comes from its two counts, checked before any of it is merged, so
        // that a damaged block adds neither a computer without its lines nor stray results.
        const std::size_t blockStart = position;
        std::int32_t lineCount = 0;
        std::int32_t resultCount = 0;
        if (limit - position < ComputerSize + 4)
            return stop(TStoppedBecause::BlockTooLong, block, blockStart);
        // In file order, so that one window of the file serves the record and the counts.
        TComputerRecord computer;
        if (!file.Read(blockStart, ComputerSize, &computer))
            return stop(TStoppedBecause::ReadFailed, block, blockStart);
        const std::size_t linesAt = position + ComputerSize + 4;
        if (!file.ReadInt32(linesAt - 4, lineCount))
            return stop(TStoppedBecause::ReadFailed, block, blockStart);
        // The count is divided rather than multiplied, so a huge count cannot overflow the test.
        if (lineCount < 0 || (limit - linesAt) / SlotSize < static_cast<std::size_t>(lineCount))
            return stop(TStoppedBecause::BlockTooLong, block, blockStart);
        const std::size_t resultsAt = linesAt + static_cast<std::size_t>(lineCount) * SlotSize + 4;
        // Four more bytes are needed for the result count; the line test already keeps resultsAt -
        // 4 within limit.
        if (limit - (resultsAt - 4) < 4)
            return stop(TStoppedBecause::BlockTooLong, block, blockStart);
        if (!file.ReadInt32(resultsAt - 4, resultCount))
            return stop(TStoppedBecause::ReadFailed, block, blockStart);
        if (resultCount < 0 ||
            (limit - resultsAt) / ResultSize < static_cast<std::size_t>(resultCount))
            return stop(TStoppedBecause::BlockTooLong, block, blockStart);

        ZeroStringTails(computer);
        // More lines than a computer has are not read at all: they cannot make the reader
        // hold what the file claims.
        std::vector<TStringSlot> lines;
        TImplausible why = TImplausible::DeviceLines;
        // With too many lines, why stays DeviceLines, so the block is left out whole without its
        // lines being read.
        if (static_cast<std::size_t>(lineCount) <= MaxDeviceLines) {
            lines.resize(static_cast<std::size_t>(lineCount));
            if (!lines.empty() && !file.Read(linesAt, lines.size() * SlotSize, lines.data()))
                return stop(TStoppedBecause::ReadFailed, block, blockStart);
            for (TStringSlot& line : lines)
                ZeroStringTail(line);
            why = JudgeComputer(computer, lines);
        }
        // position moves past the block before it is judged, so a left-out block is skipped and
        // the next one read.
        position = resultsAt + static_cast<std::size_t>(resultCount) * ResultSize;
        if (why != TImplausible::None) {
            leaveOut(block, -1, why);
            ++told.ComputersLeftOut;
            told.ResultsLeftOut += resultCount;
            // position can only equal limit here, when the block ended at the trailing size; any
            // declared blocks still ahead count as not reached.
            if (position >= limit)
                break;
            continue;
        }

        std::size_t index = 0;
        // A computer the store already has keeps its index and device lines; the file's lines are
        // dropped and only its results merge in.
        if (const auto found = computerIndex.Find(computer)) {
            index = *found; // its device list in memory stays as it is
            ++told.KnownComputers;
        } else {
            index = computers.size();
            computers.push_back(computer);
            devices.push_back(std::move(lines));
            results.emplace_back();
            computerIndex.Add(computer, index);
        }
        // Counted once its computer is taken, even should its results fail to be read.
        ++told.BlocksMerged;

        auto& list = results[index];
        // Results go in pieces of ResultsPerPiece, so a block with many results never needs them
        // all in memory at once.
        for (std::int32_t first = 0; first < resultCount;) {
            const std::size_t count = std::min<std::size_t>(
                ResultsPerPiece, static_cast<std::size_t>(resultCount - first));
            piece.resize(count);
            const std::size_t at = resultsAt + static_cast<std::size_t>(first) * ResultSize;
            // A failed read stops the merge with this computer, and any of its results taken so
            // far, already in the store.
            if (!file.Read(at, count * ResultSize, piece.data()))
                return stop(TStoppedBecause::ReadFailed, block, at);
            // Fetched for each piece; the first fetch for a computer builds its index from the
            // store.
            ResultIndex& keys = resultIndexOf(index);
            for (std::size_t k = 0; k < count; ++k) {
                const TResultRecord& result = piece[k];
                const auto r = first + static_cast<std::int32_t>(k);
                if (const TImplausible wrong = JudgeResult(result, latestTimestamp);
                    wrong != TImplausible::None) {
                    leaveOut(block, r, wrong);
                    ++told.ResultsLeftOut;
                    continue;
                }
                // A new key appends. An equal key, whether from the store or from earlier in this
                // file, is replaced only by a later timestamp.
                const auto [it, added] = keys.try_emplace(KeyOf(result), list.size());
                if (added) {
                    list.push_back(result);
                    ++told.ResultsAdded;
                } else if (IsLaterTimestamp(result.Timestamp, list[it->second].Timestamp)) {
                    list[it->second] = result;
                    ++told.ResultsReplaced;
                } else {
                    ++told.ResultsNotLater;
                }
            }
            first += static_cast<std::int32_t>(count);
        }

        if (position >= limit)
            break;
    }
    // The bytes between the last block read and the trailing size: a file that declares two blocks
    // but holds three leaves the third unread.
    told.BytesLeftUnread = limit - position;
    return TMergeOutcome::Merged;
}
