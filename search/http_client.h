#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/stop_token.h"

namespace korvante {

// Ordered name/value pairs; query parameters are sent form-encoded in this order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;             // http:// or https:// only
    QueryParams params;          // appended as ?a=b&c=d (UTF-8, blank as "+")
    HttpHeaders headers;         // extra request headers
    std::string body;            // sent with POST
    std::string user_agent;
    double connect_timeout_s = 25.0;
    double data_timeout_s = 25.0;  // fail when no data arrives for this long
    double total_timeout_s = 0;    // fail when the whole transfer takes longer; 0: no limit
    // Stop reading the body once it holds this many bytes and answer with what arrived
    // (HttpResponse::truncated); 0: no limit.
    std::size_t max_body_bytes = 0;
    long max_redirects = 10;
    const StopToken* stop = nullptr;  // a raised token aborts the transfer (throws StopRequested)
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // reason phrase of the final status line, may be empty
    std::string body;
    bool truncated = false;  // the body was cut at max_body_bytes
};

// Base of every transfer failure. what() never contains the request URL or query.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection could not be opened or was lost, or a time-out hit. Worth retrying.
class HttpConnectError : public HttpError {
public:
    using HttpError::HttpError;
};

// The server answered with a 4xx/5xx status (raised by raise_for_status).
class HttpStatusError : public HttpError {
public:
    HttpStatusError(long status, const std::string& reason);
    long status() const { return status_; }

private:
    long status_;
};

// Performs one request, following redirects (http/https only). Throws HttpConnectError,
// HttpError (anything else: bad URL, unsupported scheme, too many redirects, ...) or
// StopRequested. Does not throw on an HTTP error status.
HttpResponse http_request(const HttpRequest& request);

// Throws HttpStatusError for a status from 400 to 599.
void raise_for_status(const HttpResponse& response);

}  // namespace korvante
