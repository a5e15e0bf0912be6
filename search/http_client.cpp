#include "search/http_client.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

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
std::exception_ptr error_for(CURLcode code) {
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
            return std::make_exception_ptr(HttpConnectError("Error de conexión: " + detail));
        default:
            return std::make_exception_ptr(HttpError("Error en la solicitud: " + detail));
    }
}

[[noreturn]] void throw_for_code(CURLcode code) {
    std::rethrow_exception(error_for(code));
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
    // HttpRequest::address_filter, and whether it turned an address down.
    std::function<bool(const std::string& ip, int port)> address_filter;
    bool refused = false;
};

// Asked from inside libcurl, where no exception may pass: a filter that throws refuses.
bool address_allowed(TransferState& state, const char* ip, int port) {
    bool allowed = false;
    try {
        allowed = ip != nullptr && state.address_filter(std::string(ip), port);
    } catch (...) {
        allowed = false;
    }
    state.refused = state.refused || !allowed;
    return allowed;
}

using AddressText = char[INET6_ADDRSTRLEN];

// The numeric address and port libcurl is about to connect to. The address lies in libcurl's
// own storage, large enough for every family, behind the sockaddr the struct declares.
bool endpoint_of(const curl_sockaddr& address, AddressText& text, int& port) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&address) + offsetof(curl_sockaddr, addr);
    if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, raw, sizeof in);
        if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr)
            return false;
        port = ntohs(in.sin_port);
    } else if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, raw, sizeof in6);
        if (inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) == nullptr)
            return false;
        port = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    return true;
}

// Takes the place of socket(2) when the request filters addresses, so that every address is
// judged before anything is sent to it: the site's, each redirect's, every address a name
// resolves to (libcurl tries the next one after a refusal).
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* state = static_cast<TransferState*>(user);
    AddressText ip = {};
    int port = 0;
    if (purpose != CURLSOCKTYPE_IPCXN || !endpoint_of(*address, ip, port)) {
        state->refused = true;
        return CURL_SOCKET_BAD;
    }
    if (!address_allowed(*state, ip, port))
        return CURL_SOCKET_BAD;
    int type = address->socktype;
#ifdef SOCK_CLOEXEC
    type |= SOCK_CLOEXEC;  // a program started meanwhile (the browser) does not inherit it
#endif
    return socket(address->family, type, address->protocol);
}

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
// here on the data time-out applies; before, the connect time-out does. Also called for a
// connection taken from the pool, which the socket callback never saw: one opened by an
// unfiltered request of the same session (a Places request) is judged here.
int on_prerequest(void* user, char* primary_ip, char*, int primary_port, int) {
    auto* state = static_cast<TransferState*>(user);
    if (state->address_filter && !address_allowed(*state, primary_ip, primary_port))
        return CURL_PREREQFUNC_ABORT;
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

[[noreturn]] void throw_multi_error(CURLMcode code) {
    throw HttpError("Error en la solicitud: " + std::string(curl_multi_strerror(code)));
}

bool raised(const StopToken* stop) {
    return stop != nullptr && stop->stop_requested();
}

// One request on its way: the easy handle and everything libcurl reads from while it runs.
struct Transfer {
    HttpSession::TransferId id = 0;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string url;
    std::string body;  // libcurl sends POST data from here without copying it
    TransferState state;
    Clock::duration data_timeout{};
    std::optional<Clock::time_point> deadline;
    HttpSession::Done done;  // empty for the request that perform waits for
    bool ended = false;
    HttpOutcome outcome;
    // Last, so it goes first: nothing above is released while the handle may still use it.
    std::unique_ptr<CURL, EasyDeleter> easy;
};

std::unique_ptr<Transfer> prepare(const HttpRequest& request, CURLSH* share) {
    check_scheme(request.url);
    if (request.method != "GET" && request.method != "POST") {
        throw HttpError("Error en la solicitud: método no admitido");
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy)
        throw_for_code(CURLE_FAILED_INIT);
    CURL* handle = transfer->easy.get();

    for (const auto& [name, value] : request.headers) {
        std::string line = name;
        line += ": ";
        line += value;
        curl_slist* appended = curl_slist_append(transfer->headers.get(), line.c_str());
        if (appended == nullptr)
            throw_for_code(CURLE_OUT_OF_MEMORY);
        (void)transfer->headers.release();
        transfer->headers.reset(appended);
    }

    TransferState& state = transfer->state;
    state.stop = request.stop;
    state.max_body = request.max_body_bytes;
    state.address_filter = request.address_filter;
    if (request.total_timeout_s > 0)
        transfer->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(std::min(request.total_timeout_s, 1e6)));
    transfer->data_timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(request.data_timeout_s > 0 ? std::min(request.data_timeout_s, 1e6) : 0.001));
    transfer->url = build_url(request.url, request.params);
    transfer->body = request.body;

    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(handle, CURLOPT_URL, transfer->url.c_str()));
    set(curl_easy_setopt(handle, CURLOPT_PRIVATE, transfer.get()));
    if (share != nullptr)
        set(curl_easy_setopt(handle, CURLOPT_SHARE, share));
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects));
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, to_millis(request.connect_timeout_s)));
    if (!request.user_agent.empty())
        set(curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str()));
    if (transfer->headers)
        set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers.get()));
    if (request.method == "POST") {
        set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
        set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size())));
        set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer->body.data()));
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
    if (state.address_filter) {
        set(curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, on_open_socket));
        set(curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &state));
        // The empty text overrides http_proxy and the like: the request goes straight to the
        // site, where the filter sees the address. Through a proxy the filter would judge the
        // proxy (often on loopback, so every site would be refused) and the proxy would reach
        // whatever the site's name resolves to, unchecked.
        set(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
    }
    if (!ok)
        throw_for_code(CURLE_FAILED_INIT);
    return transfer;
}

