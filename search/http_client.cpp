#include "search/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/form_encoding.h"
#include "search/text_util.h"

namespace korvante {

namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop wakes to look at the stop token and the data clock even
// when nothing arrives. libcurl's own progress callback only fires about once a second
// on an idle connection, which is too coarse for closing the window promptly.
constexpr auto POLL_SLICE = std::chrono::milliseconds(50);

void ensure_curl_initialised() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

// Error texts are built from libcurl's fixed descriptions only: its error buffer and the
// URL may carry the query string, and with it the API key.
[[noreturn]] void throw_for_code(CURLcode code) {
    const std::string detail = curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PROXY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            throw HttpConnectError("Error de conexión: " + detail);
        default:
            throw HttpError("Error en la solicitud: " + detail);
    }
}

// libcurl would guess "http" for an address without a scheme and quietly fetch it; callers
// hand us addresses from outside, so anything but an explicit http/https is refused here.
void check_scheme(const std::string& url) {
    if (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://"))
        return;
    if (url.find("://") == std::string::npos)
        throw_for_code(CURLE_URL_MALFORMAT);
    throw_for_code(CURLE_UNSUPPORTED_PROTOCOL);
}

std::string build_url(const std::string& url, const QueryParams& params) {
    if (params.empty())
        return url;
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty())
            query += '&';
        query += form_encode(name);
        query += '=';
        query += form_encode(value);
    }
    // The query belongs before any fragment; appended after it, it would never be sent.
    const std::size_t fragment = url.find('#');
    std::string base = url.substr(0, fragment);
    const std::string tail = fragment == std::string::npos ? std::string() : url.substr(fragment);
    if (base.find('?') == std::string::npos) {
        base += '?';
    } else if (base.back() != '?' && base.back() != '&') {
        base += '&';
    }
    return base + query + tail;
}

long to_millis(double seconds) {
    if (!(seconds > 0))
        return 1;
    const double ms = std::ceil(seconds * 1000.0);
    return ms > 1e9 ? 1000000000L : std::max(1L, static_cast<long>(ms));
}

struct TransferState {
    std::string body;
    std::size_t max_body = 0;
    bool truncated = false;
    std::string reason;
    const StopToken* stop = nullptr;
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_upload = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    size_t take = bytes;
    if (state->max_body != 0 && state->body.size() + bytes > state->max_body) {
        take = state->max_body - state->body.size();
        state->truncated = true;
    }
    try {
        state->body.append(data, take);
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl turns this into CURLE_WRITE_ERROR
    }
    state->last_activity = Clock::now();
    // Returning less than was handed over makes libcurl end the transfer (CURLE_WRITE_ERROR),
    // which http_request turns back into a success for a truncated body.
    return state->truncated ? 0 : bytes;
}

// Redirects produce several status lines; the one that counts is the last.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    state->last_activity = Clock::now();
    std::string_view line(data, bytes);
    if (line.substr(0, 5) != "HTTP/")
        return bytes;
    state->reason.clear();
    std::size_t pos = line.find(' ');
    if (pos == std::string_view::npos)
        return bytes;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos)
        return bytes;
    pos = line.find(' ', pos);  // past the status code
    if (pos == std::string_view::npos)
        return bytes;
    std::string_view reason = line.substr(pos + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ')) {
        reason.remove_suffix(1);
    }
    try {
        state->reason.assign(reason);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return bytes;
}

