// Redrawing the lead list with 10,000 leads: the painted model/view list against one
// widget card per lead (a frame, three labels and a button each), the way a naive port
// of the list would build it. rss_growth_MB is the resident memory added by the first
// refresh of each; run the two in separate processes (--benchmark_filter) for clean figures.
// Then one keystroke in the list's filter box over 100,000 leads: filter and repaint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

#include "app/lead_list_model.h"
#include "app/lead_list_view.h"

namespace {

using korvante::CardStyle;
using korvante::LeadRow;

constexpr int LEADS = 10'000;

double rss_mb() {
    long pages_total = 0;
    long pages_resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
            pages_resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// In the order a search run fills the table: names unsorted, a fifth of them gold, a
// third already contacted.
std::vector<LeadRow> make_leads(int count = LEADS) {
    const char* kinds[] = {"Inmobiliaria", "Propiedades", "Bienes Raíces", "Estudio", "Ábaco", "zeta"};
    std::vector<LeadRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        LeadRow row;
        const int scrambled = static_cast<int>((static_cast<long long>(i) * 7919) % count);
        row.contact.nombre = std::string(kinds[scrambled % 6]) + " " + std::to_string(scrambled);
        row.contact.telefono = "+549351" + std::to_string(4000000 + i);
        if (i % 5 == 0) {
            row.contact.email = "info" + std::to_string(i) + "@ejemplo.com.ar";
            row.contact.website = "https://ejemplo" + std::to_string(i) + ".com.ar";
        }
        if (i % 2 == 0)
            row.contact.instagram = "@lead" + std::to_string(i);
        row.contacted = i % 3 == 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs the layout and paint events that a refresh posts (and those they post in turn).
void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
}

void BM_ModelViewRefresh(benchmark::State& state) {
    const std::vector<LeadRow> leads = make_leads();
    korvante::LeadListView view;
    view.resize(1200, 700);
    view.show();
    settle();
    const double rss_before = rss_mb();
    double rss_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<LeadRow> copy = leads;  // refresh_tree's snapshot is taken outside this cost
        state.ResumeTiming();
        view.set_rows(korvante::sorted_lead_rows(std::move(copy)));
        settle();
        if (rss_after == 0)
            rss_after = rss_mb();
    }
    if (view.lead_model()->rowCount() != LEADS)
        state.SkipWithError("rows missing");
    static const double growth = rss_after - rss_before;  // later runs reuse the freed memory
    state.counters["leads"] = LEADS;
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_ModelViewRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr int FILTER_LEADS = 100'000;

// Keystrokes as a user types and corrects them: each iteration is one change of the box,
// filtered over the whole list and the visible cards repainted.
void BM_FilterKeystroke(benchmark::State& state) {
    korvante::LeadListView view;
    view.resize(1060, 300);
    view.show();
    view.set_rows(korvante::sorted_lead_rows(make_leads(FILTER_LEADS)));
    settle();
    // The first text typed after a refresh folds every lead once.
    QElapsedTimer first;
    first.start();
    view.set_filter({QStringLiteral("b"), false, false});
    view.viewport()->repaint();
    const double first_ms = static_cast<double>(first.nsecsElapsed()) / 1e6;

    const QString typed[] = {"bi", "bie", "bien", "bienes", "bienes r", "bienes ra", "bienes rai", "bienes raí",
                             "bienes ra", "ab", "aba", "abac", "351 4", "351 40", "@lead", "@lead1", "ejemplo1",
                             "inmo", "inm", "i"};
    std::size_t k = 0;
    int shown = 0;
    for (auto _ : state) {
        view.set_filter({typed[k++ % std::size(typed)], k % 7 == 0, false});
        view.viewport()->repaint();
        shown = view.lead_model()->rowCount();
    }
    benchmark::DoNotOptimize(shown);
    state.counters["leads"] = FILTER_LEADS;
    state.counters["first_keystroke_ms"] = first_ms;
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

QWidget* build_card(const LeadRow& row, QWidget* parent) {
    const CardStyle style = korvante::card_style(row);
    auto* card = new QFrame(parent);
    card->setFixedHeight(35);
    card->setAutoFillBackground(true);
    QPalette palette = card->palette();
    palette.setColor(QPalette::Window, style.background);
    card->setPalette(palette);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(style.name_text, card);
    name->setFixedWidth(300);
    auto* extra = new QLabel(style.extra_text, card);
    extra->setFixedWidth(350);
    auto* phone = new QLabel(style.phone_text, card);
    phone->setFixedWidth(150);
    phone->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton(QStringLiteral("Abrir Chat"), card);
    button->setFixedSize(80, 26);
    layout->addSpacing(15);
    layout->addWidget(name);
    layout->addSpacing(25);
    layout->addWidget(extra);
    layout->addSpacing(20);
    layout->addWidget(phone);
    layout->addStretch(1);
    layout->addWidget(button);
    layout->addSpacing(15);
    return card;
}

void BM_WidgetPerCardRefresh(benchmark::State& state) {
    const std::vector<LeadRow> leads = make_leads();
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.resize(1200, 700);
    scroll.show();
    settle();
    const double rss_before = rss_mb();
    double rss_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<LeadRow> copy = leads;
        state.ResumeTiming();
        // Destroy every card, then build one per lead whether or not it is visible.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(10, 1, 10, 1);
        column->setSpacing(2);
        for (const LeadRow& row : korvante::sorted_lead_rows(std::move(copy)))
            column->addWidget(build_card(row, content));
        column->addStretch(1);
        scroll.setWidget(content);  // deletes the previous content
        settle();
        if (rss_after == 0)
            rss_after = rss_mb();
    }
    static const double growth = rss_after - rss_before;
    state.counters["leads"] = LEADS;
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_WidgetPerCardRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
