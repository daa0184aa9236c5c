// The server's routes: a request in, a response out, with no socket in between, so that every
// route is tested as a plain function call.
#pragma once

#include "server/RequestPlan.h"
#include "server/ResponseFile.h"
#include "server/ResultsDatabase.h"
#include "server/UploadLimiter.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct THttpResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // When set, the body is this file's bytes instead (Body is empty).
    std::shared_ptr<const TResponseFile> File = {};
};

class TResponseCache;
struct TServerContext {
    TResultsDatabase& Database;
    TUploadLimiter& Limiter;
    TResponseCache& Cache;
};

// The answer to request. An upload's body goes to the database, which lets it go once read.
THttpResponse HandleRequest(THttpRequest request, TServerContext& context);

// The answer HandleRequest would give from the answers it keeps, or nothing when it would have
// to ask the database: quick enough for the threads that read the requests.
std::optional<THttpResponse> KeptResponse(const THttpRequest& request, TServerContext& context);

// The answer that refuses a request from its header alone, or nothing when it may go on: an
// upload larger than MaxUploadBytes (413), compressed (415) or past its sender's upload limit
// (429 with Retry-After). An upload that may go on has used one of its sender's uploads.
std::optional<THttpResponse> ScreenRequest(const THttpRequestHead& head, TServerContext& context);

// The bytes of upload bodies in flight at once by default: four of the largest, which with
// what each upload makes of its body keeps a small machine's server within half a gigabyte.
inline constexpr std::uint64_t DefaultUploadMemory = 4 * MaxUploadBytes;

// The answer to a body past BodyLimit.
THttpResponse TooLargeResponse(const std::string& path);

// An answer {"error": message} with that status.
THttpResponse JsonErrorResponse(int status, const char* message);
