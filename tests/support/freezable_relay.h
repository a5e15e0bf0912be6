#pragma once

// A TCP relay on 127.0.0.1 in front of a server, that can be frozen: it then stops forwarding
// in both directions but keeps every socket open, as a server that hangs (or a network path
// that takes the bytes and never answers) does. The socket's own time-outs never fire: only
// the client's own clock can tell.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvante::testing {

class FreezableRelay {
public:
    explicit FreezableRelay(int target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe(wake_.data()) != 0) wake_ = {-1, -1};
        thread_ = std::thread([this] { run(); });
    }
    FreezableRelay(const FreezableRelay&) = delete;
    FreezableRelay& operator=(const FreezableRelay&) = delete;
    ~FreezableRelay() {
        done_ = true;
        wake();
        thread_.join();
        for (const auto& [client, server] : pairs_) {
            if (client >= 0) ::close(client);
            if (server >= 0) ::close(server);
        }
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port() const { return port_; }
    // `url` (postgresql://user@127.0.0.1:PORT/db) pointed at the relay instead.
    std::string url_through(const std::string& url) const {
        const std::string target = ":" + std::to_string(target_port_) + "/";
        std::string through = url;
        through.replace(through.find(target), target.size(), ":" + std::to_string(port_) + "/");
        return through;
    }

    // Nothing more goes through, from now on.
    void freeze() {
        std::lock_guard lock(mutex_);
        frozen_ = true;
    }
    // Frozen as the client sends something holding `needle`, which is held back with the rest.
    void freeze_on(std::string needle) {
        std::lock_guard lock(mutex_);
        needle_ = std::move(needle);
    }
    bool frozen() const {
        std::lock_guard lock(mutex_);
        return frozen_;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        return addr;
    }
    void wake() {
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
    }

    void run() {
        while (!done_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            const bool frozen_now = frozen();
            for (const auto& [client, server] : pairs_) {
                // Frozen sockets are not even watched: their hang-ups would wake us for nothing.
                fds.push_back({frozen_now || client < 0 ? -1 : client, POLLIN, 0});
                fds.push_back({frozen_now || server < 0 ? -1 : server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if ((fds[0].revents & POLLIN) != 0) {
                char byte = 0;
                [[maybe_unused]] const auto n = ::read(wake_[0], &byte, 1);
            }
            const std::size_t watched = pairs_.size();
            if ((fds[1].revents & POLLIN) != 0) accept_one();
            for (std::size_t i = 0; i < watched; ++i) {
                auto& [client, server] = pairs_[i];
                bool open = true;
                if (fds[2 + 2 * i].revents != 0) open = forward(client, server, true);
                if (open && fds[3 + 2 * i].revents != 0) open = forward(server, client, false);
                if (!open) {
                    // One side closed: so does the other.
                    ::close(client);
                    ::close(server);
                    client = server = -1;
                }
            }
        }
    }

    void accept_one() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(target_port_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        pairs_.emplace_back(client, server);
    }

    // Once frozen no byte is passed on, the one that froze it included. False when `from`
    // closed.
    bool forward(int from, int to, bool from_client) {
        std::lock_guard lock(mutex_);
        if (frozen_) return true;
        std::array<char, 16384> buffer{};
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), MSG_PEEK);
        if (n <= 0) return false;
        if (from_client && !needle_.empty() &&
            std::string(buffer.data(), static_cast<std::size_t>(n)).find(needle_) != std::string::npos) {
            frozen_ = true;
            return true;
        }
        const ssize_t got = ::recv(from, buffer.data(), static_cast<std::size_t>(n), 0);
        for (ssize_t sent = 0; got > 0 && sent < got;) {
            const ssize_t w = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (w <= 0) return false;
            sent += w;
        }
        return got > 0;
    }

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::array<int, 2> wake_{-1, -1};
    // Touched by the relay's thread only.
    std::vector<std::pair<int, int>> pairs_;
    mutable std::mutex mutex_;
    bool frozen_ = false;
    std::string needle_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace korvante::testing
