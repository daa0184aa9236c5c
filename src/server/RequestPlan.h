// What a request asks of the server, read from the request alone: the route, its parameters
// checked, and the publisher key of an upload; or the answer that refuses it. No database is
// asked here, so every refusal a request can earn by its form is decided before one is.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

// The largest results file taken; a larger body is answered 413 without being read further.
inline constexpr std::size_t MaxUploadBytes = 64 * 1024 * 1024;
inline constexpr const char* TooLargeUpload = "a results file of at most 64 MiB is taken";
// At most this many computers in one /Results.bin, and entries in one API page or picture.
inline constexpr std::int64_t MaxTopComputers = 10000;
inline constexpr std::int64_t MaxRankingLimit = 100;
// Entries on one page of the ranking.
inline constexpr std::int64_t RankingPageSize = 20;

// The largest body of any other request (they take none).
inline constexpr std::size_t MaxOtherBodyBytes = 64 * 1024;

struct THttpRequest {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Query; // the first value of each name
    std::string Body;
    std::string RemoteAddress;
    std::string Authorization = {}; // the header as sent; empty when there is none
};

// What a request says before its body: enough to refuse it without reading the body.
struct THttpRequestHead {
    std::string Method;
    std::string Path;
    std::string RemoteAddress;
    std::optional<std::uint64_t> ContentLength; // nothing when the body is chunked or absent
    std::string ContentEncoding;                // empty when none was sent
};

// Whether the request is an upload.
bool IsUploadRequest(const THttpRequestHead& head);

// The most body bytes the request may send.
std::size_t BodyLimit(const THttpRequestHead& head);

// The name of an acceleration filter in the API: any, hw, sw, emulation (0..3).
const char* AccelerationFilterName(std::int32_t acceleration);

enum class TRoute {
    RankingPage,   // "/": offset
    RankingApi,    // "/api/ranking": offset, limit
    ComputerApi,   // "/api/computers/{id}"
    ComputerPage,  // "/computers/{id}"
    RankingChart,  // "/chart.png" of all computers: rows as offset and limit
    ComputerChart, // "/chart.png?view={id}"
    ResultsFile,   // "/Results.bin": top as limit
    Upload,        // POST "/api/results"
};

struct TRequestPlan {
    TRoute Route = TRoute::RankingPage;
    std::int32_t Acceleration = 0; // 0 any, 1 hardware, 2 software, 3 emulation
    std::int64_t Offset = 0;       // entries skipped, from 0
    std::int64_t Limit = 0;        // entries (computers of a results file) at most
    std::int64_t ComputerId = 0;
    QByteArray PublisherHash; // an upload's: SHA-256 of its key, empty when it sent none
};

// An answer {"error": Message} with that status, and Allow for a 405.
struct TRequestRefusal {
    int Status = 400;
    QString Message;
    std::string Allow = {};
};

// What the handler does with the request, or why it refuses it (400, 404, 405, 413).
std::variant<TRequestPlan, TRequestRefusal> PlanRequest(const THttpRequest& request);

// The answer that refuses an upload by its header alone: larger than MaxUploadBytes (413) or
// compressed (415); nothing for any other request, or an upload that may be read.
std::optional<TRequestRefusal> RefuseUploadHead(const THttpRequestHead& head);
