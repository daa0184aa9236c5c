/*
 * Checks the binary results file byte by byte against a layout written out by hand, and checks the
 * rules for merging such files into the store. The file is a 256-byte header slot, two version
 * bytes, a block count, then one block per computer, then a size field. Each block holds the
 * computer record, its device lines and its result records. The golden tests save from the globals
 * and load back through them. The merge tests feed bytes or a reader callback straight to
 * MergeResultsFile and inspect the TMergeReport it fills. Several tests build damaged, implausible
 * or oversized inputs and check what is taken, what is left out and where reading stops.
 */
#include "StoreFixture.h"

#include <cmath>
#include <limits>

namespace {

// Reads a native-order int32 with memcpy, because offsets such as 258 are not aligned for a direct
// load.
std::int32_t Int32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Overwrites four bytes in place; the caller must keep at + 4 within the vector.
void PutInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// The layout written out by hand: the expected bytes, and which of them are string tails
// (random in the file).
struct ExpectedFile {
    // Bytes and Tail are meant to be the same length. Some steps push to Bytes alone and rely on a
    // later resize of Tail to bring it back in step.
    std::vector<std::uint8_t> Bytes;
    std::vector<bool> Tail;

    // Appends raw bytes and marks each one as fixed, so the comparison checks it exactly.
    void Put(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        Bytes.insert(Bytes.end(), p, p + size);
        Tail.insert(Tail.end(), size, false);
    }
    // Expects a 256-byte slot whose first byte is the string length. Every byte after the text is
    // marked as tail. For a slot holding "A", slot[0] is 1, so offsets 2 to 255 become tail.
    void PutSlot(const TStringSlot& slot) {
        const std::size_t start = Bytes.size();
        Put(slot.data(), slot.size());
        for (std::size_t i = std::size_t{slot[0]} + 1; i < 256; ++i)
            Tail[start + i] = true;
    }
    // Writes the int32 in native byte order, the same way Int32At reads it back.
    void PutInt(std::int32_t value) { Put(&value, 4); }
};

// Two computers with different device lists and result counts. The third result passes a sixth
// argument, so the layout is checked with uneven blocks.
StoreImage TwoComputers() {
    StoreImage store;
    store.Add(MakeComputer("A"), {"  chip", "Host bridge", "  video", "Display controller"},
              {MakeResult(45000.25, 640, 480, 16, 120.5f), MakeResult(45001.5, 1024, 768, 32, 61)});
    store.Add(MakeComputer("B"), {"  chip", "  video"},
              {MakeResult(45002.75, 800, 600, 16, 33.25f, 1)});
    return store;
}

} // namespace

using ResultsFileGolden = StoreTest;

// Rebuilds the whole expected file from the store's own records. Only the random string tails are
// exempt from the exact comparison.
TEST_F(ResultsFileGolden, SavedFileMatchesLayoutAndReadsBack) {
    const StoreImage store = TwoComputers();
    store.ToGlobals();
    SaveResults();
    const auto file = ReadBytes(dir_ / "Results.bin");

    ExpectedFile expected;
    const std::string text =
        "Results of Stendograph 1.5 (DirectX 8). This file is binary. Don't change it.";
    // The header's length byte is written as 77 just below, so the text must be exactly that long.
    ASSERT_EQ(text.size(), 77u);
    expected.Bytes.push_back(77);
    expected.Put(text.data(), text.size());
    // Pads the header slot with spaces rather than random bytes. Its tail is fixed and compared
    // like any other byte.
    expected.Bytes.resize(256, ' ');
    expected.Tail.resize(256, false);
    // These are the version bytes at offsets 256 and 257; the merge table later rewrites offset
    // 257 to make a file of another version.
    expected.Bytes.push_back(1);
    expected.Bytes.push_back(5);
    expected.Tail.resize(258, false);
    // The block count sits at offset 258, just after the version bytes.
    expected.PutInt(2);
    for (std::size_t i = 0; i < 2; ++i) {
        const TComputerRecord& computer = store.Computers[i];
        // Walks the string members by pointer. This assumes they are consecutive TStringSlot
        // fields from Processor to RecordTag, with nothing between them.
        for (const TStringSlot* slot = &computer.Processor; slot <= &computer.RecordTag; ++slot)
            expected.PutSlot(*slot);
        // Both capability structures are written raw, right after the string slots and in the same
        // order.
        expected.Put(&computer.HalCaps, sizeof(D3DCAPS8));
        expected.Put(&computer.RefCaps, sizeof(D3DCAPS8));
        expected.PutInt(static_cast<std::int32_t>(store.Devices[i].size()));
        for (const auto& line : store.Devices[i])
            expected.PutSlot(line);
        expected.PutInt(static_cast<std::int32_t>(store.Results[i].size()));
        for (const auto& result : store.Results[i])
            expected.Put(&result, sizeof result);
    }
    // The final size field counts itself, hence the extra 4. For an empty store this gives 266.
    expected.PutInt(static_cast<std::int32_t>(expected.Bytes.size() + 4));

    // A length mismatch would make the per-byte loop index past one of the vectors, so it must
    // stop here.
    ASSERT_EQ(file.size(), expected.Bytes.size());
    std::size_t tailBytes = 0, zeroTailBytes = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (expected.Tail[i]) {
            ++tailBytes;
            zeroTailBytes += file[i] == 0;
        } else {
            ASSERT_EQ(file[i], expected.Bytes[i]) << "offset " << i;
        }
    }
    // Random tails, not the zero tails of memory.
    EXPECT_LT(zeroTailBytes, tailBytes / 50);

    // Loaded into an empty store, the file gives back the very records.
    StoreTest::Clear();
    // Loading into the cleared globals must give back every record, device line and result
    // unchanged.
    LoadResults("Results.bin");
    EXPECT_TRUE(SameStore(StoreImage::FromGlobals(), store));
}

