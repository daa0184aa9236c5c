// What the listener reads of a request's header for the handler: the path and query of its
// target, and the sender behind a trusted proxy.
#pragma once

#include "server/RequestPlan.h"

#include <string>
#include <string_view>
#include <vector>

// The path and query of a request target, decoded, into request (the first value of a name).
void ReadTarget(std::string_view target, THttpRequest& request);

// The sender of a request that came through the trusted proxy: the rightmost address of every
// X-Forwarded-For line taken in order (a proxy may append a line of its own rather than extend
// the client's) that is not the proxy itself; the proxy's own address when that one is no
// address or there is none. Whatever stands left of it the client may have written.
std::string ForwardedSender(const std::vector<std::string>& lines, const std::string& proxy);
