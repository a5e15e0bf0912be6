#pragma once

// An HTTPS server on 127.0.0.1 whose certificate no client trusts (self-signed), for tests
// that check a certificate failure is treated as a failure.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvante::testing {

class UntrustedTlsServer {
public:
    UntrustedTlsServer() {
        const auto stem = std::filesystem::temp_directory_path() /
                          ("korvante_tls_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        cert_path_ = stem.string() + "_cert.pem";
        key_path_ = stem.string() + "_key.pem";
        std::ofstream(cert_path_) << CERT;
        std::ofstream(key_path_) << KEY;
        server_ = std::make_unique<httplib::SSLServer>(cert_path_.c_str(), key_path_.c_str());
        if (!server_->is_valid())
            throw std::runtime_error("tls server: certificate not loaded");
    }
    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;
    ~UntrustedTlsServer() {
        stop();
        std::filesystem::remove(cert_path_);
        std::filesystem::remove(key_path_);
    }

    httplib::Server& server() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("tls server: bind failed");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static constexpr const char* CERT =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBjzCCATagAwIBAgIUTxNsTWf1hVKlQ0YxOvMYWOXHBecwCgYIKoZIzj0EAwIw\n"
        "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDA1NTg0MVoYDzIxMjYxMTIw\n"
        "MDU1ODQxWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
        "PQMBBwNCAATCOx+VJ8NGYFsRriPvjVLgfwo0wXVZQjxugKqpyNe0JO+rA5gwp5DP\n"
        "y8WfSHo3lSnqaKR94vNpjnck+HjkwmDOo2QwYjAdBgNVHQ4EFgQUHsCe+0Idntjr\n"
        "1wPIS4ZzauAxlCowHwYDVR0jBBgwFoAUHsCe+0Idntjr1wPIS4ZzauAxlCowDwYD\n"
        "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC\n"
        "IEOx+InxuCa9wrS7GIO9eG08k0AAsTuJGYbOUIDbK4SnAiBlz3ZjYtGA8ZwEYhbU\n"
        "wZbB+vxy+L2bDcfwYJLwtcAnRg==\n"
        "-----END CERTIFICATE-----\n";
    static constexpr const char* KEY =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgukC22ZSxG3+2nEHf\n"
        "7DPM7u44C4tnk9s8gO/0Grdo1CyhRANCAATCOx+VJ8NGYFsRriPvjVLgfwo0wXVZ\n"
        "QjxugKqpyNe0JO+rA5gwp5DPy8WfSHo3lSnqaKR94vNpjnck+HjkwmDO\n"
        "-----END PRIVATE KEY-----\n";

    std::string cert_path_;
    std::string key_path_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace korvante::testing
