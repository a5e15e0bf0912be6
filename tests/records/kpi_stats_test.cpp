#include "records/kpi_stats.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvante {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr const char* TODAY = "2025-03-05";
const std::string HEADER = "ts,ciudad,accion,nombre,telefono,extra\r\n";

class KpiStatsTest : public ::testing::Test {
protected:
    int count(const std::string& content) {
        write_file(file_, content);
        return count_sent_today(file_, TODAY);
    }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "kpis.csv";
};

TEST_F(KpiStatsTest, CountsTodaysSingleAndBatchSendsByField) {
    const std::string log = HEADER +
                            "2025-03-05T09:00:00,Rosario,enviado_sel,Inmobiliaria Centro,+5493415550000,\r\n"
                            "2025-03-05T09:01:00,Rosario,lote_open,Casa Norte,+5493415550001,\r\n"
                            "2025-03-05T09:02:00,Rosario,buscado,Reenviado Express,+5493415550002,\r\n"
                            "2025-03-05T09:03:00,Rosario,buscado,enviado_sel,+5493415550003,\r\n"
                            "2025-03-05T09:04:00,Rosario,fallo_open_sel,Casa Sur,+5493415550004,\r\n"
                            "2025-03-05T09:05:00,Rosario,lote_fallo,Casa Este,+5493415550005,\r\n"
                            "2025-03-05T09:06:00,Rosario,enviado_selx,Casa Oeste,+5493415550006,\r\n"
                            "2025-03-05T09:07:00,Rosario,vaciar_filtro,-,-,ok\r\n"
                            "2025-03-04T23:59:59,Rosario,enviado_sel,Ayer SA,+5493415550007,\r\n"
                            "2025-03-04T23:59:59,Rosario,lote_open,Ayer SRL,+5493415550008,\r\n"
                            // Quoted city with a doubled quote and a comma: the action is still the third field.
                            "2025-03-05T10:00:00,\"Villa \"\"La\"\", Angostura\",enviado_sel,Lago,+5492944550000,\r\n"
                            // Yesterday's search whose quoted name holds a line that looks like today's send.
                            "2025-03-04T10:00:00,Rosario,buscado,\"P\xC3\xA9rez, G\xC3\xB3mez\r\n"
                            "2025-03-05T11:00:00,x,enviado_sel\n"
                            "2025-03-05,x,lote_open\",+5493415550009,\r\n"
                            "2025-03-05T12:00:00,,\"lote_open\",\"Quote \"\"Co\"\"\",+5493415550010,\r\n"
                            // A hand-edited row with a stray quote inside a bare field keeps the rows after it.
                            "2025-03-04T12:00:00,,buscado,Casa 5\" Norte,+5493415550011,\r\n"
                            "2025-03-05T12:01:00,,enviado_sel,Casa,+5493415550012,\r\n"
                            "2025-03-05T12:02:00,,buscado,Casa 6\" Sur,+5493415550013,\r\n"
                            "2025-03-05T12:03:00,,lote_open,Casa,+5493415550014,\r\n"
                            "\"2025-03-05T12:04:00\",,enviado_sel,Casa,+5493415550015,\r\n";
    EXPECT_EQ(count(log), 7);
}

TEST_F(KpiStatsTest, LineEndingsAndMissingHeader) {
    const std::string rows[] = {
        "2025-03-05T09:00:00,Rosario,enviado_sel,Uno,+5493415550000,",
        "2025-03-05T09:01:00,,buscado,\"Dos, tres\",+5493415550001,",
        "2025-03-05T09:02:00,,lote_open,\"Cuatro\",+5493415550002,",
        // Rows cut short after the action: the line end must not stick to it.
        "2025-03-05T09:03:00,,enviado_sel",
        "2025-03-05T09:04:00,\"San Luis, Centro\",lote_open",
    };
    struct Case {
        const char* name;
        std::string header;
        std::string eol;
        bool final_eol;
    };
    const Case cases[] = {
        {"CRLF", HEADER, "\r\n", true},
        {"LF", "ts,ciudad,accion,nombre,telefono,extra\n", "\n", true},
        {"CRLF, no final line end", HEADER, "\r\n", false},
        {"LF, no final line end", HEADER, "\n", false},
        // An existing empty file gets no header, so the first row can be a send.
        {"no header", "", "\r\n", true},
    };
    for (const Case& c : cases) {
        std::string log = c.header;
        for (const std::string& row : rows) log += row + c.eol;
        if (!c.final_eol)
            log.resize(log.size() - c.eol.size());
        EXPECT_EQ(count(log), 4) << c.name;
    }
}

