#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs.h"
#include "app/ui_post.h"
#include "records/contact_table.h"
#include "records/stop_token.h"
#include "search/places_client.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace korvante {

class LeadListView;
class PlacesSearcher;

struct AppOptions {
    // Null: the real Qt dialogs.
    std::shared_ptr<Dialogs> dialogs;
    // Pause after each city of a search run.
    double city_pause_s = 1.0;
    PlacesConfig places = PlacesConfig::from_env();
    // File name of the running program, which picks the edition label.
    QString executable_name;
};

// The one window: the search tab and the dashboard tab.
class App : public QMainWindow {
    Q_OBJECT

public:
    explicit App(AppOptions options = {});
    ~App() override;

    static QString get_app_version(const QString& executable_name);
    // Left edge that centres the 1100 px window on a screen `screen_width` px wide.
    static int window_x_for_screen(int screen_width);

    // Posting operations: callable from any thread; they only enqueue.
    void update_status_safe(const QString& text);
    void update_progress_safe(double value);
    void enable_ui(bool enable = true);
    void post(std::function<void()> fn);
    // Shared with workers and desktop facilities; closed when the window is destroyed.
    const std::shared_ptr<UiPoster>& poster() const { return poster_; }

    // Actions (UI thread).
    void refresh_tree();
    void clear_all();
    void vaciar_filtro();
    void update_dashboard();
    void _search_thread();
    void send_single(const QString& phone);
    void batch_send_all();
    void export_to_excel();

    QString status() const;
    Dialogs& dialogs() { return *dialogs_; }

    QString version;
    ContactTable contacts;
    Guarded<std::string> city_for_log;

    QWidget* main_container = nullptr;
    QTabWidget* tabview = nullptr;
    QWidget* tab_search = nullptr;
    QWidget* tab_stats = nullptr;

    QLineEdit* entry_rubro = nullptr;
    QLineEdit* entry_city = nullptr;
    QLineEdit* entry_limit = nullptr;
    QLineEdit* entry_delay = nullptr;
    QLineEdit* entry_batch_limit = nullptr;
    QCheckBox* chk_auto_send = nullptr;
    QPushButton* btn_buscar = nullptr;
    QPushButton* btn_batch = nullptr;
    QPushButton* btn_excel = nullptr;
    QPushButton* btn_limpiar = nullptr;
    QPushButton* btn_vaciar = nullptr;
    QFrame* msg_frame = nullptr;
    LeadListView* scroll_list = nullptr;
    QProgressBar* progressbar = nullptr;
    QLabel* status_lbl = nullptr;

    QFrame* stats_frame = nullptr;
    QLabel* metric_total = nullptr;
    QLabel* metric_emails = nullptr;
    QLabel* metric_ig = nullptr;
    QLabel* metric_sent = nullptr;

signals:
    // Every new status text, as shown (for assistive tools and tests).
    void status_changed(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_main_app();
    void _build_ui();
    void _build_search_tab();
    void _build_stats_tab();
    QLabel* _create_metric_card(QWidget* parent, const QString& title, const QString& value, int r, int c);

    void run_all(const std::string& rubro, const std::vector<std::string>& cities, int limit);
    void _do_search(const std::string& rubro, const std::string& city, int limit);
    void stop_worker();

    AppOptions options_;
    std::shared_ptr<UiPoster> poster_ = std::make_shared<UiPoster>(this);
    std::shared_ptr<Dialogs> dialogs_;
    StopToken stop_;
    std::unique_ptr<PlacesSearcher> places_;
    std::thread worker_;
};

// Start-up settings shared by the program and the tests: Fusion style, dark palette
// with blue accents.
void apply_dark_theme();

}  // namespace korvante
