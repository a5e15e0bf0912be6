// Stages, notes and follow-ups kept by the embedded store, and the funnel read from them.

#include "records/lead_stage.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "records/sqlite_lead_store.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

const std::string ALFA = "+5493415550001";
const std::string BETA = "+5493415550002";

}  // namespace

TEST(LeadStatusStore, StagesNotesAndChatsOutliveARestartAndAClearedList) {
    TempDir dir;
    {
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        store.add_leads({Contact{"Alfa", ALFA, "", "", "", "", {}, {}}});
        // A chat makes a new lead "Contactado"; a later stage is not undone by another chat.
        EXPECT_EQ(store.record_chat(ALFA, "Primer Contacto", "2026-12-01T10:00:00").stage, Stage::Contactado);
        store.set_stage(ALFA, Stage::Interesado, "2026-12-02T11:00:00");
        const LeadStatus again = store.record_chat(ALFA, "Seguimiento", "2026-12-03T09:00:00");
        EXPECT_EQ(again.stage, Stage::Interesado);
        EXPECT_EQ(again.contactado_at, "2026-12-01T10:00:00");
        store.set_notes(BETA, "Llamar al dueño", "2026-12-20", "2026-12-03T12:00:00");
        store.set_stage(BETA, Stage::NoContactar, "2026-12-03T12:05:00");
        store.clear_leads();
    }
    SqliteLeadStore store(dir / LEAD_DB_FILE);
    const StatusMap kept = store.load_statuses();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept.at(ALFA), (LeadStatus{Stage::Interesado, "2026-12-02T11:00:00", "", "", "", "Seguimiento",
                                         "2026-12-01T10:00:00", ""}));
    EXPECT_EQ(kept.at(BETA).notas, "Llamar al dueño");
    EXPECT_EQ(kept.at(BETA).seguimiento, "2026-12-20");
    EXPECT_TRUE(store.do_not_contact(BETA));
    EXPECT_FALSE(store.do_not_contact(ALFA));
    EXPECT_FALSE(store.do_not_contact("+5493415559999"));
}

TEST(LeadStatusStore, EachStageChangeIsDatedInTheHistory) {
    TempDir dir;
    {
        SqliteLeadStore store(dir / LEAD_DB_FILE);
        store.set_stage(ALFA, Stage::Respondio, "2026-12-01T10:00:00");
        // Setting the stage it has already is no change.
        store.set_stage(ALFA, Stage::Respondio, "2026-12-01T10:05:00");
        store.set_stage(ALFA, Stage::Cliente, "2026-12-04T16:30:00");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / LEAD_DB_FILE).c_str(), &db), SQLITE_OK);
    std::string history;
    sqlite3_exec(
        db, "SELECT etapa, at FROM lead_stage_history ORDER BY seq",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0]) + "@" + values[1] + ";";
            return 0;
        },
        &history, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(history, "2@2026-12-01T10:00:00;4@2026-12-04T16:30:00;");
}