// Bytes that are not UTF-8 (an old row saved as Latin-1, a character cut in two by a crash,
// bytes of another program) spoil only their own row: the cap must never under-count for them.
// A send row holding such bytes still counts by its "ts" and "accion".
TEST_F(KpiStatsTest, BytesThatAreNotUtf8SpoilNoRow) {
    const std::string send = "2025-03-05T09:00:00,Rosario,enviado_sel,Uno,+5493415550000,\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"accents", "P\xC3\xA9rez"},
        {"star", "\xE2\xAD\x90 Oro"},
        {"emoji", "\xF0\x9F\x98\x80"},
        {"last BMP and last code point", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF"},
        {"lone continuation byte", "a\x80"},
        {"latin-1 accent", "P\xE9rez"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"truncated sequence", "\xE2\x82"},
        {"0xFF", "\xFF"},
    };
    for (const Case& c : cases) {
        const std::string log = HEADER + send + "2025-03-05T09:00:01,Rosario,buscado," + c.bytes +
                                ",+5493415550001,\r\n" + send + "2025-03-05T09:00:02,C" + c.bytes + "rdoba,lote_open," +
                                c.bytes + ",+5493415550002,\r\n";
        EXPECT_EQ(count(log), 3) << c.name;
    }
}

// The dashboard reads the log while a worker appends to it, so the file can end part-way
// through the row being written, even part-way through one of its characters. That row counts
// by what it holds already (once whole it is the same row, so it never counts twice), and the
// rows before it count as always.
TEST_F(KpiStatsTest, ARowCaughtHalfWrittenCountsByWhatItHolds) {
    const std::string sends = HEADER + "2025-03-05T09:00:00,C\xC3\xB3rdoba,enviado_sel,Uno,+5493515550000,\r\n" +
                              "2025-03-05T09:00:01,C\xC3\xB3rdoba,lote_open,Dos,+5493515550001,\r\n";
    struct Case {
        const char* name;
        std::string tail;
        int expected;
    } cases[] = {
        {"search row cut inside the city", "2025-03-05T09:00:02,C\xC3", 2},
        {"send row cut inside its action", "2025-03-05T09:00:02,,envia", 2},
        {"send row cut inside the name", "2025-03-05T09:00:02,,enviado_sel,Pe\xC3", 3},
        {"send row cut inside a quoted name", "2025-03-05T09:00:02,,enviado_sel,\"Caf\xE2\xAD", 3},
        {"send row cut inside an emoji", "2025-03-05T09:00:02,,lote_open,\xF0\x9F\x98", 3},
        {"send row cut after its action", "2025-03-05T09:00:02,,enviado_sel,Pe", 3},
        // Bytes that no further byte can make a character spoil nothing either.
        {"0xFF", "2025-03-05T09:00:02,,enviado_sel,\xFF", 3},
        {"overlong start", "2025-03-05T09:00:02,,enviado_sel,\xE0\x80", 3},
        {"surrogate start", "2025-03-05T09:00:02,,enviado_sel,\xED\xA0", 3},
        {"lead byte that starts nothing", "2025-03-05T09:00:02,,enviado_sel,\xC1", 3},
        {"bad bytes before the cut", "2025-03-05T09:00:02,Rosario,\xF8\xFF buscado\xD8", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(count(sends + c.tail), c.expected) << c.name;
}

// The daily cap's own count: 150 chats of today, the cap, with one damaged row among them.
// The card (sent_today) and the chart (today's day) come from the same rows, so they agree.
TEST_F(KpiStatsTest, ADamagedRowCostsOnlyItself) {
    std::string before = HEADER;
    std::string after;
    for (int i = 0; i < 150; ++i) {
        const std::string row = "2025-03-05T09:" + std::to_string(10 + i % 50) + ":00,C\xC3\xB3rdoba," +
                                (i % 3 == 0 ? "lote_open" : "enviado_sel") +
                                (i % 10 == 0 ? ",\"Ca\xC3\xB1uelas, Hnos.\"" : ",Ca\xC3\xB1uelas") + ",+54935155" +
                                std::to_string(10000 + i) + ",\r\n";
        (i < 75 ? before : after) += row;
    }
    struct Case {
        const char* name;
        std::string row;
        int expected;
    } cases[] = {
        {"an old row saved as Latin-1", "2025-02-20T10:00:00,C\xF3rdoba,buscado,Ca\xF1uelas,+5493515550000,\r\n", 150},
        {"a row torn inside a character", "2025-03-05T08:00:00,C\xC3\r\n", 150},
        {"a row torn inside a quoted name", "2025-03-05T08:00:00,C\xC3\xB3rdoba,buscado,\"Caf\xC3\r\n", 150},
        {"a torn quote in the date", "\"2025-03-05T08:00:\r\n", 150},
        {"a send of today saved as Latin-1", "2025-03-05T10:00:00,C\xF3rdoba,enviado_sel,Ca\xF1uelas,-,\r\n", 151},
        {"a torn send of today with an open quote", "2025-03-05T08:00:00,,lote_open,\"Caf\xC3\r\n", 151},
    };
    for (const Case& c : cases) {
        write_file(file_, before + c.row + after);
        EXPECT_EQ(count_sent_today(file_, TODAY), c.expected) << c.name;
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{256} << 10}) {
            const KpiActivity activity = read_kpi_activity(file_, TODAY, KPI_CHART_DAYS, block);
            EXPECT_EQ(activity.sent_today, c.expected) << c.name << ", block " << block;
            ASSERT_EQ(activity.days.size(), std::size_t{KPI_CHART_DAYS});
            EXPECT_EQ(activity.days.back().single_sends + activity.days.back().batch_sends, c.expected)
                << c.name << ", block " << block;
            EXPECT_EQ(activity.read_error, "") << c.name;
        }
    }
    // Near the end of the file, with no quote after it, the torn quote is never closed at all.
    write_file(file_, before + after + "2025-03-05T08:00:00,,buscado,\"Caf\xC3\r\n" +
                          "2025-03-05T10:00:00,,enviado_sel,Uno,+5493515550000,\r\n");
    EXPECT_EQ(count_sent_today(file_, TODAY), 151);
}

