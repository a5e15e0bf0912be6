#pragma once

// A real App on the offscreen platform, working in a fresh temporary folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>

#include "app/app.h"
#include "fake_dialogs.h"
#include "records/workspace.h"
#include "support/temp_dir.h"

// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace korvante::testing {

class AppTest : public ::testing::Test {
protected:
    void TearDown() override { app_.reset(); }

    // Returns once the list kept by earlier runs is shown, unless `wait_for_list` is false.
    App& make_app(AppOptions options = {}, bool wait_for_list = true) {
        options.dialogs = dialogs_;
        if (!options.workspace) options.workspace = workspace_;
        // A test that brings a key store tries the keys; the others search with a fixed one.
        if (options.places.api_key.empty() && !options.key_store) options.places.api_key = "test-key";
        // Never the user's own settings.
        if (options.settings_file.isEmpty()) options.settings_file = settings_file();
        app_ = std::make_unique<App>(std::move(options));
        if (wait_for_list) {
            EXPECT_TRUE(wait_until([&] { return app_->stored_list_ready(); }));
        }
        return *app_;
    }

    // Runs the event loop until `done` holds or `timeout_ms` passes.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeout_ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }

    static void drain_posted() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Lets the window's background runs (a search, a batch, a single send) end and their
    // posted calls land.
    void finish_runs() {
        EXPECT_TRUE(wait_until([&] { return !app_->run_active(); }));
        drain_posted();
    }

    // A file of the test's workspace folder.
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    SuppressionSet& suppress() { return workspace_->SUPPRESS; }
    QString settings_file() const { return QString::fromStdString((dir_ / "KORVANTE.ini").string()); }

    TempDir dir_;
    std::shared_ptr<Workspace> workspace_ = std::make_shared<Workspace>(dir_.path());
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::unique_ptr<App> app_;
};

}  // namespace korvante::testing