// Saving the same store twice must change only the random tails. Both images must still merge to
// the original store.
TEST_F(ResultsFileGolden, TwoSavesDifferOnlyInTailsAndMergeToTheSameStore) {
    const StoreImage store = TwoComputers();
    store.ToGlobals();
    SaveResults();
    const auto first = ReadBytes(dir_ / "Results.bin");
    SaveResults();
    const auto second = ReadBytes(dir_ / "Results.bin");
    ASSERT_EQ(first.size(), second.size());

    // Both files mark the same bytes as tails: the ones a zero-tail encoding leaves at zero
    // in every slot. Walk the known layout to find them.
    std::vector<bool> tail(first.size(), false);
    // Uses the length byte of the first file. The fixed bytes are asserted equal below, so the
    // second file has the same lengths.
    const auto markSlot = [&](std::size_t at) {
        for (std::size_t i = std::size_t{first[at]} + 1; i < 256; ++i)
            tail[at + i] = true;
    };
    // The walk needs the same layout as the golden test: eight slots at the start of each computer
    // record, then the line count, lines, result count and records.
    std::size_t at = ResultsFirstBlockOffset;
    for (std::size_t c = 0; c < 2; ++c) {
        for (int s = 0; s < 8; ++s)
            markSlot(at + 256 * s);
        // Skips the whole record, capability structures included, to land on the line count.
        at += sizeof(TComputerRecord);
        const auto lines = Int32At(first, at);
        at += 4;
        for (int l = 0; l < lines; ++l, at += 256)
            markSlot(at);
        // Skips the result count field and that many raw records.
        at += 4 + sizeof(TResultRecord) * static_cast<std::size_t>(Int32At(first, at));
    }
    // After the last block only the 4-byte size field may remain.
    ASSERT_EQ(at + 4, first.size());

    std::size_t tailBytes = 0, differing = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (tail[i]) {
            ++tailBytes;
            differing += first[i] != second[i];
        } else {
            ASSERT_EQ(first[i], second[i]) << "offset " << i;
        }
    }
    // Two independent random bytes match only about once in 256. More than nine in ten differing
    // shows the tails are freshly drawn on each save.
    EXPECT_GT(differing, tailBytes * 9 / 10);

    // Merges each byte image directly through the vector overload, without going through a file on
    // disk.
    for (const auto& file : {first, second}) {
        StoreImage merged;
        EXPECT_EQ(MergeResultsFile(file, LatestPlausibleTimestamp(), merged.Computers,
                                   merged.Devices, merged.Results),
                  TMergeOutcome::Merged);
        EXPECT_TRUE(SameStore(merged, store));
    }
}

TEST_F(ResultsFileGolden, FreshFolderLoadsNothingAndEmptyStoreSavesHeaderOnly) {
    // No Results.bin exists yet. Loading must leave the store empty rather than fail.
    LoadResults("Results.bin");
    EXPECT_TRUE(Computers.empty());
    SaveResults();
    const auto file = ReadBytes(dir_ / "Results.bin");
    // An empty store saves 256 header bytes, 2 version bytes, a zero count and the size field: 266
    // bytes.
    ASSERT_EQ(file.size(), 266u);
    EXPECT_EQ(Int32At(file, 258), 0);
    EXPECT_EQ(Int32At(file, 262), 266);
    // Saving must leave no other file behind in the folder.
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"Results.bin"});
}

// ---- Merging ---------------------------------------------------------------------------------

