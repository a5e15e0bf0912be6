#include "records/kpi_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
