#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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
    // False: a redirect is not followed but answered as it is (HttpResponse::redirect_url).
    bool follow_redirects = true;
    const StopToken* stop = nullptr;  // a raised token aborts the transfer (throws StopRequested)
    // Set: asked with the numeric address and port of every connection the transfer is about
    // to open or reuse, for the first request and for each redirect; false refuses the
    // transfer (HttpAddressRefused). Since the address is the one actually connected, a name
    // that resolves to a refused address is refused too, whenever it is resolved. Such a
    // request never goes through a proxy from the environment: there the connected address
    // would be the proxy's, and the proxy would pick the site's address unseen.
    std::function<bool(const std::string& ip, int port)> address_filter;
};

struct HttpResponse {
    long status = 0;
    std::string reason{};  // reason phrase of the final status line, may be empty
    std::string body{};
    bool truncated = false;      // the body was cut at max_body_bytes
    std::string url{};           // where the answer came from, after the redirects followed
    std::string redirect_url{};  // where an unfollowed redirect points; "" for none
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

// HttpRequest::address_filter refused an address the transfer was to connect to.
class HttpAddressRefused : public HttpError {
public:
    HttpAddressRefused();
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

// How a transfer started in the background ended: its response, or what http_request
// would have thrown for it.
struct HttpOutcome {
    HttpResponse response;
    std::exception_ptr error;  // set: the transfer failed and `response` is empty

    void rethrow_if_failed() const {
        if (error)
            std::rethrow_exception(error);
    }
};

// The transfers of one search run on one libcurl multi handle. A multi handle keeps the
// connections and the DNS answers of finished transfers for the next ones (with a share
// handle for TLS sessions), so the Places requests of a run go over one connection instead
// of paying a TLS handshake each; and it moves many transfers at once, so the web sites of a
// city can be read side by side while the Places requests go on one at a time.
//
// Nothing runs on a thread of its own: the transfers move only while the owning thread is
// inside perform, wait_for or wait_until, and the `done` callbacks run there too. One thread
// uses a session; callbacks may start or cancel transfers but not call perform or wait.
// Destroying the session aborts whatever is still in flight.
class HttpSession {
public:
    using TransferId = std::uint64_t;
    using Done = std::function<void(const HttpOutcome&)>;

    // `stop` (may be null) ends every wait of the session with StopRequested once raised.
    explicit HttpSession(const StopToken* stop = nullptr);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // One request, as http_request, while the background transfers go on.
    HttpResponse perform(const HttpRequest& request);

    // Starts `request` in the background and returns. `done` runs later, inside one of the
    // calls that drive the session; an exception it throws leaves through that call. A
    // request that cannot even start (bad URL, other scheme) throws here.
    TransferId start(const HttpRequest& request, Done done);
    // Aborts a background transfer that has not ended; its `done` never runs.
    void cancel(TransferId id);
    // Background transfers that have not ended.
    std::size_t running() const;

    // Pauses for `seconds` while the background transfers go on.
    void wait_for(double seconds);
    // Drives the background transfers until `finished` holds; it is asked at once and
    // after each `done`. Returns at once when nothing runs, whatever `finished` says.
    void wait_until(const std::function<bool()>& finished);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Throws HttpStatusError for a status from 400 to 599.
void raise_for_status(const HttpResponse& response);

}  // namespace korvante
