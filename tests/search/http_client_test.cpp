#include "search/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/closed_port.h"
#include "tests/support/gate.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tls_loopback_server.h"

namespace korvante {
namespace {

using testing::Gate;
using testing::LoopbackServer;
using testing::ScopedEnv;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = site.server();
        s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            std::lock_guard lock(seen_mutex);
            seen_target = req.target;
            seen_agent = req.get_header_value("User-Agent");
            seen_extra = req.get_header_value("X-Extra");
            res.set_content("hola", "text/plain");
        });
        s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            res.set_content("got:" + req.body, "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gone", 302); });
        s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        s.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file://" + secret_file.string(), 302);
        });
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            if (raise_stop_on_arrival)
                stop.request_stop();
            gate.wait();
            res.set_content("late", "text/plain");
        });
        s.Get("/stalls", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("first part", 10);
                    return true;
                }
                gate.wait();
                sink.done();
                return true;
            });
        });
        site.start();

        secret_file =
            std::filesystem::temp_directory_path() / ("korvante_http_" + std::to_string(site.port()) + ".txt");
        std::ofstream(secret_file) << "local file contents";
    }

    void TearDown() override {
        gate.open();
        site.stop();
        std::filesystem::remove(secret_file);
    }

    HttpRequest get(const std::string& path) {
        HttpRequest request;
        request.url = site.url(path);
        request.connect_timeout_s = 2.0;
        request.data_timeout_s = 5.0;
        return request;
    }

    LoopbackServer site;
    Gate gate;
    StopToken stop;
    std::atomic<bool> raise_stop_on_arrival{false};
    std::atomic<int> hits{0};
    std::mutex seen_mutex;
    std::string seen_target, seen_agent, seen_extra;
    std::filesystem::path secret_file;
};

TEST_F(HttpClientTest, SendsParamsInOrderWithUserAgentAndHeaders) {
    HttpRequest request = get("/echo");
    request.params = {
        {"query", "Inmobiliaria en Córdoba, Argentina"}, {"key", "a b&c=d"}, {"empty", ""}, {"z", "1"}, {"a", "2"}};
    request.user_agent = "Mozilla/5.0 (KORVANTE/2.0)";
    request.headers = {{"X-Extra", "valor"}};

    const HttpResponse response = http_request(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "hola");
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen_target, "/echo?query=Inmobiliaria+en+C%C3%B3rdoba%2C+Argentina&key=a+b%26c%3Dd&empty=&z=1&a=2");
    EXPECT_EQ(seen_agent, "Mozilla/5.0 (KORVANTE/2.0)");
    EXPECT_EQ(seen_extra, "valor");
}

TEST_F(HttpClientTest, AppendsToAnExistingQueryAndKeepsItBeforeTheFragment) {
    struct Case {
        std::string path;
        std::string expected_target;
    } cases[] = {
        {"/echo?x=1", "/echo?x=1&p=v+w"},
        {"/echo?", "/echo?p=v+w"},
        {"/echo#frag", "/echo?p=v+w"},
        {"/echo?x=1#frag", "/echo?x=1&p=v+w"},
    };
    for (const auto& c : cases) {
        HttpRequest request = get(c.path);
        request.params = {{"p", "v w"}};
        http_request(request);
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen_target, c.expected_target) << c.path;
    }
}

TEST_F(HttpClientTest, PostsTheBody) {
    HttpRequest request = get("/echo");
    request.method = "POST";
    request.body = "a=1&b=2";
    EXPECT_EQ(http_request(request).body, "got:a=1&b=2");
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalStatusLine) {
    const HttpResponse response = http_request(get("/moved"));

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.body, "no");
    try {
        raise_for_status(response);
        FAIL() << "404 passed raise_for_status";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_STREQ(e.what(), "HTTP 404 Not Found");
    }
}

TEST(RaiseForStatus, ThrowsOnlyForClientAndServerErrors) {
    for (long status : {200L, 204L, 301L, 399L, 600L}) {
        EXPECT_NO_THROW(raise_for_status(HttpResponse{status, "", ""})) << status;
    }
    for (long status : {400L, 429L, 500L, 599L}) {
        EXPECT_THROW(raise_for_status(HttpResponse{status, "", ""}), HttpStatusError) << status;
    }
    EXPECT_STREQ(HttpStatusError(500, "Internal Server Error").what(), "HTTP 500 Internal Server Error");
    EXPECT_STREQ(HttpStatusError(503, "").what(), "HTTP 503");
}