TEST_F(KpiStatsTest, MissingOrEmptyFileCountsZero) {
    EXPECT_EQ(count_sent_today(dir_ / "absent.csv", TODAY), 0);
    EXPECT_EQ(read_kpi_activity(dir_ / "absent.csv", TODAY).read_error, "");
    EXPECT_EQ(count(""), 0);
    EXPECT_EQ(count(HEADER), 0);
}

// A log that is there but cannot be read leaves today's sends unknown: the cap is told, not
// handed a 0 that would let a batch start.
TEST_F(KpiStatsTest, AnUnreadableLogIsReportedNotCountedAsZero) {
    const auto expect_unreadable = [this](const char* why, const std::string& reason) {
        try {
            count_sent_today(file_, TODAY);
            ADD_FAILURE() << why << ": no KpiLogUnreadable";
        } catch (const KpiLogUnreadable& e) {
            EXPECT_EQ(std::string(e.what()), "No se pudo leer kpis.csv: " + reason) << why;
        }
        const KpiActivity activity = read_kpi_activity(file_, TODAY);
        EXPECT_EQ(activity.read_error, "No se pudo leer kpis.csv: " + reason) << why;
        EXPECT_EQ(activity.sent_today, 0) << why;
        EXPECT_EQ(activity.days, std::vector<KpiDay>(KPI_CHART_DAYS)) << why;
    };
    std::filesystem::create_directory(file_);
    expect_unreadable("a folder in its place", "es una carpeta");
    std::filesystem::remove(file_);

    // Root reads a file whatever its permissions.
    if (geteuid() == 0)
        return;
    write_file(file_, HEADER + "2025-03-05T09:00:00,,enviado_sel,Uno,+5493415550000,\r\n");
    std::filesystem::permissions(file_, std::filesystem::perms::none);
    expect_unreadable("no permission", "permiso denegado");
}

