#include "records/kpi_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "records/kpi_stats.h"
#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::read_file;
using korvante::testing::TempDir;
using korvante::testing::write_file;

namespace {
// Drops the leading time stamp of every data row, checking its form on the way.
std::string without_timestamps(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.size() >= 19 && line[4] == '-' && line[10] == 'T' && line[13] == ':' && line[16] == ':' &&
            line.size() > 19 && line[19] == ',') {
            line = "TS" + line.substr(19);
        }
        out += line + "|";
        pos = end + 2;
    }
    return out;
}
}  // namespace

TEST(KpiLog, CsvFieldsQuoteOnlyWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Inmobiliaria Centro", "Inmobiliaria Centro"},
        {"", ""},
        {"  spaced  ", "  spaced  "},
        {"Pérez, Gómez y Asociados", "\"Pérez, Gómez y Asociados\""},
        {"Bar \"El Tano\"", "\"Bar \"\"El Tano\"\"\""},
        {"Linea\nDos", "\"Linea\nDos\""},
        {"cr\rhere", "\"cr\rhere\""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

TEST(KpiLog, FirstAppendWritesHeaderThenRowsWithCrLf) {
    TempDir dir;
    log_kpi("enviado_sel", "Rosario", "Inmobiliaria Centro", "+5493415550000", "", dir / "k.csv");
    log_kpi("vaciar_filtro", "", "-", "-", "ok", dir / "k.csv");
    log_kpi("buscado", "Córdoba", "Pérez, \"Gómez\"\ny Asociados", "+5493515550000", "", dir / "k.csv");
    const std::string text = read_file(dir / "k.csv");
    EXPECT_EQ(text.rfind("ts,ciudad,accion,nombre,telefono,extra\r\n", 0), 0u);
    EXPECT_EQ(without_timestamps(text),
              "ts,ciudad,accion,nombre,telefono,extra|"
              "TS,Rosario,enviado_sel,Inmobiliaria Centro,+5493415550000,|"
              "TS,,vaciar_filtro,-,-,ok|"
              "TS,Córdoba,buscado,\"Pérez, \"\"Gómez\"\"\ny Asociados\",+5493515550000,|");
}

TEST(KpiLog, ExistingEmptyFileGetsNoHeader) {
    TempDir dir;
    write_file(dir / "k.csv", "");
    log_kpi("buscado", "Rosario", "A", "+5493415550000", "", dir / "k.csv");
    const std::string text = read_file(dir / "k.csv");
    EXPECT_EQ(without_timestamps(text), "TS,Rosario,buscado,A,+5493415550000,|");
}

// A row cut off by a crash or a full disk used to swallow the next append: the dashboard
// read the two as one row and missed the send.
TEST(KpiLog, AppendAfterACutRowStartsOnALineOfItsOwn) {
    const std::string today = today_local_date();
    const std::string header = "ts,ciudad,accion,nombre,telefono,extra\r\n";
    const std::string sent = today + "T09:00:00,Rosario,enviado_sel,A,+5493415550000,";
    struct Case {
        const char* name;
        std::string content;
        std::string line_end_added;
        int sends_before;
    } cases[] = {
        {"row cut in its action", header + today + "T09:00:00,Rosario,envi", "\r\n", 0},
        {"row cut in its phone", header + today + "T09:00:00,Rosario,buscado,Pérez,+54934", "\r\n", 0},
        {"row cut between CR and LF", header + sent + "\r", "\n", 1},
        {"whole rows", header + sent + "\r\n", "", 1},
        {"rows ended by LF alone", header + sent + "\n", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "k.csv", c.content);
        log_kpi("enviado_sel", "Rosario", "Nuevo", "+5493415550001", "", dir / "k.csv");
        const std::string text = read_file(dir / "k.csv");
        const std::string before = c.content + c.line_end_added;
        ASSERT_EQ(text.substr(0, before.size()), before);
        EXPECT_EQ(without_timestamps(text.substr(before.size())), "TS,Rosario,enviado_sel,Nuevo,+5493415550001,|");
        if (today_local_date() != today) GTEST_SKIP() << "midnight passed during the test";
        EXPECT_EQ(count_sent_today(dir / "k.csv", today), c.sends_before + 1);
    }
}

TEST(KpiLog, TimestampHasWholeSecondsAndNoZone) {
    const std::string ts = kpi_timestamp_now();
    ASSERT_EQ(ts.size(), 19u);
    EXPECT_EQ(ts[10], 'T');
}

TEST(KpiLog, FailureReachesTheCaller) {
    TempDir dir;
    EXPECT_THROW(log_kpi("buscado", "X", "A", "+1", "", dir / "missing" / "k.csv"), std::runtime_error);
    try {
        log_kpi("buscado", "X", "A", "+1", "", dir / "missing" / "k.csv");
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("k.csv"), std::string::npos);
    }
}

TEST(KpiLog, ConcurrentAppendsLeaveWholeRows) {
    TempDir dir;
    constexpr int per_thread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                log_kpi("buscado", "C" + std::to_string(t), "Negocio, " + std::to_string(i), "+5490000000000", "",
                        dir / "k.csv");
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = read_file(dir / "k.csv");
    size_t headers = 0, rows = 0, pos = 0;
    while ((pos = text.find("\r\n", pos)) != std::string::npos) {
        ++rows;
        pos += 2;
    }
    for (pos = 0; (pos = text.find("ts,ciudad", pos)) != std::string::npos; ++pos) ++headers;
    EXPECT_EQ(headers, 1u);
    EXPECT_EQ(rows, 1u + 4 * per_thread);
    // Every data row has the same shape: time stamp, city, action, quoted name, phone, empty extra.
    const std::string body = text.substr(text.find("\r\n") + 2);
    for (pos = 0; pos < body.size();) {
        const size_t end = body.find("\r\n", pos);
        const std::string line = body.substr(pos, end - pos);
        EXPECT_NE(line.find(",buscado,\"Negocio, "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("\",+5490000000000,")) << line;
        pos = end + 2;
    }
}

namespace {

// Splits a KPI file into rows of fields by the CSV rules of the log, strictly: fields quoted
// only as written by csv_field, every row (the header included) ending in CR LF outside
// quotes. Any other shape fails the test at the offset where it shows.
std::vector<std::vector<std::string>> parse_kpi_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "quote left open at the end";
                    return rows;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n' && text[i] != '"')
                field += text[i++];
        }
        if (i < text.size() && text[i] == ',') {
            row.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            i += 2;
        } else {
            ADD_FAILURE() << "row " << rows.size() << " is broken at byte " << i;
            return rows;
        }
    }
    EXPECT_TRUE(row.empty() && field.empty()) << "the last row has no CR LF";
    return rows;
}

