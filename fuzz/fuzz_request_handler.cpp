// Any request through everything the server does with it before the database is asked: the
// header as the listener reads it (target, X-Forwarded-For behind the trusted proxy,
// Content-Length, Content-Encoding, Authorization), the per-address upload limit, the routing
// and its method checks, every parameter, and an upload's body through the reader, the
// plausibility rule and the limits on a new computer. Nothing may crash, every refusal is one
// the routes give (405 with Allow), every plan is within the ranges the database is asked for,
// and an upload's body yields only what the rule believes.
//
// The input is framed as the handler sees a request: the first byte chooses the method, the
// second whether it came through the trusted proxy; then, each ended by a NUL, the target, the
// Authorization header, the X-Forwarded-For lines (one per '\n'), Content-Length and
// Content-Encoding; whatever follows is the body.
#include "server/OutlierRule.h"
#include "server/RequestPlan.h"
#include "server/RequestReading.h"
#include "server/UploadLimiter.h"
#include "server/UploadReading.h"
#include "state/RecordColumns.h"
#include "state/ResultPlausibility.h"

#include <QStringList>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 1 January 2100, fixed so that a run gives the same verdicts on any day.
constexpr double LatestTimestamp = 73051.0;
constexpr const char* Proxy = "127.0.0.1";
constexpr const char* Client = "192.0.2.7";

constexpr const char* Methods[] = {"GET",    "HEAD",    "POST", "PUT",
                                   "DELETE", "OPTIONS", "get",  "PATCH"};

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The next field up to its NUL (the rest when there is none); the input moves past it.
std::string_view Field(std::string_view& rest) {
    const auto end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool IsAddress(const std::string& text) {
    boost::system::error_code error;
    boost::asio::ip::make_address(text, error);
    return !error;
}

// The sender is an address, and the per-address limit lets one upload of it pass a minute and
// holds the next.
void CheckSender(const std::string& sender) {
    Require(IsAddress(sender));
    Require(!SenderKey(sender).empty());
    TUploadLimiter limiter(1);
    const auto now = TUploadLimiter::TClock::now();
    Require(limiter.Allow(sender, now));
    Require(!limiter.Allow(sender, now));
    Require(limiter.SecondsToWait(sender, now) >= 1);
}

void CheckRefusal(const TRequestRefusal& refusal, const THttpRequest& request) {
    Require(!refusal.Message.isEmpty());
    switch (refusal.Status) {
    case 405:
        Require(refusal.Allow == (request.Path == "/api/results" ? "POST" : "GET, HEAD"));
        return;
    case 400:
    case 404:
        Require(refusal.Allow.empty());
        return;
    case 413:
        Require(request.Body.size() > MaxUploadBytes);
        return;
    default:
        std::abort();
    }
}

void CheckPlan(const TRequestPlan& plan, const THttpRequest& request) {
    Require(plan.Acceleration >= 0 && plan.Acceleration <= 3);
    Require(plan.Offset >= 0 && plan.Offset <= INT32_MAX);
    switch (plan.Route) {
    case TRoute::RankingPage:
    case TRoute::RankingApi:
    case TRoute::RankingChart:
        Require(plan.Limit >= 1 && plan.Limit <= MaxRankingLimit);
        break;
    case TRoute::ResultsFile:
        Require(plan.Limit >= 1 && plan.Limit <= MaxTopComputers);
        break;
    case TRoute::ComputerApi:
    case TRoute::ComputerPage:
    case TRoute::ComputerChart:
        Require(plan.ComputerId >= 1);
        break;
    case TRoute::Upload:
        Require(request.Method == "POST" && request.Path == "/api/results");
        // A key sent is a key hashed; none sent is none.
        Require(plan.PublisherHash.size() == (request.Authorization.empty() ? 0 : 32));
        return;
    }
    Require(request.Method == "GET" || request.Method == "HEAD");
}

// What an upload's body gives the merge: parallel arrays of what the rule believes, a report
// that says so, and the new-computer limits' verdicts.
void CheckUpload(const THttpRequest& request, const TRequestPlan& plan) {
    const TReadUpload read = ReadUpload(request.Body, LatestTimestamp);
    Require(read.Devices.size() == read.Computers.size() &&
            read.Results.size() == read.Computers.size());
    Require((read.Report.BlocksMerged == 0) == read.Computers.empty());
    for (std::size_t i = 0; i < read.Computers.size(); ++i) {
        Require(JudgeComputer(read.Computers[i], read.Devices[i]) == TImplausible::None);
        for (const TResultRecord& result : read.Results[i])
            Require(JudgeResult(result, LatestTimestamp) == TImplausible::None);
        const auto refusal = NewComputerRefusal(read.Results[i], read.Devices[i].size());
        if (!refusal || *refusal == TComputerLeftOut::Reason::TooManyDevices)
            Require(!read.Results[i].empty()); // stored, or refused for its devices alone
        Require((read.Devices[i].size() > MostDeviceLines && !read.Results[i].empty()) ==
                (refusal == TComputerLeftOut::Reason::TooManyDevices));
    }
    DescribeMergeReport(QStringLiteral("this upload"), read.Report);
    Require(!PublisherOf(plan.PublisherHash.toHex().toStdString(), request.RemoteAddress).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string method = Methods[data[0] % std::size(Methods)];
    const bool throughProxy = (data[1] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string_view target = Field(rest);
    const std::string_view authorization = Field(rest);
    const std::string_view forwarded = Field(rest);
    const std::string_view contentLength = Field(rest);
    const std::string_view contentEncoding = Field(rest);

    THttpRequest request;
    ReadTarget(target, request);
    request.Method = method;
    request.RemoteAddress = throughProxy ? ForwardedSender(Lines(forwarded), Proxy) : Client;
    request.Authorization = std::string(authorization);
    request.Body = std::string(rest);
    CheckSender(request.RemoteAddress);

    THttpRequestHead head{
        method, request.Path, request.RemoteAddress, {}, std::string(contentEncoding)};
    if (!contentLength.empty()) {
        std::uint64_t length = 0;
        const auto [end, error] = std::from_chars(
            contentLength.data(), contentLength.data() + contentLength.size(), length);
        // The listener answers a length that is no number itself; a body shorter than its
        // length is never handed on.
        if (error != std::errc() || end != contentLength.data() + contentLength.size() ||
            length > request.Body.size())
            return 0;
        head.ContentLength = length;
        request.Body.resize(length);
    }
    if (const auto refusal = RefuseUploadHead(head)) {
        Require(IsUploadRequest(head));
        Require((refusal->Status == 413) ==
                (head.ContentLength && *head.ContentLength > MaxUploadBytes));
        Require(refusal->Status == 413 || refusal->Status == 415);
        return 0;
    }
    if (request.Body.size() > BodyLimit(head))
        return 0; // answered 413 by the listener, the body unread

    const auto planned = PlanRequest(request);
    if (const auto* refusal = std::get_if<TRequestRefusal>(&planned)) {
        CheckRefusal(*refusal, request);
        return 0;
    }
    const TRequestPlan& plan = std::get<TRequestPlan>(planned);
    CheckPlan(plan, request);
    if (plan.Route == TRoute::Upload)
        CheckUpload(request, plan);
    return 0;
}
