/*
 * Turns a search run's reports into window updates. Status and progress go through App's _safe
 * updaters, and every other report is posted as a lambda that holds App's address, so the list,
 * the dashboard and the dialogs are touched where posted work runs.
 */
#pragma once

#include "app/app.h"
#include "search/search_run.h"

namespace korvante {

// The search run's reports, posted to the window.
class App::SearchReporter : public SearchSink {
public:
    explicit SearchReporter(App& app) : app_(app) {}

    void status(const std::string& text) override { app_.update_status_safe(QString::fromStdString(text)); }
    void progress(double value) override { app_.update_progress_safe(value); }
    void leads_changed() override {
        app_.post([a = &app_] { a->refresh_tree(); });
        app_.post([a = &app_] { a->update_dashboard(); });
    }
    void city_failed(const std::string& text) override {
        // The text is copied into a QString in the capture, so the posted lambda does not depend
        // on the caller's string.
        app_.post([a = &app_, t = QString::fromStdString(text)] { a->dialogs().error("Error", t); });
    }
    void log_failed(const std::string& text) override {
        app_.post([a = &app_, t = QString::fromStdString(text)] {
            a->dialogs().warning("Error",
                                 "Los leads encontrados están en la lista, pero no se pudieron anotar en el "
                                 "registro de actividad.\n" +
                                     t);
        });
    }

private:
    App& app_;
};

}  // namespace korvante