namespace {

const TComputerRecord A = MakeComputer("A");
const TComputerRecord B = MakeComputer("B");
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a store entry by entry, in the order given. The order matters, because the merge appends
// new computers after existing ones.
StoreImage Store(std::initializer_list<
                 std::tuple<TComputerRecord, std::vector<std::string>, std::vector<TResultRecord>>>
                     entries) {
    StoreImage store;
    for (const auto& [computer, lines, results] : entries)
        store.Add(computer, lines, results);
    return store;
}

// Works on a copy, so the shared result templates stay unchanged.
TResultRecord WithRefreshRate(TResultRecord result, std::uint16_t rate) {
    result.RefreshRate = rate;
    return result;
}

// Alters the last byte, which belongs to the trailing size field, so the field no longer matches
// the file's length.
std::vector<std::uint8_t> WithLastByte(std::vector<std::uint8_t> file, std::uint8_t value) {
    file.back() = value;
    return file;
}

// Offset 257 holds the minor version byte written after the header slot.
std::vector<std::uint8_t> WithVersion(std::vector<std::uint8_t> file, std::uint8_t minor) {
    file[257] = minor;
    return file;
}

// Before is put into the globals first. Each file is then loaded in order, and the globals must
// end equal to After.
struct MergeCase {
    const char* Name;
    StoreImage Before;
    std::vector<std::vector<std::uint8_t>> Files; // loaded in this order
    StoreImage After;
};

} // namespace

using ResultsMerge = StoreTest;

// Results are keyed by resolution, depth and the sixth MakeResult argument. The first argument is
// the timestamp that decides which of two equal keys wins.
TEST_F(ResultsMerge, RulesTable) {
    const auto r640 = MakeResult(100, 640, 480, 16, 50);
    const auto r640Later = MakeResult(200, 640, 480, 16, 70);
    const auto r800 = MakeResult(150, 800, 600, 32, 40);
    const auto r640Present = MakeResult(300, 640, 480, 16, 90, 1); // another detail level
    const auto fileA = Store({{A, {"  chip", "  video"}, {r640, r800}}}).Encode();
    // fileALater has one line and one result that shares r640's key at timestamp 200.
    const auto fileALater = Store({{A, {"  chip"}, {r640Later}}}).Encode(2);

    // Each row shows one rule. The ignored files at the end must leave Before untouched, whatever
    // damage they carry.
    const std::vector<MergeCase> cases = {
        {"same file twice adds nothing",
         {},
         {fileA, fileA},
         Store({{A, {"  chip", "  video"}, {r640, r800}}})},
        {"later timestamp wins whole, either order",
         {},
         {fileALater, fileA},
         Store({{A, {"  chip"}, {r640Later, r800}}})},
        {"earlier timestamp loses",
         Store({{A, {}, {r640Later}}}),
         {fileA},
         Store({{A, {}, {r640Later, r800}}})},
        {"equal timestamp keeps the stored record",
         Store({{A, {}, {WithRefreshRate(r640, 60)}}}),
         {fileA},
         Store({{A, {}, {WithRefreshRate(r640, 60), r800}}})},
        {"refresh rate is not part of the key",
         Store({{A, {}, {WithRefreshRate(r640, 85)}}}),
         {fileALater},
         Store({{A, {}, {r640Later}}})},
        {"another detail level is another configuration",
         Store({{A, {}, {r640Present}}}),
         {fileALater},
         Store({{A, {}, {r640Present, r640Later}}})},
        {"in-memory device list wins",
         Store({{A, {"  chip", "Mine", "  video"}, {}}}),
         {fileA},
         Store({{A, {"  chip", "Mine", "  video"}, {r640, r800}}})},
        {"new computer appended with its lines",
         Store({{B, {"b"}, {r800}}}),
         {fileA},
         Store({{B, {"b"}, {r800}}, {A, {"  chip", "  video"}, {r640, r800}}})},
        {"last equal computer entry takes the results",
         Store({{A, {"first"}, {}}, {B, {}, {}}, {A, {"last"}, {}}}),
         {fileALater},
         Store({{A, {"first"}, {}}, {B, {}, {}}, {A, {"last"}, {r640Later}}})},
        {"changed last 4 bytes: ignored", {}, {WithLastByte(fileA, 0x7F)}, {}},
        {"version 1.4: ignored",
         Store({{B, {}, {}}}),
         {WithVersion(fileA, 4)},
         Store({{B, {}, {}}})},
        {"file under 6 bytes: ignored", {}, {{0x4D, 0x01, 0x05, 0x00, 0x00}}, {}},
        {"empty file: ignored", {}, {{}}, {}},
        {"header only, shorter than the version bytes: ignored",
         {},
         {std::vector<std::uint8_t>(fileA.begin(), fileA.begin() + 200)},
         {}},
    };

    // Every case reuses the same file names; WriteBytes replaces what the previous case wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Replaces the globals with this case's starting store, so no case sees results left by an
        // earlier one.
        c.Before.ToGlobals();
        for (std::size_t i = 0; i < c.Files.size(); ++i) {
            const std::string name = "in" + std::to_string(i) + ".bin";
            WriteBytes(dir_ / name, c.Files[i]);
            LoadResults(name);
        }
        // Compares the whole store, including the order of computers and results.
        EXPECT_TRUE(SameStore(StoreImage::FromGlobals(), c.After));
    }
}

