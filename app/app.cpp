#include "app/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/background_run.h"
#include "app/desktop_facilities.h"
#include "app/import_mappings.h"
#include "app/keyboard_access.h"
#include "app/lead_list_view.h"
#include "app/message_panel.h"
#include "app/run_announcer.h"
#include "app/search_form.h"
#include "app/search_reporter.h"
#include "app/store_worker.h"
#include "app/ui_post.h"
#include "outreach/outreach.h"
#include "records/pending_writes.h"
#include "records/team_lead_store.h"
#include "search/places_searcher.h"
#include "search/search_run.h"
#include "search/text_util.h"

namespace korvante {

namespace {
constexpr int WINDOW_WIDTH = 1100;
constexpr int WINDOW_HEIGHT = 600;
constexpr int MIN_WIDTH = 1000;
constexpr int MIN_HEIGHT = 550;
// Room a window manager's frame takes around the window: the title bar above, a border at
// the sides. The window is placed so that its frame stays on the screen.
constexpr int TITLE_BAR_ROOM = 40;
constexpr int FRAME_SIDE_ROOM = 8;
}  // namespace

QString App::get_app_version(const QString& executable_name) {
    const QString name = executable_name.toUpper();
    if (name.contains("ENTERPRISE")) return "Enterprise " KORVANTE_VERSION;
    // "PRO" builds and every other name share the standard edition.
    return "PRO " KORVANTE_VERSION;
}

QRect App::window_geometry_for(const QRect& available) {
    const int x = available.left() + std::max(FRAME_SIDE_ROOM, (available.width() - WINDOW_WIDTH) / 2);
    const int y = available.top() + std::max(TITLE_BAR_ROOM, (available.height() - WINDOW_HEIGHT) / 2);
    return {x, y, WINDOW_WIDTH, WINDOW_HEIGHT};
}

App::App(AppOptions options) : options_(std::move(options)), settings_file_(options_.settings_file) {
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>(this);
    QString exe = options_.executable_name;
    if (exe.isEmpty()) exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    version = get_app_version(exe);

    workspace_ = options_.workspace;
    if (!workspace_) {
        workspace_ = std::make_shared<Workspace>();
        workspace_->SUPPRESS.load();
    }
    settings_ = settings_file_.load();
    // The leads of earlier runs join the list once the store worker has read them: the window
    // does not wait for korvante.db. The name in the team is the working folder's.
    store_ = options_.store ? options_.store
                            : std::shared_ptr<LeadStore>(open_lead_store_from_env(workspace_->folder(), [this] {
                                  return settings_file_.take_desktop_id().toStdString();
                              }));
    contacts.use_store(store_.get());
    // Businesses this desktop contacted before it joined the team are the team's to skip.
    if (store_->team_mode()) {
        const PhoneSet contacted = workspace_->SUPPRESS.snapshot();
        store_->note_earlier_contacts(std::vector<std::string>(contacted.begin(), contacted.end()));
    }
    browser_ = options_.browser ? options_.browser : std::make_shared<QtBrowserLauncher>(poster_);
    clipboard_ = options_.clipboard ? options_.clipboard : std::make_shared<QtFileClipboard>(poster_);
    keyboard_ = options_.keyboard ? options_.keyboard : std::shared_ptr<KeyboardAutomation>(load_keyboard_automation());
    outreach_ = std::make_unique<OutreachContext>(OutreachContext{
        contacts, workspace_->SUPPRESS, city_for_log, attachment_path, workspace_->kpi_file(), *browser_, *clipboard_,
        *keyboard_, options_.auto_send, suppress_failure_reported_, log_failure_reported_, 0, store_.get()});
    // The templates exist before the interface that shows them is built.
    template_file_ = std::make_unique<TemplateFile>(workspace_->file(MESSAGE_FILE));
    loaded_templates_ = template_file_->load();
    import_mappings_ = std::make_unique<ImportMappings>(options_.settings_file);

    places_ = std::make_unique<PlacesSearcher>(options_.places);
    key_store_ = options_.key_store ? options_.key_store : make_keyring_store(this);
    apply_settings();
    read_kept_api_key();
    search_reporter_ = std::make_unique<SearchReporter>(*this);
    search_run_ = std::make_unique<SearchRun>(*places_, contacts, city_for_log, workspace_->kpi_file(),
                                              *search_reporter_, options_.city_pause_s);
    const auto report_error = [this](const std::string& error) {
        update_status_safe(QString::fromStdString("❌ Error: " + redact_secret(error, places_->config().api_key)));
    };
    // At the end of a run its last status is said to screen readers too.
    run_ = std::make_unique<BackgroundRun>(poster_, BackgroundRun::Hooks{[this](bool busy) {
                                                                             update_run_controls();
                                                                             if (busy) return;
                                                                             refresh_dashboard();
                                                                             progressbar_->setValue(0);
                                                                             announcer_->announce(status());
                                                                         },
                                                                         report_error});
    send_run_ = std::make_unique<BackgroundRun>(poster_, BackgroundRun::Hooks{[this](bool busy) {
                                                                                  update_run_controls();
                                                                                  if (busy) return;
                                                                                  refresh_dashboard();
                                                                                  announcer_->announce(status());
                                                                              },
                                                                              report_error});

    main_container_ = new QWidget(this);
    main_container_->setObjectName("main_container");
    setCentralWidget(main_container_);
    show_main_app();
    show_first_steps();
    refresh_tree();
    set_load_note("⏳ Cargando la lista guardada…");
    const auto say = [this](const std::string& text) {
        status_text_ = QString::fromStdString(text);
        show_status();
        emit status_changed(status_text_);
    };
    std::filesystem::path fallback = options_.pending_fallback_folder;
    if (fallback.empty()) {
        fallback = options_.settings_file.isEmpty() ? QDir::tempPath().toStdU16String()
                                                    : QFileInfo(options_.settings_file).absolutePath().toStdU16String();
    }
    PendingWritesFile pending(workspace_->folder(), fallback);
    pending_file_ = pending.path();
    pending_fallback_file_ = pending.fallback_path();
    store_worker_ = std::make_unique<StoreWorker>(
        contacts, store_, poster_,
        StoreWorker::Hooks{[this](const std::vector<Contact>& leads, const std::string& note) {
                               set_load_note({});
                               stored_list_loaded(leads, note);
                           },
                           [this](const std::string& text) { set_load_note(QString::fromStdString(text)); }, say},
        options_.store_retry, std::move(pending));
    start_lead_statuses();
}

void App::set_load_note(const QString& note) {
    load_note_ = note;
    show_status();
    if (!note.isEmpty()) emit status_changed(status_line());
}

void App::stored_list_loaded(const std::vector<Contact>& leads, const std::string& note) {
    contacts.put_first(leads);
    stored_list_ready_ = true;
    refresh_tree();
    // Part of the status itself, so that a filter's count shown beside it keeps it.
    if (!note.empty()) status_text_ += " " + QString::fromStdString(note);
    show_status();
    emit status_changed(status_text_);
    pull_team_leads();
}

void App::pull_team_leads() {
    if (!store_->team_mode()) return;
    // The window is up at once with this desktop's list; the team's finds join it when the
    // server has answered, however long that takes.
    ask_store_apart(
        [](LeadStore& store) {
            std::string problem;
            std::vector<Contact> found = store.pull_team_leads(&problem);
            return std::pair{std::move(found), std::move(problem)};
        },
        [this](const std::pair<std::vector<Contact>, std::string>& got) {
            const auto& [found, problem] = got;
            if (!found.empty()) {
                contacts.add_kept(found);
                refresh_tree();
            }
            if (!problem.empty()) {
                status_text_ += " ⚠️ " + QString::fromStdString(problem);
                show_status();
                emit status_changed(status_text_);
            }
        });
}

App::~App() {
    // Every wait for the team's server or for korvante.db ends now, whichever thread waits.
    store_->shut_down();
    // The stop comes first, so that a worker whose wait for the UI thread is cut short by the
    // close below takes it for the stop it is, not for a failure to report. Nothing it posts
    // from then on reaches this window; it finishes any file write it had begun and is joined.
    run_->request_stop();
    send_run_->request_stop();
    poster_->close();
    run_->stop_and_join();
    send_run_->stop_and_join();
    store_worker_.reset();
}

void App::show_main_app() {
    // A copy: deleting a child changes the list being walked.
    const QObjectList children = main_container_->children();
    qDeleteAll(children);
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Within the part of the screen that panels and docks leave free.
        if (const QRect available = screen->availableGeometry(); !available.isEmpty())
            setGeometry(window_geometry_for(available));
    }
    setWindowTitle("KORVANTE " + version);
    _build_ui();
}