bool is_timestamp(const std::string& ts) {
    static const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (ts.size() != shape.size()) return false;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(ts[i])) : ts[i] != shape[i]) return false;
    }
    return true;
}

// A search worker's row: accents, a comma, quotes and a line break, so that a row caught
// half-written can end inside a quoted field or a character.
std::string worker_name(int i) { return "Pe\xC3\xB1" "a " + std::to_string(i) + ", \"Sucursal\"\nC\xC3\xB3rdoba"; }
std::string worker_phone(int i) { return "+549351" + std::to_string(1'000'000 + i); }
std::string ui_name(int i) { return "Env\xC3\xADo " + std::to_string(i); }
std::string ui_phone(int i) { return "+549341" + std::to_string(1'000'000 + i); }

}  // namespace

// A search worker logs 10,000 leads while the UI thread logs its own sends and counts the
// dashboard's figure after each one. Every row arrives whole and exactly once, in each
// writer's order, and the figure never misses a send the UI thread had already logged.
TEST(KpiLog, ConcurrentAppendsBesideDashboardCounts) {
    TempDir dir;
    const auto file = dir / "kpis.csv";
    constexpr int worker_rows = 10'000;
    // The worker waits halfway until the UI thread has logged this many more rows, so the
    // two writers' rows are sure to interleave.
    constexpr int ui_rows_by_halfway = 100;
    const std::string today = today_local_date();

    std::atomic<int> ui_rows{0};
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
        for (int i = 0; i < worker_rows; ++i) {
            if (i == worker_rows / 2) {
                // The UI rows started from here on lie between worker rows i - 1 and i.
                const int from = ui_rows.load() + 1;
                while (ui_rows.load() < from + ui_rows_by_halfway) std::this_thread::yield();
            }
            log_kpi("buscado", "C\xC3\xB3rdoba", worker_name(i), worker_phone(i), "", file);
        }
        worker_done = true;
    });

    // counts[k]: the figure right after the UI thread's row k was appended.
    std::vector<int> counts;
    while (!worker_done.load()) {
        const int k = ui_rows.load();
        log_kpi("enviado_sel", "Paran\xC3\xA1", ui_name(k), ui_phone(k), "", file);
        ui_rows = k + 1;
        counts.push_back(count_sent_today(file, today));
    }
    worker.join();

    const std::vector<std::vector<std::string>> rows = parse_kpi_rows(read_file(file));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ts", "ciudad", "accion", "nombre", "telefono", "extra"}));
    int next_worker = 0;
    int next_ui = 0;
    int ui_inside_worker_run = 0;  // UI rows with worker rows on both sides
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        ASSERT_EQ(row.size(), 6u) << "row " << r;
        EXPECT_TRUE(is_timestamp(row[0])) << row[0];
        EXPECT_EQ(row[5], "") << "row " << r;
        if (row[2] == "buscado") {
            ASSERT_LT(next_worker, worker_rows);
            EXPECT_EQ(row[1], "C\xC3\xB3rdoba");
            ASSERT_EQ(row[3], worker_name(next_worker)) << "row " << r;
            EXPECT_EQ(row[4], worker_phone(next_worker));
            ++next_worker;
        } else {
            EXPECT_EQ(row[2], "enviado_sel");
            EXPECT_EQ(row[1], "Paran\xC3\xA1");
            ASSERT_EQ(row[3], ui_name(next_ui)) << "row " << r;
            EXPECT_EQ(row[4], ui_phone(next_ui));
            ++next_ui;
            if (next_worker > 0 && next_worker < worker_rows) ++ui_inside_worker_run;
        }
    }
    EXPECT_EQ(next_worker, worker_rows);
    EXPECT_EQ(next_ui, ui_rows.load());
    EXPECT_EQ(rows.size(), 1u + worker_rows + static_cast<std::size_t>(ui_rows.load()));
    EXPECT_GE(ui_inside_worker_run, ui_rows_by_halfway);
    RecordProperty("rows_appended_concurrently", worker_rows + ui_rows.load());
    RecordProperty("dashboard_counts", static_cast<int>(counts.size()));

    // The figure counts the UI thread's sends only, and each count ran after the send it
    // follows had been written: whatever the worker was writing at that moment, it was
    // exactly the number of sends so far. (Unless the date changed during the test.)
    if (today_local_date() != today) GTEST_SKIP() << "midnight passed during the test";
    for (std::size_t k = 0; k < counts.size(); ++k) ASSERT_EQ(counts[k], static_cast<int>(k) + 1) << "after send " << k;
}