HttpOutcome outcome_of(Transfer& transfer, CURLcode result) {
    HttpOutcome outcome;
    if (result == CURLE_WRITE_ERROR && transfer.state.truncated)
        result = CURLE_OK;
    if (raised(transfer.state.stop)) {
        outcome.error = std::make_exception_ptr(StopRequested{});
    } else if (result != CURLE_OK && transfer.state.refused) {
        outcome.error = std::make_exception_ptr(HttpAddressRefused());
    } else if (result != CURLE_OK) {
        outcome.error = error_for(result);
    } else {
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &outcome.response.status);
        outcome.response.reason = std::move(transfer.state.reason);
        outcome.response.body = std::move(transfer.state.body);
        outcome.response.truncated = transfer.state.truncated;
        char* url = nullptr;
        if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
            outcome.response.url = url;
        char* redirect = nullptr;
        if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr)
            outcome.response.redirect_url = redirect;
    }
    return outcome;
}

}  // namespace

struct HttpSession::Impl {
    const StopToken* stop = nullptr;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::map<TransferId, std::unique_ptr<Transfer>> transfers;
    TransferId next_id = 1;
    TransferId foreground = 0;  // the request perform waits for; 0 when none

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    explicit Impl(const StopToken* stop_token) : stop(stop_token) {
        ensure_curl_initialised();
        multi = curl_multi_init();
        if (multi == nullptr)
            throw_for_code(CURLE_OUT_OF_MEMORY);
        // TLS sessions live in each easy handle unless shared; sharing them lets a second
        // connection to a host (two sites read at once, or one the server has closed)
        // resume the session instead of a full handshake. One thread only: no locks needed.
        share = curl_share_init();
        if (share != nullptr && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            curl_share_cleanup(share);
            share = nullptr;
        }
    }

    ~Impl() {
        for (auto& [id, transfer] : transfers) {
            if (!transfer->ended)
                curl_multi_remove_handle(multi, transfer->easy.get());
        }
        transfers.clear();  // the easy handles go before the multi and share handles they used
        curl_multi_cleanup(multi);
        if (share != nullptr)
            curl_share_cleanup(share);
    }

    Transfer& add(std::unique_ptr<Transfer> transfer, Done done) {
        transfer->id = next_id++;
        transfer->done = std::move(done);
        const CURLMcode added = curl_multi_add_handle(multi, transfer->easy.get());
        if (added != CURLM_OK)
            throw_multi_error(added);
        Transfer& kept = *transfer;
        transfers.emplace(kept.id, std::move(transfer));
        return kept;
    }

    void drop(TransferId id) {
        const auto it = transfers.find(id);
        if (it == transfers.end())
            return;
        if (!it->second->ended)
            curl_multi_remove_handle(multi, it->second->easy.get());
        transfers.erase(it);
    }

    void end(Transfer& transfer, CURLcode result) {
        transfer.outcome = outcome_of(transfer, result);
        transfer.ended = true;
        curl_multi_remove_handle(multi, transfer.easy.get());
    }

    void check_stop(const StopToken* own) const {
        if (raised(stop) || raised(own))
            throw StopRequested{};
    }

