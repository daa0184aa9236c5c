#include "server/UploadReading.h"

#include "chart/ChartModel.h"

#include <algorithm>

TReadUpload ReadUpload(const std::string& file, double latestTimestamp) {
    TReadUpload read;
    // Room for as many computers as the file could hold from the start: the arrays never move
    // while they grow (for a 30 MB file, a copy of 25 MB made and dropped), and the pages of the
    // room left over are never touched.
    const std::size_t mostComputers = file.size() / sizeof(TComputerRecord);
    read.Computers.reserve(mostComputers);
    read.Devices.reserve(mostComputers);
    read.Results.reserve(mostComputers);
    MergeResultsFile({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()},
                     latestTimestamp, read.Computers, read.Devices, read.Results, &read.Report);
    return read;
}

std::optional<TComputerLeftOut::Reason>
NewComputerRefusal(const std::vector<TResultRecord>& results, std::size_t deviceLines) {
    const auto rep = RepresentativeResults(results);
    if (std::all_of(rep.begin(), rep.end(), [](std::int32_t r) { return r < 0; }))
        return TComputerLeftOut::Reason::NoRankedResult;
    if (deviceLines > MostDeviceLines)
        return TComputerLeftOut::Reason::TooManyDevices;
    return std::nullopt;
}