// A different string or capability makes another computer; the old entry keeps its results.
TEST_F(ResultsMerge, AnyChangedByteIsAnotherComputer) {
    // Identity covers every byte of the computer record. A changed string or capability field
    // makes a new entry, even with an identical result.
    TComputerRecord otherClock = A;
    otherClock.Processor = Scrambled("Processor A (~2401MHz)");
    TComputerRecord otherDriver = A;
    otherDriver.HalCaps.MaxTextureWidth = 4096;
    const auto r = MakeResult(1, 640, 480, 16, 10);
    Store({{A, {}, {r}}}).ToGlobals();
    // Both altered computers carry r, so each gets its own copy and A keeps its own.
    WriteBytes(dir_ / "x.bin", Store({{otherClock, {}, {r}}, {otherDriver, {}, {r}}}).Encode());
    LoadResults("x.bin");
    EXPECT_TRUE(SameStore(StoreImage::FromGlobals(),
                          Store({{A, {}, {r}}, {otherClock, {}, {r}}, {otherDriver, {}, {r}}})));
}

// A record that cannot be a measurement never enters the store, whatever its timestamp; one
// held in memory from before is superseded by a later believable one.
TEST(ResultsMergeBytes, ImplausibleRecordsNeverEnterOrWin) {
    // These tests call the byte-level merge directly on a local store, with no fixture or globals.
    const auto good = MakeResult(100, 640, 480, 16, 50);
    const auto damaged = MakeResult(NaN, 640, 480, 16, 1);
    // 1e308 is finite but far past LatestPlausibleTimestamp, so it is still reported as an
    // implausible timestamp.
    auto forged = MakeResult(1e308, 640, 480, 16, 3);
    auto inflated = MakeResult(200, 640, 480, 16, 50);
    // Its timestamp 200 is later than good's 100. Only the triangle rate keeps it out.
    inflated.TrianglesPerMs = 3.4e38f;
    // Stored is held before the merge, Read is in the file, and Kept is what must remain after it.
    // Why is the reason expected in the report, with None when nothing is left out.
    struct Case {
        const char* Name;
        TResultRecord Stored, Read, Kept;
        TImplausible Why;
    } const cases[] = {
        {"a number supersedes a NaN held", damaged, good, good, TImplausible::None},
        {"a NaN is left out", good, damaged, good, TImplausible::Timestamp},
        {"infinity is left out", good, MakeResult(INFINITY, 640, 480, 16, 3), good,
         TImplausible::Timestamp},
        {"a timestamp of 1e308 is left out", good, forged, good, TImplausible::Timestamp},
        {"a later record with forged triangles is left out", good, inflated, good,
         TImplausible::Triangles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreImage store = Store({{A, {}, {c.Stored}}});
        const auto file = Store({{A, {}, {c.Read}}}).Encode();
        TMergeReport report;
        // Merging the same file twice must not let a rejected record in on the second pass. The
        // counts checked below are those of the last call alone.
        for (int twice = 0; twice < 2; ++twice)
            MergeResultsFile(file, LatestPlausibleTimestamp(), store.Computers, store.Devices,
                             store.Results, &report);
        EXPECT_TRUE(SameStore(store, Store({{A, {}, {c.Kept}}})));
        // The rejection must be counted once, as the first result of the first block.
        const bool leftOut = c.Why != TImplausible::None;
        EXPECT_EQ(report.ResultsLeftOut, leftOut ? 1 : 0);
        EXPECT_EQ(report.TookEverything(), !leftOut);
        if (leftOut) {
            ASSERT_EQ(report.LeftOut.size(), 1u);
            EXPECT_EQ(report.LeftOut[0].Block, 0);
            EXPECT_EQ(report.LeftOut[0].Result, 0);
            EXPECT_EQ(report.LeftOut[0].Why, c.Why);
        }
    }
}

// An implausible computer is left out with all its results; the blocks around it are taken.
TEST(ResultsMergeBytes, ImplausibleComputerLeavesWithItsResults) {
    // A computer whose Owner string holds control bytes is implausible as a whole.
    TComputerRecord escaped = B;
    escaped.Owner = Scrambled("root\x1b]0;owned\x07");
    const auto r = MakeResult(1, 640, 480, 16, 10);
    // The bad computer sits between two good blocks, so the test shows reading goes on past a
    // left-out block.
    const auto file =
        Store(
            {{A, {"a"}, {r}}, {escaped, {"b"}, {r, MakeResult(2, 800, 600, 16, 9)}}, {B, {}, {r}}})
            .Encode();
    StoreImage store;
    TMergeReport report;
    EXPECT_EQ(MergeResultsFile(file, LatestPlausibleTimestamp(), store.Computers, store.Devices,
                               store.Results, &report),
              TMergeOutcome::Merged);
    // B's block follows the rejected one. A and B are still merged as separate entries in file
    // order.
    EXPECT_TRUE(SameStore(store, Store({{A, {"a"}, {r}}, {B, {}, {r}}})));
    // Two blocks merged and one computer left out. Both of its results count as left out, with no
    // separate entry per result.
    EXPECT_EQ(report.BlocksMerged, 2);
    EXPECT_EQ(report.ComputersLeftOut, 1);
    EXPECT_EQ(report.ResultsLeftOut, 2);
    ASSERT_EQ(report.LeftOut.size(), 1u);
    EXPECT_EQ(report.LeftOut[0].Block, 1);
    // A Result of -1 marks a report entry for the whole computer rather than one of its results.
    EXPECT_EQ(report.LeftOut[0].Result, -1);
    EXPECT_EQ(report.LeftOut[0].Why, TImplausible::ControlCharacter);
}

// Counts are never trusted beyond the bytes left: a damaged block ends the reading there and
// only the blocks before it are merged; a count of blocks beyond the file just ends with it.
TEST(ResultsMergeBytes, DamagedCountsStopAtTheDamagedBlock) {
    const auto r = MakeResult(1, 640, 480, 16, 10);
    const StoreImage two = Store({{A, {"a"}, {r}}, {B, {"b"}, {r}}});
    const auto file = two.Encode();
    // Offsets into a two-block file where each block has one line and one result. The line count
    // follows the record, and the result count follows the line count and its single 256-byte
    // line.
    const std::size_t blockA = ResultsFirstBlockOffset;
    const std::size_t linesA = blockA + sizeof(TComputerRecord);
    const std::size_t resultsA = linesA + 4 + 256;
    // Block B starts after A's result count and its one record.
    const std::size_t blockB = resultsA + 4 + sizeof(TResultRecord);
    const std::size_t linesB = blockB + sizeof(TComputerRecord);
    const std::size_t resultsB = linesB + 4 + 256;

    // StopOffset is checked in every case, and 0 is expected when reading was not stopped.
    // BytesLeftUnread is checked only when the outcome is Merged.
    struct Case {
        const char* Name;
        std::size_t At;
        std::int32_t Value;
        TMergeOutcome Outcome;
        std::size_t Computers;
        std::size_t StopOffset;      // reported where the damaged block begins
        std::size_t BytesLeftUnread; // reported after the last block read
    } const cases[] = {
        {"block count beyond the file", ResultsCountOffset, 1000000, TMergeOutcome::Merged, 2, 0,
         0},
        {"negative block count", ResultsCountOffset, -5, TMergeOutcome::Merged, 0, 0,
         file.size() - 4 - blockA},
        {"block count stops early", ResultsCountOffset, 1, TMergeOutcome::Merged, 1, 0,
         file.size() - 4 - blockB},
        {"huge line count in the first block", linesA, 0x7FFFFFFF, TMergeOutcome::Stopped, 0,
         blockA, 0},
        {"negative line count", linesA, -1, TMergeOutcome::Stopped, 0, blockA, 0},
        {"line count one too many in the last block", linesB, 2, TMergeOutcome::Stopped, 1, blockB,
         0},
        {"result count runs into the size field", resultsB, 2, TMergeOutcome::Stopped, 1, blockB,
         0},
        {"huge result count", resultsA, 0x40000000, TMergeOutcome::Stopped, 0, blockA, 0},
    };
    // The cases in turn: a too-large block count simply ends at the size field, and a negative
    // count reads no block. A count of 1 leaves block B unread. Each damaged line or result count
    // stops the merge at the start of its own block. Any block before it is still taken whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case damages a fresh copy, so only one field is wrong at a time.
        auto damaged = file;
        PutInt32(damaged, c.At, c.Value);
        StoreImage store;
        TMergeReport report;
        EXPECT_EQ(MergeResultsFile(damaged, LatestPlausibleTimestamp(), store.Computers,
                                   store.Devices, store.Results, &report),
                  c.Outcome);
        EXPECT_EQ(report.Outcome, c.Outcome);
        EXPECT_EQ(report.BlocksMerged, static_cast<std::int32_t>(c.Computers));
        // Every block in this file has exactly one result, so the results added equal the blocks
        // merged.
        EXPECT_EQ(report.ResultsAdded, static_cast<std::int32_t>(c.Computers));
        EXPECT_EQ(report.StopOffset, c.StopOffset);
        if (c.Outcome == TMergeOutcome::Merged) {
            EXPECT_EQ(report.BytesLeftUnread, c.BytesLeftUnread);
        }
        // The block count is reported as stored in the file, negative values included.
        if (c.At == ResultsCountOffset) {
            EXPECT_EQ(report.BlocksDeclared, c.Value);
        }
        // Each damage is told, and a save keeps the file before replacing it.
        EXPECT_FALSE(report.TookEverything());
        // Every damaged case must ask for the file to be kept before a later save replaces it, and
        // must give a non-empty report text.
        EXPECT_TRUE(report.KeptBeforeReplacing());
        EXPECT_FALSE(ReadReportText("Damaged.bin", report).empty());
        ASSERT_EQ(store.Computers.size(), c.Computers);
        ASSERT_EQ(store.Devices.size(), c.Computers);
        ASSERT_EQ(store.Results.size(), c.Computers);
        // The blocks taken must match the originals, device lines included.
        for (std::size_t i = 0; i < c.Computers; ++i) {
            EXPECT_EQ(store.Devices[i], two.Devices[i]);
            EXPECT_EQ(store.Results[i].size(), 1u);
        }
    }
}

