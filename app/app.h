#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include "app/api_key_store.h"
#include "app/dialogs.h"
#include "app/ui_post.h"
#include "app/user_settings.h"
#include "outreach/auto_send.h"
#include "outreach/desktop.h"
#include "outreach/pacing.h"
#include "records/contact_table.h"
#include "records/lead_store.h"
#include "records/templates.h"
#include "records/workspace.h"
#include "search/lead_import.h"
#include "search/places_client.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QTimer;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace korvante {

class BackgroundRun;
class DashboardPanel;
class ImportMappings;
class LeadDetailPanel;
class LeadFilterBar;
struct LeadRow;
class LeadListHeader;
class LeadListView;
class MessagePanel;
struct OutreachContext;
class PlacesSearcher;
class RunAnnouncer;
class SearchForm;
class SearchRun;
class StoreWorker;
struct SingleSend;

struct AppOptions {
    // Null: the real Qt dialogs.
    std::shared_ptr<Dialogs> dialogs;
    // Null: a workspace on the current folder, its suppression list read now.
    std::shared_ptr<Workspace> workspace;
    // Null: "korvante.db" in the workspace's folder, on the team's server when
    // KORVANTE_DATABASE_URL is set.
    std::shared_ptr<LeadStore> store;
    // Pause after each city of a search run.
    double city_pause_s = 1.0;
    // How often korvante.db is tried again while it is locked or a write to it failed.
    std::chrono::milliseconds store_retry{2000};
    // Where what korvante.db could not take by the close is kept when the data folder cannot
    // hold it either. Empty: the settings file's folder (the user's configuration folder), or
    // the temporary folder without one.
    std::filesystem::path pending_fallback_folder;
    PlacesConfig places = PlacesConfig::from_env();
    // File name of the running program, which picks the edition label.
    QString executable_name;
    // Desktop facilities; null: the real ones (the keyboard is loaded here when not given).
    std::shared_ptr<BrowserLauncher> browser;
    std::shared_ptr<FileClipboard> clipboard;
    std::shared_ptr<KeyboardAutomation> keyboard;
    // Waits of the auto-send sequence.
    AutoSendTiming auto_send;
    // Where the Places API key is kept; null: the system keyring. Only asked when
    // `places.api_key` is empty (GOOGLE_API_KEY wins).
    std::shared_ptr<ApiKeyStore> key_store;
    // The file behind "⚙️ Ajustes" (default_settings_file() for the program). Empty: the
    // defaults, changed for this run only.
    QString settings_file;
    // Screen readers hear the filter's count once typing has paused this long, and a
    // batch's progress at most once per gap.
    std::chrono::milliseconds filter_announce_pause{1000};
    std::chrono::milliseconds progress_announce_gap{5000};
    // Team mode: how often the team's stages, notes and follow-ups are pulled (and this
    // desktop's handed over).
    std::chrono::milliseconds team_pull_interval{15000};
};

// The one window: the search tab and the dashboard tab.
class App : public QMainWindow {
    Q_OBJECT

public:
    explicit App(AppOptions options = {});
    ~App() override;

    static QString get_app_version(const QString& executable_name);
    // Where the window goes in `available` (a screen's available geometry): centred, and never
    // so high or so far left that the window manager's title bar or border leaves the screen.
    static QRect window_geometry_for(const QRect& available);

    // Posting operations: callable from any thread; they only enqueue.
    void update_status_safe(const QString& text);
    void update_progress_safe(double value);
    void enable_ui(bool enable = true);
    void post(std::function<void()> fn);
    // Shared with workers and desktop facilities; closed when the window is destroyed.
    const std::shared_ptr<UiPoster>& poster() const { return poster_; }