    // One round: libcurl moves every transfer; those that finished, ran out of time or were
    // stopped end, and the background ones get their `done`. When nothing ended, sleeps
    // until a socket wakes, a clock of a transfer runs out, a slice passes or `until`.
    void step(std::optional<Clock::time_point> until) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK)
            throw_multi_error(performed);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            if (owner != nullptr)
                end(*reinterpret_cast<Transfer*>(owner), message->data.result);
        }

        const auto now = Clock::now();
        auto wake = now + std::chrono::duration_cast<Clock::duration>(POLL_SLICE);
        if (until)
            wake = std::min(wake, *until);
        bool any_ended = false;
        std::vector<TransferId> delivered;
        for (auto& [id, transfer] : transfers) {
            Transfer& t = *transfer;
            if (!t.ended) {
                const bool late = t.deadline && now >= *t.deadline;
                const bool silent = t.state.connected && now - t.state.last_activity >= t.data_timeout;
                if (raised(t.state.stop)) {
                    end(t, CURLE_ABORTED_BY_CALLBACK);
                } else if (late || silent) {
                    end(t, CURLE_OPERATION_TIMEDOUT);
                } else {
                    if (t.deadline)
                        wake = std::min(wake, *t.deadline);
                    if (t.state.connected)
                        wake = std::min(wake, t.state.last_activity + t.data_timeout);
                }
            }
            any_ended = any_ended || t.ended;
            if (t.ended && t.done)
                delivered.push_back(id);
        }
        for (const TransferId id : delivered) {
            const auto it = transfers.find(id);
            if (it == transfers.end())
                continue;  // cancelled by an earlier `done`
            const std::unique_ptr<Transfer> transfer = std::move(it->second);
            transfers.erase(it);
            transfer->done(transfer->outcome);
        }
        check_stop(nullptr);
        if (any_ended)
            return;

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        const int timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
        const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
        if (polled != CURLM_OK)
            throw_multi_error(polled);
    }

    std::size_t background() const { return transfers.size() - (transfers.count(foreground) != 0 ? 1 : 0); }
};

HttpSession::HttpSession(const StopToken* stop) : impl_(std::make_unique<Impl>(stop)) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::perform(const HttpRequest& request) {
    impl_->check_stop(request.stop);
    Transfer& transfer = impl_->add(prepare(request, impl_->share), Done{});
    impl_->foreground = transfer.id;
    struct Forget {
        Impl& impl;
        ~Forget() {
            impl.drop(impl.foreground);
            impl.foreground = 0;
        }
    } forget{*impl_};
    while (!transfer.ended) {
        impl_->check_stop(request.stop);
        impl_->step(std::nullopt);
    }
    transfer.outcome.rethrow_if_failed();
    return std::move(transfer.outcome.response);
}

HttpSession::TransferId HttpSession::start(const HttpRequest& request, Done done) {
    if (raised(request.stop))
        throw StopRequested{};
    return impl_->add(prepare(request, impl_->share), std::move(done)).id;
}

void HttpSession::cancel(TransferId id) {
    if (id != impl_->foreground)
        impl_->drop(id);
}

std::size_t HttpSession::running() const {
    return impl_->background();
}

void HttpSession::wait_for(double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
    while (impl_->background() > 0) {
        impl_->step(until);
        if (Clock::now() >= until)
            return;
    }
    // Nothing to drive: sleep on the stop token itself, which wakes at once when raised.
    const double left = std::chrono::duration<double>(until - Clock::now()).count();
    if (impl_->stop != nullptr) {
        if (impl_->stop->wait_for(left))
            throw StopRequested{};
        return;
    }
    const StopToken never_raised;
    never_raised.wait_for(left);
}

void HttpSession::wait_until(const std::function<bool()>& finished) {
    while (!finished() && impl_->background() > 0) impl_->step(std::nullopt);
}

HttpAddressRefused::HttpAddressRefused() : HttpError("Error en la solicitud: dirección de red no permitida") {}

HttpStatusError::HttpStatusError(long status, const std::string& reason)
    : HttpError(reason.empty() ? "HTTP " + std::to_string(status) : "HTTP " + std::to_string(status) + " " + reason),
      status_(status) {}

void raise_for_status(const HttpResponse& response) {
    if (response.status >= 400 && response.status <= 599)
        throw HttpStatusError(response.status, response.reason);
}

HttpResponse http_request(const HttpRequest& request) {
    if (raised(request.stop))
        throw StopRequested{};
    HttpSession session(request.stop);
    return session.perform(request);
}

}  // namespace korvante