// The second A block merges into the entry the first block created. Its line "two" is dropped, so
// the stored entry keeps "one".
TEST(ResultsMergeBytes, KnownComputerAppearingTwiceInOneFile) {
    // Both blocks land in one entry; the second block's lines are skipped.
    const auto r1 = MakeResult(5, 640, 480, 16, 10);
    const auto r2 = MakeResult(6, 640, 480, 16, 20);
    const auto r3 = MakeResult(1, 800, 600, 16, 30);
    // r2 shares r1's key with a later timestamp, so it replaces r1. r3 has a new key and is added.
    const auto file = Store({{A, {"one"}, {r1}}, {A, {"two"}, {r2, r3}}}).Encode();
    StoreImage store;
    TMergeReport report;
    MergeResultsFile(file, LatestPlausibleTimestamp(), store.Computers, store.Devices,
                     store.Results, &report);
    EXPECT_TRUE(SameStore(store, Store({{A, {"one"}, {r2, r3}}})));
    EXPECT_EQ(report.BlocksMerged, 2);
    EXPECT_EQ(report.KnownComputers, 1);
    EXPECT_EQ(report.ResultsAdded, 2);
    // Two results added (r1 and r3) and one replaced (r1 by r2). The report counts per call.
    EXPECT_EQ(report.ResultsReplaced, 1);
    EXPECT_EQ(report.ResultsNotLater, 0);

    // Merged again, nothing is later than what is held.
    MergeResultsFile(file, LatestPlausibleTimestamp(), store.Computers, store.Devices,
                     store.Results, &report);
    // On the second pass both blocks find A already held. All three results are equal to, or
    // earlier than, what the store keeps, so none is added or replaced.
    EXPECT_EQ(report.KnownComputers, 2);
    EXPECT_EQ(report.ResultsAdded, 0);
    EXPECT_EQ(report.ResultsReplaced, 0);
    EXPECT_EQ(report.ResultsNotLater, 3);
}

