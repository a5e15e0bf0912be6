// The Places API key never reaches the user or the disk, whichever way a search fails:
// every failure that could carry it runs through the real window against a loopback
// stand-in that quotes the key back, and the key is then looked for in every dialog,
// every status text, everything written to stderr and every file in the data folder.

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/message_panel.h"
#include "app_fixture.h"
#include "records/kpi_log.h"
#include "support/closed_port.h"
#include "support/fake_desktop.h"
#include "support/fake_places.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// 39 characters like a real key; the middle part is what is looked for, so that a key cut
// short or wrapped in other text is still found.
const std::string KEY = "AIzaSyCANARY-7f3e9c1d5b2a-secreto-00042";
const std::string KEY_PART = "7f3e9c1d5b2a";

// Sends everything written to file descriptor 2 (std::cerr, stderr, Qt's messages, the
// sanitizers) to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        std::cerr.flush();
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { stop(); }

    std::string stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            std::cerr.flush();
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        return read_file(file_);
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

struct Case {
    const char* name;
    PlacesApi api = PlacesApi::Legacy;
    // Sets the stand-in up; may point the client elsewhere (a closed port).
    std::function<void(FakePlaces&, PlacesConfig&)> setup;
    // Part of the error the user must see, which proves this failure was the one that ran;
    // empty for a failure that shows nothing.
    const char* shown_error;
};