// Failures that must not be retried: they are HttpError but never HttpConnectError.
TEST_F(HttpClientTest, RefusesOtherSchemesAndRedirectLoops) {
    HttpRequest to_file = get("/to-file");
    HttpRequest file_url;
    file_url.url = "file://" + secret_file.string();
    HttpRequest loop = get("/loop");
    loop.max_redirects = 3;
    HttpRequest schemeless;
    schemeless.url = site.url("/echo").substr(std::string("http://").size());
    HttpRequest ftp;
    ftp.url = "ftp://127.0.0.1/";

    for (const HttpRequest* request : {&to_file, &file_url, &loop, &schemeless, &ftp}) {
        try {
            const HttpResponse response = http_request(*request);
            ADD_FAILURE() << "request succeeded with body " << response.body;
        } catch (const HttpConnectError& e) {
            ADD_FAILURE() << "classified as a connection failure: " << e.what();
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
    EXPECT_EQ(hits.load(), 0) << "the schemeless address reached the server";
}

// A retry cannot mend a certificate that fails verification, so it is no connection failure.
TEST(HttpClientTls, UntrustedCertificateIsAFailureButNotAConnectionFailure) {
    testing::UntrustedTlsServer site;
    std::atomic<int> served{0};
    site.server().Get("/", [&served](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("secret page", "text/plain");
    });
    site.start();
    HttpRequest request;
    request.url = site.url("/");
    request.connect_timeout_s = 2.0;
    request.data_timeout_s = 2.0;

    try {
        http_request(request);
        ADD_FAILURE() << "the untrusted certificate was accepted";
    } catch (const HttpConnectError& e) {
        ADD_FAILURE() << "classified as a connection failure: " << e.what();
    } catch (const HttpError&) {
    }
    EXPECT_EQ(served.load(), 0);
}

TEST_F(HttpClientTest, ConnectionFailuresAndSilenceAreConnectErrors) {
    // The data time-outs are long for the refused port so that only a real refusal fails it
    // with the connection text, and short for the silent servers so that only the data clock
    // (not the gate's own limit) ends them.
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
    refused.data_timeout_s = 30.0;
    HttpRequest silent = get("/silent");
    silent.data_timeout_s = 0.2;
    HttpRequest stalls = get("/stalls");
    stalls.data_timeout_s = 0.2;

    const struct {
        const HttpRequest* request;
        const char* text;
    } cases[] = {
        {&refused, "Error de conexión: Couldn't connect to server"},
        {&silent, "Error de conexión: Timeout was reached"},
        {&stalls, "Error de conexión: Timeout was reached"},
    };
    for (const auto& c : cases) {
        try {
            http_request(*c.request);
            ADD_FAILURE() << "no failure for " << c.request->url;
        } catch (const HttpConnectError& e) {
            EXPECT_STREQ(e.what(), c.text) << c.request->url;
        }
    }
}

TEST_F(HttpClientTest, StopTokenAbortsAWaitingTransfer) {
    raise_stop_on_arrival = true;
    HttpRequest request = get("/silent");
    request.data_timeout_s = 30.0;
    request.stop = &stop;

    // Were the token ignored, the gate would let the answer through and the call would succeed.
    EXPECT_THROW(http_request(request), StopRequested);
    EXPECT_EQ(hits.load(), 1);
}

TEST_F(HttpClientTest, RaisedTokenSendsNothing) {
    stop.request_stop();
    HttpRequest request = get("/echo");
    request.stop = &stop;
    EXPECT_THROW(http_request(request), StopRequested);
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(HttpClientTest, ErrorTextsNeverCarryTheKey) {
    const std::string key = "AIzaSyFAKEKEY-korvante-0123456789abcdef";
    site.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("boom", "text/plain");
    });

    std::vector<HttpRequest> requests;
    auto add = [&](std::string url, double data_timeout = 5.0) {
        HttpRequest request;
        request.url = std::move(url);
        request.params = {{"key", key}};
        request.headers = {{"X-Goog-Api-Key", key}};
        request.connect_timeout_s = 2.0;
        request.data_timeout_s = data_timeout;
        request.max_redirects = 3;
        requests.push_back(std::move(request));
    };
    add("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/");
    add(site.url("/silent"), 0.2);
    add(site.url("/loop"));
    add(site.url("/to-file"));
    add(site.url("/fail"));
    add("ftp://127.0.0.1/?key=" + key);
    add("127.0.0.1/?key=" + key);
    add("http://[::1/?key=" + key);

    for (const auto& request : requests) {
        std::string text;
        try {
            raise_for_status(http_request(request));
        } catch (const std::exception& e) {
            text = e.what();
        }
        EXPECT_FALSE(text.empty()) << "no failure for " << request.url;
        EXPECT_EQ(text.find("FAKEKEY"), std::string::npos) << text;
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    }
}

// Two loopback servers: `entry` redirects /go to `inner`, which answers /page. Each counts the
// requests that reach it.
class HttpAddressFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        entry.server().Get("/go", [this](const httplib::Request&, httplib::Response& res) {
            ++entry_hits;
            res.set_redirect(inner.url("/page"), 302);
        });
        inner.server().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            ++inner_hits;
            res.set_content("adentro", "text/plain");
        });
        entry.start();
        inner.start();
    }

    HttpRequest get(const std::string& url) {
        HttpRequest request;
        request.url = url;
        request.connect_timeout_s = 2.0;
        request.data_timeout_s = 5.0;
        request.address_filter = [this](const std::string& ip, int port) {
            judged.push_back(ip + ":" + std::to_string(port));
            return port != refused_port;
        };
        return request;
    }

    LoopbackServer entry;
    LoopbackServer inner;
    std::atomic<int> entry_hits{0};
    std::atomic<int> inner_hits{0};
    int refused_port = 0;
    std::vector<std::string> judged;
};