    // Actions (UI thread).
    void refresh_tree();
    // "🧹 Limpiar Lista": asks, empties the list and its saved copy, and offers "Deshacer".
    void clear_all();
    // "Deshacer": the leads of the last clear come back, to the list and its saved copy.
    void undo_clear();
    void vaciar_filtro();
    void update_dashboard();
    // update_dashboard, for the moments the dashboard follows by itself (its tab shown, a run
    // ended, a chat logged): an error ends only that refresh and goes to stderr.
    void refresh_dashboard();
    void _search_thread();
    void send_single(const QString& phone);
    void batch_send_all();
    void export_to_excel();
    // "📥 Importar leads": a CSV or XLSX file, its columns as the user maps them, read into the
    // list and its store on a worker, with progress and "⏹ Detener".
    void importar_leads();
    // "🚫 Importar números a no contactar": every phone of a CSV, TXT or XLSX file joins the
    // numbers that are never contacted.
    void importar_no_contactar();
    // "Leer los sitios web de los importados": the site reader over the leads imported in this
    // run that have a web site and no e-mail.
    void leer_sitios_importados();
    // "⚙️ Ajustes": the dialog, then the settings kept in their file and the key in the keyring.
    void open_settings();
    // The configuration the next search uses.
    PlacesConfig places_config() const;
    // The batch's delay (seconds) and limit, read from their entries.
    std::pair<double, int> _get_batch_params() const;

    // A lead's stage, from its card (UI thread); kept by the store, then shown.
    void set_lead_stage(const QString& phone, Stage stage);
    // The detail panel on the lead's notes and follow-up; "Guardar" keeps them.
    void open_lead_details(const QString& phone);
    void save_lead_details(const QString& phone);
    // Team mode: this desktop's changes to the server and the team's back, on a thread of its
    // own; shown when they arrive.
    void pull_team_statuses();
    // The stages, notes and follow-ups as last read or set (UI thread).
    const StatusMap& statuses() const { return statuses_; }
    LeadStatus lead_status(const std::string& phone) const;

    // Whether a search, a batch or a single send is working (UI thread).
    bool run_active() const;
    // Asks the running search, batch or single send to stop at its next wait (UI thread).
    void stop_run();

    QString status() const;
    Dialogs& dialogs() { return *dialogs_; }
    Workspace& workspace() { return *workspace_; }
    SuppressionSet& suppress() { return workspace_->SUPPRESS; }
    LeadStore& store() { return *store_; }
    // The leads of earlier runs are in the list (read from korvante.db after the start).
    bool stored_list_ready() const { return stored_list_ready_; }
    // The kept stages, notes and follow-ups have been read (or could not be).
    bool statuses_ready() const { return statuses_ready_; }
    const UserSettings& settings() const { return settings_; }

    QString version;
    ContactTable contacts;
    Guarded<std::string> city_for_log;
    Guarded<std::string> attachment_path;
    // The templates live in the message panel, which edits them.
    const TemplateMap& templates() const;
    const std::string& current_template_name() const;
    MessagePanel* message_panel() const { return msg_panel_; }