// As Places API (New) refuses a key: google.rpc.ErrorInfo carries the key in its metadata.
std::string new_service_error(const std::string& status, const std::string& message) {
    nlohmann::json info = {{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                           {"reason", "API_KEY_INVALID"},
                           {"metadata", {{"key", KEY}, {"service", "places.googleapis.com"}}}};
    nlohmann::json error = {{"code", 400}, {"message", message}, {"status", status}};
    error["details"] = nlohmann::json::array({info});
    return nlohmann::json{{"error", error}}.dump();
}

const FakeBusiness BAR{"b1", "Bar Uno", "+54 341 555-0201", "", ""};

class ApiKeySecrecyTest : public AppTest {
protected:
    Journal journal_;
};

TEST_F(ApiKeySecrecyTest, NoFailurePathShowsWritesOrPrintsTheKey) {
    const std::vector<Case> cases = {
        {"both services refuse the key and quote it", PlacesApi::Auto,
         [](FakePlaces& places, PlacesConfig&) {
             places.accept_keys({"otra-clave"}, {"otra-clave"});
             places.echo_key_in_errors(true);
         },
         "PERMISSION_DENIED"},
        {"the legacy service refuses the key and quotes it", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.accept_keys({"otra-clave"}, {KEY});
             places.echo_key_in_errors(true);
         },
         "REQUEST_DENIED"},
        {"a follow-up page is refused with the key in its message", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.set_page_size(1);
             places.set_businesses("Bar en Rosario, Argentina", {BAR, {"b2", "Bar Dos", "+54 341 555-0202", "", ""}});
             places.set_legacy_page_status(1, "INVALID_REQUEST", "pagetoken inválido para la clave " + KEY);
         },
         "INVALID_REQUEST"},
        {"HTTP 500 with the key in the body", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.answer_at(FakeEndpoint::TextSearch, 0, {500, "{\"error\": \"backend failed for " + KEY + "\"}"});
         },
         "HTTP 500"},
        {"HTTP 500 on the details with the key in the body", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.set_businesses("Bar en Rosario, Argentina", {BAR});
             places.answer_at(FakeEndpoint::Details, 0, {500, "key=" + KEY, "text/plain"});
         },
         "HTTP 500"},
        {"a body that is not JSON and quotes the key", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.answer_at(FakeEndpoint::TextSearch, 0, {200, "<html>key=" + KEY + "</html>", "text/html"});
         },
         "no es JSON"},
        {"details that are not JSON and quote the key", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.set_businesses("Bar en Rosario, Argentina", {BAR});
             places.answer_at(FakeEndpoint::Details, 0, {200, "{\"key\": \"" + KEY + "\"", "application/json"});
         },
         "no es JSON"},
        {"the new service's JSON error quotes the key", PlacesApi::New,
         [](FakePlaces& places, PlacesConfig&) {
             places.answer_at(FakeEndpoint::SearchTextNew, 0,
                              {400, new_service_error("INVALID_ARGUMENT", "API key not valid: " + KEY)});
         },
         "INVALID_ARGUMENT"},
        {"the new service answers 500 with the key in a body that is not JSON", PlacesApi::New,
         [](FakePlaces& places, PlacesConfig&) {
             places.answer_at(FakeEndpoint::SearchTextNew, 0, {500, "upstream " + KEY, "text/plain"});
         },
         "HTTP 500"},
        {"connection refused by the legacy service", PlacesApi::Legacy,
         [](FakePlaces&, PlacesConfig& cfg) { cfg.base_url = "http://127.0.0.1:" + std::to_string(closed_port()); },
         "Error de conexión"},
        {"connection refused by the new service", PlacesApi::New,
         [](FakePlaces&, PlacesConfig& cfg) { cfg.new_base_url = "http://127.0.0.1:" + std::to_string(closed_port()); },
         "Error de conexión"},
        {"every attempt times out", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig& cfg) {
             cfg.request_timeout_s = 0.2;
             for (int attempt = 0; attempt < 3; ++attempt) {
                 places.answer_at(FakeEndpoint::TextSearch, attempt,
                                  {200, "{\"status\": \"OK\", \"key\": \"" + KEY + "\"}", "application/json",
                                   std::chrono::seconds(5)});
             }
         },
         "Error de conexión"},
        {"the business's site fails with the key in its page", PlacesApi::Legacy,
         [](FakePlaces& places, PlacesConfig&) {
             places.set_businesses("Bar en Rosario, Argentina",
                                   {{"b1", "Bar Uno", "+54 341 555-0201", "", places.site_url("/caido")}});
             places.add_site("/caido", "<html>" + KEY + " mailto:" + KEY + "@x.com</html>", 500);
         },
         ""},
    };

    std::vector<FakeDialogs::Shown> all_dialogs;
    std::vector<QString> all_statuses;
    const TempDir elsewhere;
    StderrCapture capture(elsewhere / "stderr.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlaces places(KEY);
        AppOptions options;
        options.city_pause_s = 0.01;
        options.places.api_key = KEY;
        options.places.base_url = places.base_url();
        options.places.new_base_url = places.base_url();
        options.places.api = c.api;
        options.places.retry_pause_s = 0.01;
        options.places.page_pause_s = 0.01;
        options.places.details_pause_s = 0.0;
        options.places.scrape_allow_local = true;  // the sites are served on loopback
        options.browser = std::make_shared<FakeBrowser>(journal_);
        options.clipboard = std::make_shared<FakeClipboard>(journal_);
        options.keyboard = std::make_shared<FakeKeyboard>(journal_);
        c.setup(places, options.places);
        dialogs_->shown.clear();
        std::vector<QString> statuses;
        App& app = make_app(std::move(options));
        QObject::connect(&app, &App::status_changed, [&statuses](const QString& text) { statuses.push_back(text); });

        app.entry_rubro()->setText("Bar");
        app.entry_city()->setText("Rosario");
        // Two Text Search pages at most, so that a follow-up page can fail.
        app.entry_limit()->setText("20");
        QTest::mouseClick(app.btn_buscar(), Qt::LeftButton);
        finish_runs();

        // The failure that ran is the one this row means.
        std::vector<QString> errors;
        for (const auto& shown : dialogs_->shown) {
            if (shown.kind == "error")
                errors.push_back(shown.text);
        }
        if (*c.shown_error != '\0') {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.shown_error))) << errors[0].toStdString();
        } else {
            EXPECT_TRUE(errors.empty());
            ASSERT_EQ(app.contacts.size(), 1u);
            EXPECT_EQ(app.contacts.snapshot()[0].email, "");
        }
        // With a lead at hand, the files of the data folder get written too.
        if (app.contacts.size() > 0) {
            app.message_panel()->txt_msg()->setPlainText("Hola {nombre}");
            app.chk_auto_send()->setChecked(false);
            dialogs_->yes_no_answers = {true};  // its number is a fixed line: the send asks first
            app.send_single(QString::fromStdString(app.contacts.snapshot()[0].telefono));
            finish_runs();
            QTest::mouseClick(app.message_panel()->btn_save_current(), Qt::LeftButton);
            drain_posted();
        }
        all_dialogs.insert(all_dialogs.end(), dialogs_->shown.begin(), dialogs_->shown.end());
        all_statuses.insert(all_statuses.end(), statuses.begin(), statuses.end());
        app_.reset();
    }
    const std::string printed = capture.stop();

    const QString key_part = QString::fromStdString(KEY_PART);
    for (const auto& shown : all_dialogs) {
        EXPECT_FALSE(shown.title.contains(key_part) || shown.text.contains(key_part)) << shown.text.toStdString();
    }
    for (const auto& status : all_statuses) EXPECT_FALSE(status.contains(key_part)) << status.toStdString();
    EXPECT_EQ(printed.find(KEY_PART), std::string::npos) << printed;

    std::set<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file())
            continue;
        written.insert(entry.path().filename().string());
        EXPECT_EQ(read_file(entry.path()).find(KEY_PART), std::string::npos) << entry.path().filename();
    }
    // The look through the files saw every file the program keeps.
    for (const char* name : {KPI_FILE, SUPPRESS_FILE, MESSAGE_FILE}) EXPECT_TRUE(written.contains(name)) << name;
}

}  // namespace