TEST(LeadStatusStore, ADatabaseOfTheEarlierVersionKeepsItsLeadsAndGainsStages) {
    TempDir dir;
    {
        // The first version's schema, as it was written.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / LEAD_DB_FILE).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                               "CREATE TABLE leads (pos INTEGER PRIMARY KEY AUTOINCREMENT, telefono TEXT NOT NULL "
                               "UNIQUE, nombre TEXT NOT NULL, website TEXT NOT NULL DEFAULT '', email TEXT NOT NULL "
                               "DEFAULT '', instagram TEXT NOT NULL DEFAULT '', facebook TEXT NOT NULL DEFAULT '', "
                               "tipo_linea INTEGER NOT NULL DEFAULT 0, pushed INTEGER NOT NULL DEFAULT 0);"
                               "INSERT INTO leads (telefono, nombre) VALUES ('+5493415550001', 'Alfa');"
                               "PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    SqliteLeadStore store(dir / LEAD_DB_FILE);
    EXPECT_EQ(store.start_note(), "");
    ASSERT_EQ(store.load_leads().size(), 1U);
    EXPECT_EQ(store.set_stage(ALFA, Stage::Cliente, "2026-12-01T10:00:00").stage, Stage::Cliente);
}

TEST(LeadStatusStore, TheTeamsChangeNeverOverwritesOneNotYetHandedOver) {
    TempDir dir;
    SqliteLeadStore store(dir / LEAD_DB_FILE);
    store.set_stage(ALFA, Stage::Interesado, "2026-12-01T10:00:00");
    const auto pending = store.unpushed_statuses();
    ASSERT_EQ(pending.size(), 1U);
    LeadStatus theirs;
    theirs.stage = Stage::NoInteresado;
    theirs.stage_at = "2026-12-01T09:00:00";
    EXPECT_FALSE(store.keep_pulled_status(ALFA, theirs));
    // A change made while the push was under way still waits after it.
    store.set_notes(ALFA, "otra", "", "2026-12-01T10:01:00");
    store.mark_status_pushed(ALFA, pending.front().pending);
    EXPECT_EQ(store.unpushed_statuses().size(), 1U);
    store.mark_status_pushed(ALFA, store.unpushed_statuses().front().pending);
    EXPECT_TRUE(store.unpushed_statuses().empty());
    EXPECT_TRUE(store.keep_pulled_status(ALFA, theirs));
    EXPECT_EQ(store.load_statuses().at(ALFA).stage, Stage::NoInteresado);
}

TEST(LeadFunnel, CountsTheLeadsFirstContactedInTheWindowByStageAndTemplate) {
    const auto status = [](Stage stage, const std::string& plantilla, const std::string& contactado_at) {
        LeadStatus s;
        s.stage = stage;
        s.plantilla = plantilla;
        s.contactado_at = contactado_at;
        return s;
    };
    const StatusMap statuses = {
        {"1", status(Stage::Contactado, "Primer Contacto", "2026-11-20T10:00:00")},
        {"2", status(Stage::Respondio, "Primer Contacto", "2026-11-21T10:00:00")},
        {"3", status(Stage::Interesado, "Oferta", "2026-11-22T10:00:00")},
        {"4", status(Stage::Cliente, "Oferta", "2026-11-15T00:00:00")},  // the window's first day counts
        {"5", status(Stage::NoContactar, "Primer Contacto", "2026-12-01T10:00:00")},
        {"6", status(Stage::NoInteresado, "", "2026-12-02T10:00:00")},
        {"7", status(Stage::Cliente, "Oferta", "2026-11-14T23:59:59")},  // before the window
        {"8", status(Stage::Interesado, "", "")},                        // never contacted by a chat
    };
    const FunnelFigures f = funnel_since(statuses, "2026-11-15");
    EXPECT_EQ(f.contactados, 6);
    EXPECT_EQ(f.respondieron, 5);
    EXPECT_EQ(f.interesados, 2);
    EXPECT_EQ(f.clientes, 1);
    ASSERT_EQ(f.por_plantilla.size(), 3U);
    EXPECT_EQ(f.por_plantilla[0].plantilla, "Primer Contacto");
    EXPECT_EQ(f.por_plantilla[0].contactados, 3);
    EXPECT_EQ(f.por_plantilla[0].respondieron, 2);
    EXPECT_EQ(f.por_plantilla[1].plantilla, "Oferta");
    EXPECT_EQ(f.por_plantilla[1].respondieron, 2);
    EXPECT_EQ(f.por_plantilla[2].plantilla, "(sin plantilla)");
}

TEST(LeadFollowUp, IsMeasuredAgainstTheDay) {
    const struct {
        const char* seguimiento;
        FollowUp expected;
    } cases[] = {{"", FollowUp::None},
                 {"2026-12-14", FollowUp::Today},
                 {"2026-12-13", FollowUp::Overdue},
                 {"2025-12-31", FollowUp::Overdue},
                 {"2026-12-15", FollowUp::Later}};
    for (const auto& c : cases) {
        LeadStatus s;
        s.seguimiento = c.seguimiento;
        EXPECT_EQ(follow_up_of(s, "2026-12-14"), c.expected) << c.seguimiento;
    }
}