    // Widgets, by their field names.
    QWidget* main_container() const { return main_container_; }
    QTabWidget* tabview() const { return tabview_; }
    QWidget* tab_search() const { return tab_search_; }
    QWidget* tab_stats() const { return tab_stats_; }
    QLineEdit* entry_rubro() const;
    QLineEdit* entry_city() const;
    QLineEdit* entry_limit() const;
    QLineEdit* entry_delay() const;
    QLineEdit* entry_batch_limit() const;
    QCheckBox* chk_auto_send() const;
    QPushButton* btn_buscar() const;
    QPushButton* btn_batch() const { return btn_batch_; }
    QPushButton* btn_detener() const;
    QPushButton* btn_excel() const { return btn_excel_; }
    QPushButton* btn_limpiar() const { return btn_limpiar_; }
    QPushButton* btn_vaciar() const { return btn_vaciar_; }
    QPushButton* btn_deshacer() const { return btn_deshacer_; }
    QPushButton* btn_ajustes() const { return btn_ajustes_; }
    QPushButton* btn_importar() const { return btn_importar_; }
    QPushButton* btn_importar_numeros() const { return btn_importar_numeros_; }
    QPushButton* btn_leer_sitios() const { return btn_leer_sitios_; }
    QFrame* msg_frame() const;
    SearchForm* search_form() const { return search_form_; }
    LeadListView* scroll_list() const { return scroll_list_; }
    LeadListHeader* list_header() const { return list_header_; }
    LeadFilterBar* filter_bar() const { return filter_bar_; }
    LeadDetailPanel* detail_panel() const { return detail_panel_; }
    QProgressBar* progressbar() const { return progressbar_; }
    QLabel* status_lbl() const { return status_lbl_; }
    RunAnnouncer* announcer() const { return announcer_; }
    RunAnnouncer* status_announcer() const { return status_announcer_; }
    DashboardPanel* dashboard_panel() const { return dashboard_; }
    QFrame* stats_frame() const;
    QLabel* metric_total() const;
    QLabel* metric_emails() const;
    QLabel* metric_ig() const;
    QLabel* metric_sent() const;

signals:
    // Every new status text, as shown (for assistive tools and tests).
    void status_changed(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class SearchReporter;
    class DirectOutreachUi;
    class PostedOutreachUi;

    // The steps of an import after its file was read (UI thread).
    void choose_columns_and_import(const std::filesystem::path& file, const ImportPreview& preview);
    void show_import_result(const LeadImportResult& result);
    void show_main_app();
    void _build_ui();
    void _build_search_tab();
    void _build_stats_tab();
    void set_run_buttons_enabled(bool enable);
    // After a run started or ended: the run buttons are on only while nothing runs, and the
    // cards' "Abrir Chat" while no single send runs.
    void update_run_controls();
    // The settings and the key into the searcher and the sends.
    void apply_settings();
    // Team mode: the other desktops' finds since the last start, read on a thread of its own
    // and added to the list when they arrive.
    void pull_team_leads();
    // Runs `ask` with the store on a thread of its own (it may wait for the team's server), then
    // `answer` with what it returned on the UI thread. The thread is detached: it holds the
    // store and the poster, nothing it posts reaches a closed window, and the close
    // (LeadStore::shut_down) ends its wait at once.
    template <typename Ask, typename Answer>
    void ask_store_apart(Ask ask, Answer answer) {
        std::thread([store = store_, poster = poster_, ask = std::move(ask), answer = std::move(answer)] {
            poster->post([answer, result = ask(*store)] { answer(result); });
        }).detach();
    }
    // The stored list has been read (by the store worker): it goes before what was found since.
    void stored_list_loaded(const std::vector<Contact>& leads, const std::string& note);
    // The rest of "Abrir Chat" when another desktop claimed the number first (UI thread): asks,
    // then hands the chat to its worker.
    void deliver_after_claim(const SingleSend& send, bool auto_send);
    // The team's sends today, read on a thread of its own and shown when they arrive.
    void fetch_team_count(const std::string& today);
    // The guide the empty list shows, which depends on whether a key is known.
    void show_first_steps();
    // Reads the kept key and puts it to use; says in the status line when the keyring was not
    // read. `answered`: "Reintentar" in "⚙️ Ajustes", told the outcome.
    void read_kept_api_key(ApiKeyActions::Answer answered = {});
    void keep_api_key(const QString& key);
    // "Borrar clave guardada": the kept key leaves the keyring and this run.
    void remove_kept_api_key(ApiKeyActions::Answer answered);
    ApiKeyState api_key_state() const;
    // Why a search cannot have a key yet when the keyring was not read (locked, no answer,
    // still reading); empty otherwise.
    QString unread_key_text() const;
    // The status line shows the last status text and, while the list is filtered, how many
    // leads it shows ("Mostrando N de M"); empty `note`: none.
    void set_filter_note(const QString& note);
    // While the stored list is being read (or waited for), the status line says so first.
    void set_load_note(const QString& note);
    QString status_line() const;
    // While lead writes wait for korvante.db (locked, a full disk): how many, beside every status.
    QString pending_writes_note() const;
    void show_status();
    // The notes panel below the list, in `row` of the list's grid, and the card's requests.
    void _build_lead_details(QGridLayout* list_grid, int row);
    // The kept stages, notes and follow-ups, and in team mode the periodic pull.
    void start_lead_statuses();
    void keep_lead_status(const std::string& phone, const LeadStatus& status);
    // Shows `shown` for the lead at once and has the store worker `write` it (in order with
    // the other writes); a write that fails puts back what was shown before and says why.
    void write_lead_status(const std::string& phone, const LeadStatus& shown, const QString& title,
                           std::function<LeadStatus(LeadStore&)> write);
    // The status line's count of the follow-ups due among `rows`.
    void count_follow_ups(const std::vector<LeadRow>& rows);

    AppOptions options_;
    std::shared_ptr<UiPoster> poster_ = std::make_shared<UiPoster>(this);
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<LeadStore> store_;
    std::unique_ptr<PlacesSearcher> places_;
    std::unique_ptr<SearchReporter> search_reporter_;
    std::unique_ptr<SearchRun> search_run_;
    std::unique_ptr<TemplateFile> template_file_;
    TemplateMap loaded_templates_;
    SettingsFile settings_file_;
    UserSettings settings_;
    std::shared_ptr<ApiKeyStore> key_store_;
    // The key from the keyring or given in "⚙️ Ajustes" during this run.
    QString api_key_;
    KeyringState keyring_state_ = KeyringState::Open;
    std::shared_ptr<BrowserLauncher> browser_;
    std::shared_ptr<FileClipboard> clipboard_;
    std::shared_ptr<KeyboardAutomation> keyboard_;
    std::atomic<bool> suppress_failure_reported_{false};
    std::atomic<bool> log_failure_reported_{false};
    std::unique_ptr<OutreachContext> outreach_;
    // Reads and writes korvante.db for the window, off the UI thread.
    std::unique_ptr<StoreWorker> store_worker_;
    // Where what korvante.db has not taken by the close waits for the next start.
    std::filesystem::path pending_file_;
    std::filesystem::path pending_fallback_file_;
    // Declared last: destroyed first, so their threads are joined while everything they use
    // lives. A search or a batch runs on `run_`; a single send on `send_run_`, so that a lead
    // can still be contacted by hand while a search or a batch works.
    std::unique_ptr<BackgroundRun> run_;
    std::unique_ptr<BackgroundRun> send_run_;

    // The run button that had the focus when its run began.
    QPointer<QWidget> focus_before_run_;
    QWidget* main_container_ = nullptr;
    QTabWidget* tabview_ = nullptr;
    QWidget* tab_search_ = nullptr;
    QWidget* tab_stats_ = nullptr;
    QPushButton* btn_batch_ = nullptr;
    QPushButton* btn_excel_ = nullptr;
    QPushButton* btn_limpiar_ = nullptr;
    QPushButton* btn_vaciar_ = nullptr;
    QPushButton* btn_deshacer_ = nullptr;
    QPushButton* btn_ajustes_ = nullptr;
    QPushButton* btn_importar_ = nullptr;
    QPushButton* btn_importar_numeros_ = nullptr;
    QPushButton* btn_leer_sitios_ = nullptr;
    std::unique_ptr<ImportMappings> import_mappings_;
    // The phones the imports of this run brought into the list, whose sites may be read.
    std::vector<std::string> imported_phones_;
    // What the last "🧹 Limpiar Lista" took away, until "Deshacer" brings it back.
    std::vector<Contact> cleared_leads_;
    SearchForm* search_form_ = nullptr;
    MessagePanel* msg_panel_ = nullptr;
    LeadListView* scroll_list_ = nullptr;
    LeadListHeader* list_header_ = nullptr;
    LeadFilterBar* filter_bar_ = nullptr;
    QProgressBar* progressbar_ = nullptr;
    QLabel* status_lbl_ = nullptr;
    RunAnnouncer* announcer_ = nullptr;
    // The polite one: the filter's count and a batch's progress.
    RunAnnouncer* status_announcer_ = nullptr;
    DashboardPanel* dashboard_ = nullptr;
    // The team's last count of sends, of the day it was read; a read under way.
    std::optional<int> team_sent_today_;
    std::string team_count_day_;
    bool team_count_fetching_ = false;
    QString status_text_;
    QString load_note_;
    bool stored_list_ready_ = false;
    bool statuses_ready_ = false;
    QString filter_note_;
    StatusMap statuses_;
    LeadDetailPanel* detail_panel_ = nullptr;
    QTimer* team_pull_timer_ = nullptr;
    bool team_status_pulling_ = false;
    // The last problem of a team pull, said once.
    QString team_pull_problem_;
    // "📅 Seguimiento: 2 para hoy", beside the status; empty when nothing is due.
    QString due_note_;
};

// Start-up settings shared by the program and the tests: Fusion style, dark palette
// with blue accents.
void apply_dark_theme();

// Installs Qt's Spanish texts for its own dialogs. False when they are not installed
// (Debian's qt6-translations-l10n); the dialogs then stay in English.
bool load_spanish_translations();

}  // namespace korvante
