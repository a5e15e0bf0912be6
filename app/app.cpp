#include "app/app.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/ui_post.h"
#include "search/places_searcher.h"

namespace korvante {

namespace {
constexpr int WINDOW_WIDTH = 1100;
constexpr int WINDOW_HEIGHT = 600;
constexpr int MIN_WIDTH = 1000;
constexpr int MIN_HEIGHT = 550;
}  // namespace

QString App::get_app_version(const QString& executable_name) {
    const QString name = executable_name.toUpper();
    if (name.contains("ENTERPRISE")) return "Enterprise " KORVANTE_VERSION;
    // "PRO" builds and every other name share the standard edition.
    return "PRO " KORVANTE_VERSION;
}

int App::window_x_for_screen(int screen_width) { return screen_width / 2 - WINDOW_WIDTH / 2; }

App::App(AppOptions options) : options_(std::move(options)) {
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>(this);
    QString exe = options_.executable_name;
    if (exe.isEmpty()) exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    version = get_app_version(exe);

    PlacesConfig places = options_.places;
    places.stop = &stop_;
    places_ = std::make_unique<PlacesSearcher>(places);

    main_container = new QWidget(this);
    main_container->setObjectName("main_container");
    setCentralWidget(main_container);
    show_main_app();
}

App::~App() {
    poster_->close();
    stop_worker();
}

void App::show_main_app() {
    // A copy: deleting a child changes the list being walked.
    const QObjectList children = main_container->children();
    qDeleteAll(children);
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int sw = screen->geometry().width();
        if (sw > 0) setGeometry(window_x_for_screen(sw), 5, WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    setWindowTitle("KORVANTE " + version);
    _build_ui();
}

void App::_build_ui() {
    auto* layout = new QVBoxLayout(main_container);
    layout->setContentsMargins(10, 10, 10, 10);
    tabview = new QTabWidget(main_container);
    tabview->setObjectName("tabview");
    tabview->setDocumentMode(true);
    tabview->tabBar()->setDrawBase(false);
    layout->addWidget(tabview);

    tab_search = new QWidget;
    tab_search->setObjectName("tab_search");
    tabview->addTab(tab_search, "🔍 Buscador");
    tab_stats = new QWidget;
    tab_stats->setObjectName("tab_stats");
    tabview->addTab(tab_stats, "📊 Estadísticas / Dashboard");
    tabview->setCurrentIndex(0);

    _build_search_tab();
    _build_stats_tab();
}

void App::post(std::function<void()> fn) { poster_->post(std::move(fn)); }

void App::update_status_safe(const QString& text) {
    post([this, text] {
        status_lbl->setText(text);
        emit status_changed(text);
    });
}

void App::update_progress_safe(double value) {
    post([this, value] { progressbar->setValue(static_cast<int>(value * progressbar->maximum() + 0.5)); });
}

void App::enable_ui(bool enable) {
    // The state is fixed at the moment of the call, not when the post runs.
    post([this, enable] {
        btn_buscar->setEnabled(enable);
        btn_batch->setEnabled(enable);
    });
}

QString App::status() const { return status_lbl->text(); }

void App::closeEvent(QCloseEvent* event) {
    // The window goes away at once; a worker wakes from its pause or transfer and ends.
    stop_.request_stop();
    QMainWindow::closeEvent(event);
}

void App::stop_worker() {
    stop_.request_stop();
    // Every pause and transfer of the worker watches the stop token, so this returns
    // within a fraction of a second, after any file write it had begun.
    if (worker_.joinable()) worker_.join();
}

void App::send_single(const QString& /*phone*/) {
    // Contacting a lead from its card arrives with the outreach features.
}

void App::batch_send_all() {}

void App::export_to_excel() {}

}  // namespace korvante