// A log of several megabytes, so rows, quoted line breaks and multi-byte characters fall
// across every read boundary; every row carries a quoted multi-line name with a fake send.
TEST_F(KpiStatsTest, LargeLogWithQuotedLineBreaksEverywhere) {
    std::string log = HEADER;
    int expected = 0;
    for (int i = 0; log.size() < 5'000'000; ++i) {
        const bool today = i % 3 != 0;
        const char* action = (i % 4 == 0) ? "enviado_sel" : (i % 4 == 1) ? "lote_open" : "buscado";
        if (today && i % 4 < 2)
            ++expected;
        log +=
            std::string(today ? "2025-03-05" : "2025-03-04") + "T10:00:00,C\xC3\xB3rdoba," + action +
            ",\"Caf\xC3\xA9 \xE2\xAD\x90 " + std::to_string(i) + ", \"\"x\"\"\r\n2025-03-05T10:00:00,x,enviado_sel\n" +
            std::string(static_cast<std::size_t>(i % 97), 'a') + "\",+54935155" + std::to_string(10000 + i) + ",\r\n";
    }
    // One row far larger than any read buffer, then a send after it.
    log += "2025-03-04T10:00:00,,buscado,\"" + std::string(3'000'000, 'z') + "\n2025-03-05,x,lote_open\",-,\r\n";
    log += "2025-03-05T10:00:00,,lote_open,Fin,+5493515500000,\r\n";
    ++expected;
    EXPECT_EQ(count(log), expected);

    // An invalid byte in the last read spoils nothing; a row cut off inside a character by the
    // end of the file is still being written, and counts by what it holds.
    EXPECT_EQ(count(log + "\xFF"), expected);
    EXPECT_EQ(count(log + "2025-03-05T10:00:01,,lote_open,\xC3"), expected + 1);
}