namespace {

// A file of any size that exists only as a rule for its bytes: the header and count of a
// results file, blocks of the given shape, and a trailing size field that matches. Counts
// what the reader is asked for.
struct ClaimedFile {
    // Size is the claimed file length. It must be at least large enough for the header, count and
    // size field, because Reader writes the size at Size - 4.
    std::size_t Size;
    // The value written into the block count field.
    std::int32_t Blocks;
    // Bytes at given offsets; every other byte is zero, as in a sparse file.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> Bytes;

    // The largest single request and the sum of all requests, so tests can bound what the merge
    // reads.
    std::size_t LargestRead = 0;
    std::size_t TotalRead = 0;

    // Bytes added later override earlier ones wherever their ranges overlap in a request.
    void Put(std::size_t at, const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        Bytes.emplace_back(at, std::vector<std::uint8_t>(p, p + size));
    }

    // Call this once per object. It appends the header, version, count and size field each time.
    // The returned reader captures this, so the ClaimedFile must stay in place while the reader is
    // used.
    TResultsFileReader Reader() {
        const TStringSlot header = ResultsHeaderSlot();
        Put(0, header.data(), header.size());
        const std::uint8_t version[2] = {VersionMajor, VersionMinor};
        Put(ResultsVersionOffset, version, 2);
        Put(ResultsCountOffset, &Blocks, 4);
        const auto size = static_cast<std::int32_t>(Size);
        // The size field is a 32-bit count, so Size must not exceed INT32_MAX.
        Put(Size - 4, &size, 4);
        return [this](std::size_t offset, std::size_t size, std::uint8_t* out) {
            LargestRead = std::max(LargestRead, size);
            TotalRead += size;
            // Zero-fills the request, then copies in only the stored bytes that fall inside
            // [offset, offset + size). It never fails.
            std::memset(out, 0, size);
            for (const auto& [at, bytes] : Bytes)
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    if (at + i >= offset && at + i < offset + size)
                        out[at + i - offset] = bytes[i];
            return true;
        };
    }
};

} // namespace