void App::_build_ui() {
    auto* layout = new QVBoxLayout(main_container_);
    layout->setContentsMargins(10, 10, 10, 10);
    tabview_ = new QTabWidget(main_container_);
    tabview_->setObjectName("tabview");
    tabview_->setDocumentMode(true);
    tabview_->tabBar()->setDrawBase(false);
    layout->addWidget(tabview_);

    tab_search_ = new QWidget;
    tab_search_->setObjectName("tab_search");
    tabview_->addTab(tab_search_, "🔍 Buscador");
    tab_stats_ = new QWidget;
    tab_stats_->setObjectName("tab_stats");
    tabview_->addTab(tab_stats_, "📊 Estadísticas / Dashboard");
    tabview_->setCurrentIndex(0);
    tabview_->tabBar()->setAccessibleTabName(0, "Buscador");
    tabview_->tabBar()->setAccessibleTabName(1, "Estadísticas / Dashboard");

    _build_search_tab();
    status_text_ = status_lbl_->text();
    _build_stats_tab();
    make_buttons_keyboard_friendly(this);
}

void App::post(std::function<void()> fn) { poster_->post(std::move(fn)); }

void App::update_status_safe(const QString& text) {
    post([this, text] {
        status_text_ = text;
        show_status();
        emit status_changed(text);
    });
}