// The dashboard's charts: each day of the last KPI_CHART_DAYS from the same pass as today's
// count, over a log with every action, quoted fields, month and year ends, and rows that
// cannot be read as the log's own (a date that is no date, a foreign column layout).
TEST_F(KpiStatsTest, ActivityPerDayFromOnePass) {
    const std::string log =
        HEADER +
        // Today: two single sends (one with a quoted, multi-line name holding a fake row), a
        // batch send, both kinds of failure, two leads found, a cleared filter.
        "2025-03-05T09:00:00,Rosario,enviado_sel,\"P\xC3\xA9rez, G\xC3\xB3mez\",+5493415550000,\r\n"
        "2025-03-05T09:01:00,Rosario,enviado_sel,\"Casa \"\"Sol\"\"\r\n2025-03-04T01:00:00,x,lote_open\",+549341,\r\n"
        "2025-03-05T09:02:00,\"Villa \"\"La\"\", Angostura\",lote_open,Lago,+5492944550000,\r\n"
        "2025-03-05T09:03:00,,fallo_open_sel,Uno,+5493415550001,\r\n"
        "2025-03-05T09:04:00,,lote_fallo,Dos,+5493415550002,\r\n"
        "2025-03-05T09:05:00,C\xC3\xB3rdoba,buscado,Tres,+5493515550003,\r\n"
        "\"2025-03-05T09:06:00\",C\xC3\xB3rdoba,\"buscado\",Cuatro,+5493515550004,\r\n"
        "2025-03-05T09:07:00,,vaciar_filtro,-,-,ok\r\n"
        // Yesterday, the last day of February (2025 has no 29th), and the first day of the
        // window, 29 days ago.
        "2025-03-04T23:59:59,,lote_open,Cinco,+5493415550005,\r\n"
        "2025-02-28T10:00:00,,buscado,Seis,+5493415550006,\r\n"
        "2025-02-28T10:00:01,,buscado,Siete,+5493415550007,\r\n"
        "2025-02-04T08:00:00,,enviado_sel,Ocho,+5493415550008,\r\n"
        // Before the window and after today: left out.
        "2025-02-03T08:00:00,,enviado_sel,Nueve,+5493415550009,\r\n"
        "2025-03-06T08:00:00,,enviado_sel,Diez,+5493415550010,\r\n"
        // Dates that are no dates, and unknown actions.
        "2025-02-29T08:00:00,,buscado,Once,+5493415550011,\r\n"
        "2025-13-01T08:00:00,,buscado,Doce,+5493415550012,\r\n"
        "2025-3-5T08:00:00,,buscado,Trece,+5493415550013,\r\n"
        "ayer,,buscado,Catorce,+5493415550014,\r\n"
        "2025-03-05T10:00:00,,Buscado,Quince,+5493415550015,\r\n"
        "2025-03-05T10:00:01,,enviado,Dieciseis,+5493415550016,\r\n"
        // Another program's columns: the action is not the third field, or there is none.
        "2025-03-05,enviado_sel,3\r\n"
        "2025-03-05,lote_open\r\n"
        // More fields than the log's own (a name with a bare comma): the action still counts.
        "2025-03-04T11:00:00,,buscado,Diecisiete, SA,+5493415550017,\r\n";

    KpiDay today{.single_sends = 2, .batch_sends = 1, .failed_opens = 2, .leads_found = 2};
    KpiDay yesterday{.batch_sends = 1, .leads_found = 1};
    KpiDay feb_28{.leads_found = 2};
    KpiDay feb_04{.single_sends = 1};
    std::vector<KpiDay> expected(KPI_CHART_DAYS);
    expected[29] = today;
    expected[28] = yesterday;
    expected[24] = feb_28;
    expected[0] = feb_04;

    write_file(file_, log);
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{256} << 10}) {
        const KpiActivity activity = read_kpi_activity(file_, TODAY, KPI_CHART_DAYS, block);
        EXPECT_EQ(activity.sent_today, 3) << "block " << block;
        ASSERT_EQ(activity.days.size(), expected.size()) << "block " << block;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const KpiDay& d = activity.days[i];
            EXPECT_EQ(d, expected[i]) << "block " << block << ", day " << i << ": " << d.single_sends << " single, "
                                      << d.batch_sends << " batch, " << d.failed_opens << " failed, "
                                      << d.leads_found << " found";
        }
    }
    EXPECT_EQ(count_sent_today(file_, TODAY), 3);
}

// Damaged or missing logs: a file that is not UTF-8 gives every row it holds, to the count as
// to the days; a missing file gives days of zeros, and so does a "today" that is no date.
TEST_F(KpiStatsTest, ActivityOfDamagedOrMissingLogs) {
    const std::string rows = HEADER + "2025-03-05T09:00:00,,enviado_sel,Uno,+5493415550000,\r\n" +
                             "2025-03-04T09:00:00,,buscado,P\xE9rez,+5493415550001,\r\n" +
                             "2025-03-05T09:01:00,,buscado,\xFF,+5493415550002,\r\n";
    write_file(file_, rows);
    KpiActivity activity = read_kpi_activity(file_, TODAY);
    EXPECT_EQ(activity.sent_today, 1);
    ASSERT_EQ(activity.days.size(), std::size_t{KPI_CHART_DAYS});
    EXPECT_EQ(activity.days[29], (KpiDay{.single_sends = 1, .leads_found = 1}));
    EXPECT_EQ(activity.days[28], (KpiDay{.leads_found = 1}));

    activity = read_kpi_activity(dir_ / "absent.csv", TODAY);
    EXPECT_EQ(activity.sent_today, 0);
    EXPECT_EQ(activity.days, std::vector<KpiDay>(KPI_CHART_DAYS));

    activity = read_kpi_activity(file_, "hoy", 7);
    EXPECT_EQ(activity.days, std::vector<KpiDay>(7));
}

TEST(TodayLocalDate, MatchesTheLocalCalendar) {
    auto c_library_date = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    const std::string before = c_library_date();
    const std::string date = today_local_date();
    const std::string after = c_library_date();
    EXPECT_TRUE(date == before || date == after) << date;
}

}  // namespace
}  // namespace korvante