TEST_F(HttpAddressFilterTest, ARedirectToARefusedAddressSendsItNothing) {
    EXPECT_EQ(http_request(get(entry.url("/go"))).body, "adentro");
    EXPECT_EQ(inner_hits.load(), 1);
    // The filter gets the numeric address of each hop.
    EXPECT_NE(std::find(judged.begin(), judged.end(), "127.0.0.1:" + std::to_string(inner.port())), judged.end());

    refused_port = inner.port();
    EXPECT_THROW(http_request(get(entry.url("/go"))), HttpAddressRefused);
    EXPECT_EQ(entry_hits.load(), 2);
    EXPECT_EQ(inner_hits.load(), 1);
}

TEST_F(HttpAddressFilterTest, ANameIsJudgedByTheAddressItResolvesTo) {
    refused_port = inner.port();
    // "localhost" resolves to loopback addresses; the filter never sees the name.
    EXPECT_THROW(http_request(get("http://localhost:" + std::to_string(inner.port()) + "/page")), HttpAddressRefused);
    EXPECT_EQ(inner_hits.load(), 0);
    ASSERT_FALSE(judged.empty());
    for (const auto& address : judged) {
        EXPECT_TRUE(address == "127.0.0.1:" + std::to_string(inner.port()) ||
                    address == "::1:" + std::to_string(inner.port()))
            << address;
    }
}

TEST_F(HttpAddressFilterTest, AConnectionLeftOpenByAnUnfilteredRequestIsJudgedToo) {
    HttpSession session;
    HttpRequest unfiltered = get(inner.url("/page"));
    unfiltered.address_filter = nullptr;
    EXPECT_EQ(session.perform(unfiltered).body, "adentro");

    refused_port = inner.port();
    EXPECT_THROW(session.perform(get(inner.url("/page"))), HttpAddressRefused);
    EXPECT_EQ(inner_hits.load(), 1);
}

TEST_F(HttpAddressFilterTest, AFilteredRequestIgnoresTheProxyOfTheEnvironment) {
    LoopbackServer proxy;
    std::atomic<int> proxy_hits{0};
    proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++proxy_hits;
        res.set_content("del proxy", "text/plain");
    });
    proxy.start();
    const ScopedEnv http_proxy("http_proxy", proxy.base_url());
    const ScopedEnv all_proxy("ALL_PROXY", std::nullopt);
    const ScopedEnv no_proxy("no_proxy", std::nullopt);
    const ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

    HttpRequest unfiltered = get(inner.url("/page"));
    unfiltered.address_filter = nullptr;
    EXPECT_EQ(http_request(unfiltered).body, "del proxy");

    EXPECT_EQ(http_request(get(inner.url("/page"))).body, "adentro");
    EXPECT_EQ(proxy_hits.load(), 1);
    EXPECT_EQ(inner_hits.load(), 1);
}

}  // namespace
}  // namespace korvante