void App::set_filter_note(const QString& note) {
    if (note == filter_note_) return;
    filter_note_ = note;
    show_status();
}

QString App::pending_writes_note() const {
    const ContactTable::Waiting waiting = contacts.waiting_writes();
    if (waiting.error.empty()) return {};
    QString note = waiting.leads == 1 ? QString("⏳ 1 lead espera para guardarse en korvante.db")
                                      : QString("⏳ %1 leads esperan para guardarse en korvante.db").arg(waiting.leads);
    if (waiting.leads == 0) note = "⏳ El vaciado de la lista espera para guardarse en korvante.db";
    return note + " (se reintenta solo)";
}

QString App::status_line() const {
    QString text = load_note_.isEmpty() ? status_text_ : load_note_ + "  ·  " + status_text_;
    // Whatever the last status was (a search's end among them), the user still hears that
    // leads are not kept yet.
    const QString pending = pending_writes_note();
    for (const QString* note : {&pending, &due_note_, &filter_note_}) {
        if (!note->isEmpty()) text += "  ·  " + *note;
    }
    return text;
}

void App::show_status() {
    const QString text = status_line();
    status_lbl_->setText(text);
    // A long status wraps; the whole of it is also the tooltip and what a screen reader reads.
    status_lbl_->setToolTip(text);
    status_lbl_->setAccessibleName(text);
}

void App::update_progress_safe(double value) {
    post([this, value] { progressbar_->setValue(static_cast<int>(std::lround(value * progressbar_->maximum()))); });
}

void App::enable_ui(bool enable) {
    // The state is fixed at the moment of the call, not when the post runs.
    post([this, enable] { set_run_buttons_enabled(enable); });
}