// Called once a connection (TLS included) is up and the request is about to go out: from
// here on the data time-out applies; before, the connect time-out does.
int on_prerequest(void* user, char*, char*, int, int) {
    auto* state = static_cast<TransferState*>(user);
    state->connected = true;
    state->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* state = static_cast<TransferState*>(user);
    if (ulnow != state->last_upload) {
        state->last_upload = ulnow;
        state->last_activity = Clock::now();
    }
    return state->stop != nullptr && state->stop->stop_requested() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Drives one easy handle through a multi handle so the loop can wake at short intervals.
class MultiTransfer {
public:
    explicit MultiTransfer(CURL* easy) : multi_(curl_multi_init()), easy_(easy) {
        if (multi_ == nullptr)
            throw HttpError("Error en la solicitud: " + std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            curl_multi_cleanup(multi_);
            throw HttpError("Error en la solicitud: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
        }
    }
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;
    ~MultiTransfer() {
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
    }

    CURLcode run(TransferState& state, std::chrono::duration<double> data_timeout,
                 std::optional<Clock::time_point> deadline) {
        int running = 1;
        while (true) {
            const CURLMcode performed = curl_multi_perform(multi_, &running);
            if (performed != CURLM_OK)
                throw HttpError("Error en la solicitud: " + std::string(curl_multi_strerror(performed)));
            if (running == 0)
                break;
            if (state.stop != nullptr && state.stop->stop_requested())
                throw StopRequested{};

            auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(POLL_SLICE);
            if (deadline) {
                const auto now = Clock::now();
                if (now >= *deadline)
                    throw_for_code(CURLE_OPERATION_TIMEDOUT);
                slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
            }
            if (state.connected) {
                const auto idle = Clock::now() - state.last_activity;
                if (idle >= data_timeout)
                    throw_for_code(CURLE_OPERATION_TIMEDOUT);
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(data_timeout - idle);
                slice = std::min(slice, left);
            }
            const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(slice.count()), nullptr);
            if (polled != CURLM_OK)
                throw HttpError("Error en la solicitud: " + std::string(curl_multi_strerror(polled)));
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_)
                return message->data.result;
        }
        return CURLE_FAILED_INIT;
    }

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace

HttpStatusError::HttpStatusError(long status, const std::string& reason)
    : HttpError(reason.empty() ? "HTTP " + std::to_string(status) : "HTTP " + std::to_string(status) + " " + reason),
      status_(status) {}

void raise_for_status(const HttpResponse& response) {
    if (response.status >= 400 && response.status <= 599)
        throw HttpStatusError(response.status, response.reason);
}

HttpResponse http_request(const HttpRequest& request) {
    if (request.stop != nullptr && request.stop->stop_requested())
        throw StopRequested{};
    check_scheme(request.url);
    if (request.method != "GET" && request.method != "POST") {
        throw HttpError("Error en la solicitud: método no admitido");
    }
    ensure_curl_initialised();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw_for_code(CURLE_FAILED_INIT);
    CURL* handle = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line += ": ";
        line += value;
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr)
            throw_for_code(CURLE_OUT_OF_MEMORY);
        (void)headers.release();
        headers.reset(appended);
    }

    TransferState state;
    state.stop = request.stop;
    state.max_body = request.max_body_bytes;
    std::optional<Clock::time_point> deadline;
    if (request.total_timeout_s > 0)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::min(request.total_timeout_s, 1e6)));
    const std::string url = build_url(request.url, request.params);

    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects));
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, to_millis(request.connect_timeout_s)));
    if (!request.user_agent.empty())
        set(curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str()));
    if (headers)
        set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
    if (request.method == "POST") {
        set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
        set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()));
    } else {
        set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    }
    set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state));
    set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state));
    set(curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_prerequest));
    set(curl_easy_setopt(handle, CURLOPT_PREREQDATA, &state));
    set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state));
    if (!ok)
        throw_for_code(CURLE_FAILED_INIT);

    CURLcode result = CURLE_OK;
    {
        MultiTransfer transfer(handle);
        result = transfer.run(
            state, std::chrono::duration<double>(request.data_timeout_s > 0 ? request.data_timeout_s : 0.001),
            deadline);
    }
    if (result == CURLE_WRITE_ERROR && state.truncated)
        result = CURLE_OK;
    if (result == CURLE_ABORTED_BY_CALLBACK && request.stop != nullptr && request.stop->stop_requested()) {
        throw StopRequested{};
    }
    if (result != CURLE_OK)
        throw_for_code(result);

    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.reason = std::move(state.reason);
    response.body = std::move(state.body);
    response.truncated = state.truncated;
    return response;
}

}  // namespace korvante