// Whatever a file claims, the reader asks for it in pieces and holds no more than a block's
// record and lines and a few hundred results at a time: a file of zeros whose size field
// matches, a block claiming 8 million device lines in 2 GiB, one claiming 2 million results.
TEST(ResultsMergePieces, WhatAFileClaimsNeverMakesTheReaderHoldIt) {
    // The largest length the 32-bit size field can state.
    constexpr std::size_t Largest = 2147483647;
    // 256 MiB, shifted as 256 << 20.
    constexpr std::size_t Zeros = 256u << 20;
    // Writes a first block made of a plausible computer record, a line count, and a result count
    // placed after that many 256-byte lines. The lines and results themselves stay zero.
    const auto block = [](ClaimedFile& file, std::int32_t lines, std::int32_t results) {
        const TComputerRecord computer = MakeComputer("claimed");
        file.Put(ResultsFirstBlockOffset, &computer, sizeof computer);
        file.Put(ResultsFirstBlockOffset + sizeof computer, &lines, 4);
        // For 8 million lines, the result count lands at about 2.048e9 bytes in, just inside the
        // INT32_MAX-byte file.
        file.Put(ResultsFirstBlockOffset + sizeof computer + 4 + std::size_t(lines) * 256, &results,
                 4);
    };
    // MostRead bounds TotalRead. It shows that claimed lines and results are skipped or read in
    // pieces, never pulled in whole.
    struct Case {
        const char* Name;
        ClaimedFile File;
        std::int32_t Lines;   // of the first block, when it is given
        std::int32_t Results; // likewise
        TMergeOutcome Outcome;
        std::int32_t ComputersLeftOut;
        std::int32_t ResultsLeftOut;
        std::size_t MostRead; // in all, at most
    };
    // The zero file's count of left-out computers is the number of zero blocks, each a record plus
    // two zero counts, that fit between the 266 fixed bytes.
    Case cases[] = {
        // The last block of zeros is cut short by the size field. (The program's own test reads
        // 2 GiB of them; 256 MiB show the same here.)
        {"256 MiB of zeros",
         {Zeros, 0x7FFFFFFF, {}},
         -1,
         -1,
         TMergeOutcome::Stopped,
         std::int32_t((Zeros - 266) / (sizeof(TComputerRecord) + 8)),
         0,
         Zeros / 10 * 11},
        {"8 million device lines",
         {Largest, 1, {}},
         8000000,
         0,
         TMergeOutcome::Merged,
         1,
         0,
         1 << 20},
        {"2 million results",
         {Zeros, 1, {}},
         0,
         2000000,
         TMergeOutcome::Merged,
         0,
         2000000,
         Zeros / 10 * 11},
    };
    // Iterates by reference, because Reader captures the ClaimedFile and the counters must be read
    // back from it.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The zero file gives no block, so every block in it stays all zero.
        if (c.Lines >= 0)
            block(c.File, c.Lines, c.Results);
        StoreImage store;
        TMergeReport report;
        const TResultsFileReader read = c.File.Reader();
        // This overload takes a size and a reader callback instead of a byte vector.
        MergeResultsFile(c.File.Size, read, LatestPlausibleTimestamp(), store.Computers,
                         store.Devices, store.Results, &report);
        EXPECT_EQ(report.Outcome, c.Outcome);
        EXPECT_EQ(report.ComputersLeftOut, c.ComputersLeftOut);
        EXPECT_EQ(report.ResultsLeftOut, c.ResultsLeftOut);
        // No single request may exceed 64 KiB, however large the counts the file claims.
        EXPECT_LE(c.File.LargestRead, 64u * 1024);
        EXPECT_LE(c.File.TotalRead, c.MostRead);
        // In all three cases no result may be kept, and at most one computer entry may appear.
        EXPECT_LE(store.Computers.size(), 1u);
        for (const auto& results : store.Results)
            EXPECT_TRUE(results.empty());
        EXPECT_FALSE(report.TookEverything());
    }
}