void App::set_run_buttons_enabled(bool enable) {
    if (!enable) {
        // A button that disables itself would pass the focus to the next control, which may
        // be another action (a second Space on "Enviar en Lote" exported). The run's own
        // control takes it instead, the stop button when it is on, and gives it back when the
        // run ends.
        // The window's own focus when a dialog that just closed left it inactive (an import's
        // column choice, right before its run).
        QWidget* focused = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : focusWidget();
        if (focused == btn_buscar() || focused == btn_batch_ || focused == btn_importar_ ||
            focused == btn_importar_numeros_ || focused == btn_leer_sitios_) {
            focus_before_run_ = focused;
            if (btn_detener()->isEnabled()) {
                btn_detener()->setFocus(Qt::OtherFocusReason);
            } else {
                progressbar_->setFocusPolicy(Qt::TabFocus);
                progressbar_->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    btn_buscar()->setEnabled(enable);
    btn_batch_->setEnabled(enable);
    btn_limpiar_->setEnabled(enable);
    btn_importar_->setEnabled(enable);
    btn_importar_numeros_->setEnabled(enable);
    btn_leer_sitios_->setEnabled(enable);
    if (enable) {
        if (progressbar_->hasFocus() || btn_detener()->hasFocus() || focusWidget() == progressbar_ ||
            focusWidget() == btn_detener())
            (focus_before_run_ ? focus_before_run_.data() : btn_buscar())->setFocus(Qt::OtherFocusReason);
        focus_before_run_ = nullptr;
        progressbar_->setFocusPolicy(Qt::NoFocus);
    }
}

void App::update_run_controls() {
    const bool busy = run_active();
    // On before the run buttons go off, so that it can take the focus; off after they are
    // back, so that the focus has left it.
    if (busy) btn_detener()->setEnabled(true);
    set_run_buttons_enabled(!busy);
    if (!busy) btn_detener()->setEnabled(false);
    scroll_list_->set_chat_enabled(!send_run_->running());
}

bool App::run_active() const { return run_->running() || send_run_->running(); }

void App::stop_run() {
    run_->request_stop();
    send_run_->request_stop();
}

const TemplateMap& App::templates() const { return msg_panel_->templates; }

const std::string& App::current_template_name() const { return msg_panel_->current_template_name; }

QFrame* App::msg_frame() const { return msg_panel_; }
QLineEdit* App::entry_rubro() const { return search_form_->entry_rubro(); }
QLineEdit* App::entry_city() const { return search_form_->entry_city(); }
QLineEdit* App::entry_limit() const { return search_form_->entry_limit(); }
QLineEdit* App::entry_delay() const { return search_form_->entry_delay(); }
QLineEdit* App::entry_batch_limit() const { return search_form_->entry_batch_limit(); }
QCheckBox* App::chk_auto_send() const { return search_form_->chk_auto_send(); }
QPushButton* App::btn_buscar() const { return search_form_->btn_buscar(); }
QPushButton* App::btn_detener() const { return search_form_->btn_detener(); }

QString App::status() const { return status_lbl_->text(); }

void App::closeEvent(QCloseEvent* event) {
    if (const ContactTable::Waiting waiting = contacts.waiting_writes(); !waiting.error.empty()) {
        // Asked, not only said: the user may rather free korvante.db (close the other program,
        // make room on the disk) and let the next try keep them there.
        const QString what =
            waiting.leads > 1   ? QString("%1 leads de la lista todavía no se pudieron guardar en korvante.db")
                                      .arg(waiting.leads)
            : waiting.leads > 0 ? QString("1 lead de la lista todavía no se pudo guardar en korvante.db")
                                : QString("El vaciado de la lista todavía no se pudo guardar en korvante.db");
        const auto shown = [](const std::filesystem::path& file) {
            return QString::fromStdU16String(file.u16string());
        };
        const QString text = what + ":\n" + QString::fromStdString(waiting.error) +
                             "\n\nSi cerrás ahora, se guardan aparte en\n" + shown(pending_file_) +
                             "\n(o, si ahí no se puede escribir, en " + shown(pending_fallback_file_) +
                             ")\ny entran en korvante.db la próxima vez que abras KORVANTE en esta carpeta."
                             "\n\n¿Cerrar igual?";
        if (!dialogs().ask_yes_no("Leads sin guardar", text)) {
            event->ignore();
            return;
        }
    }
    // The window goes away at once; a worker wakes from its pause or transfer and ends.
    stop_run();
    QMainWindow::closeEvent(event);
}


}  // namespace korvante