// A read that fails (an I/O error, a file cut short behind the reader's back) stops the merge
// there: the blocks before are taken, none after, and the report says where and how many.
TEST(ResultsMergePieces, AReadThatFailsStopsThere) {
    // Forty identical-shaped blocks, each with one line and a full set of results. A failure at a
    // given offset can then be tied to a block number.
    constexpr int Computers = 40;
    StoreImage many;
    std::vector<TResultRecord> results;
    for (int i = 0; i < ConfigurationCount; ++i)
        results.push_back(NthResult(i, 100 + i, 10.0f + i));
    for (int i = 0; i < Computers; ++i)
        many.Add(MakeComputer(std::to_string(i)), {"  chip"}, results);
    const auto file = many.Encode();
    // One block in bytes: record, line count, one line, result count and ConfigurationCount
    // records.
    const std::size_t blockSize = sizeof(TComputerRecord) + 4 + 256 + 4 +
                                  std::size_t{ConfigurationCount} * sizeof(TResultRecord);
    // Used only to bound how far before the failing byte the last successful read could have
    // ended.
    const std::size_t window = 64 * 1024; // the most the reader asks for at once here

    // The header's text before the version bytes is never read.
    for (std::size_t failAt = ResultsVersionOffset; failAt < file.size(); failAt += 4099) {
        SCOPED_TRACE(failAt);
        // Fails any request that covers failAt and serves the real bytes otherwise. This models an
        // I/O error at one offset.
        const TResultsFileReader read = [&](std::size_t offset, std::size_t size,
                                            std::uint8_t* out) {
            if (offset <= failAt && failAt < offset + size)
                return false;
            std::memcpy(out, file.data() + offset, size);
            return true;
        };
        StoreImage store;
        TMergeReport report;
        MergeResultsFile(file.size(), read, LatestPlausibleTimestamp(), store.Computers,
                         store.Devices, store.Results, &report);
        // A failure inside the first window, where the version and count are read, ignores the
        // whole file and takes nothing.
        if (report.Outcome == TMergeOutcome::Ignored) {
            EXPECT_EQ(report.IgnoredBecause, TIgnoredBecause::ReadFailed);
            EXPECT_LT(failAt, ResultsFirstBlockOffset + window);
            EXPECT_TRUE(store.Computers.empty());
            continue;
        }
        // Past that point the merge must stop, never ignore everything. The stop must be reported
        // at or before the failing byte.
        ASSERT_EQ(report.Outcome, TMergeOutcome::Stopped);
        EXPECT_EQ(report.StoppedBecause, TStoppedBecause::ReadFailed);
        EXPECT_FALSE(report.TookEverything());
        EXPECT_LE(report.StopOffset, failAt);
        // Index of the block that holds the failing byte. At most that block, taken in part, can
        // have been added.
        const std::size_t failingBlock = (failAt - ResultsFirstBlockOffset) / blockSize;
        // Blocks that end a full window before the failing byte must already have been read and
        // taken. That gives a lower bound on the computers merged.
        const std::size_t wholeBefore =
            failAt > ResultsFirstBlockOffset + window
                ? (failAt - window - ResultsFirstBlockOffset) / blockSize
                : 0;
        EXPECT_LE(store.Computers.size(), failingBlock + 1);
        EXPECT_GE(store.Computers.size(), wholeBefore);
        EXPECT_EQ(report.BlocksMerged, static_cast<std::int32_t>(store.Computers.size()));
        // Every block not merged counts as not reached, out of the forty declared.
        EXPECT_EQ(report.ComputersNotReached(), Computers - report.BlocksMerged);
        // Taken computers must be the first ones in file order. Each one's results must be an
        // unbroken prefix of the full list, so a partly read block keeps only the results read
        // before the failure.
        for (std::size_t i = 0; i < store.Computers.size(); ++i) {
            EXPECT_EQ(std::memcmp(&store.Computers[i], &many.Computers[i], sizeof(TComputerRecord)),
                      0);
            ASSERT_LE(store.Results[i].size(), results.size());
            if (!store.Results[i].empty()) {
                EXPECT_EQ(std::memcmp(store.Results[i].data(), results.data(),
                                      store.Results[i].size() * sizeof(TResultRecord)),
                          0);
            }
        }
    }
}
