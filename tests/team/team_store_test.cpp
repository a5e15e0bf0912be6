// Team mode against a real PostgreSQL server started for the test: claims, two desktops
// batching over the same leads at once, the server going away in the middle of a batch, and
// the lead table the desktops share.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "outreach/outreach.h"
#include "records/kpi_log.h"
#include "records/lead_store.h"
#include "records/team_lead_store.h"
#include "search/search_run.h"
#include "support/fake_desktop.h"
#include "support/fake_places.h"
#include "support/freezable_relay.h"
#include "support/pg_server.h"
#include "support/sqlite_locker.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

class RecordingUi : public OutreachUi {
public:
    void status(const std::string& text) override { statuses.push_back(text); }
    void progress(double) override {}
    void refresh_list() override {}
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        questions.push_back(title + ": " + text);
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    void info(const std::string&, const std::string&) override {}
    void warning(const std::string& title, const std::string& text) override { shown.push_back(title + ": " + text); }
    void error(const std::string& title, const std::string& text) override { shown.push_back(title + ": " + text); }

    std::vector<std::string> statuses;
    std::vector<std::string> questions;
    std::vector<std::string> shown;
    std::deque<bool> answers;
};

std::vector<Contact> leads(int n, int first = 0) {
    std::vector<Contact> out;
    for (int i = first; i < first + n; ++i) {
        const std::string digits = std::to_string(1000 + i);
        out.push_back(Contact{"Negocio " + digits, "+54934155" + digits.substr(0, 2) + "0" + digits, "", "", "", ""});
    }
    return out;
}

// One desktop of the team: its own folder, files, store and connection.
struct Desktop {
    explicit Desktop(const std::string& url) : store(open_lead_store(dir.path(), url, id)) {
        contacts.attach_store(store.get());
        city.set("Rosario");
    }
    // One that gives the server `answer_wait` to answer.
    Desktop(const std::string& url, std::chrono::milliseconds answer_wait)
        : store(std::make_unique<TeamLeadStore>(std::make_unique<SqliteLeadStore>(dir / LEAD_DB_FILE), url, id,
                                                answer_wait)) {
        contacts.attach_store(store.get());
        city.set("Rosario");
    }
    // This desktop started again on the same folder, with the same name in the team.
    std::unique_ptr<LeadStore> reopened(const std::string& url) const { return open_lead_store(dir.path(), url, id); }

    OutreachContext context() {
        OutreachContext ctx{contacts, suppress, city,          attachment, dir / KPI_FILE, browser,
                            clipboard, keyboard, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
        ctx.store = store.get();
        return ctx;
    }

    // The chats this desktop opened, by phone.
    std::vector<std::string> opened() const {
        std::vector<std::string> phones;
        for (const std::string& entry : journal.entries()) {
            if (entry.rfind("open ", 0) != 0) continue;
            const auto query = entry.find('?');
            const auto slash = entry.rfind('/', query);
            phones.push_back("+" + entry.substr(slash + 1, query - slash - 1));
        }
        return phones;
    }

    std::string batch(const std::vector<Contact>& candidates, RecordingUi& ui) {
        BatchSnapshot snapshot;
        snapshot.message = "Hola {nombre}";
        snapshot.delay_s = 0;
        snapshot.a_procesar = candidates;
        OutreachContext ctx = context();
        return run_batch(ctx, ui, snapshot, *stop);
    }

    TempDir dir;
    std::string id = new_desktop_id();
    std::unique_ptr<LeadStore> store;
    ContactTable contacts;
    SuppressionSet suppress{dir / SUPPRESS_FILE};
    Guarded<std::string> city;
    Guarded<std::string> attachment;
    Journal journal;
    FakeBrowser browser{journal};
    FakeClipboard clipboard{journal};
    FakeKeyboard keyboard{journal};
    std::atomic<bool> suppress_reported{false};
    std::atomic<bool> log_reported{false};
    std::unique_ptr<StopToken> stop = std::make_unique<StopToken>();
};

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class TeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.error().empty()) FAIL() << server.error();
    }
    int count(const std::string& where) { return std::stoi(server.query("SELECT count(*) FROM " + where)); }

    PgServer server;
};

TEST_F(TeamTest, AClaimHasOneWinnerAndIsFreedWhenTheChatDoesNotOpen) {
    Desktop a(server.url());
    Desktop b(server.url());
    const Contact lead = leads(1).front();
    EXPECT_EQ(a.store->claim(lead), ClaimResult::Won);
    EXPECT_EQ(b.store->claim(lead), ClaimResult::TakenByTeam);
    // Its own claim again (a send the user confirmed) is this desktop's, and an earlier one.
    EXPECT_EQ(a.store->claim(lead), ClaimResult::Renewed);
    b.store->release_claim(lead.telefono);  // not b's to release
    EXPECT_EQ(b.store->claim(lead), ClaimResult::TakenByTeam);
    a.store->release_claim(lead.telefono);
    EXPECT_EQ(b.store->claim(lead), ClaimResult::Won);
    // The program made the schema and wrote its version.
    EXPECT_EQ(server.query("SELECT version FROM korvante_schema"), std::to_string(TEAM_SCHEMA_VERSION));
}

TEST_F(TeamTest, TwoDesktopsBatchingTheSameLeadsContactEachBusinessOnce) {
    const std::vector<Contact> all = leads(200);
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(all);
    b.contacts.merge(all);
    RecordingUi ui_a;
    RecordingUi ui_b;
    std::string summary_a;
    std::string summary_b;
    std::thread ta([&] { summary_a = a.batch(all, ui_a); });
    std::thread tb([&] { summary_b = b.batch(all, ui_b); });
    ta.join();
    tb.join();

    std::map<std::string, int> times;
    for (const Desktop* d : {&a, &b}) {
        for (const std::string& phone : d->opened()) ++times[phone];
    }
    std::cout << "two desktops: " << a.opened().size() << " and " << b.opened().size() << " chats\n";
    ASSERT_EQ(times.size(), all.size());
    for (const auto& [phone, n] : times) {
        EXPECT_EQ(n, 1) << phone;
    }

    // Each claim on the server is one chat, with one activity row of the team, and each
    // desktop's own files hold what it did.
    a.store->sync();
    b.store->sync();
    EXPECT_EQ(count("korvante_claims"), 200);
    EXPECT_EQ(count("korvante_activity WHERE accion = 'lote_open'"), 200);
    EXPECT_EQ(server.query("SELECT count(DISTINCT telefono) FROM korvante_activity WHERE accion = 'lote_open'"), "200");
    EXPECT_EQ(server.query("SELECT count(*) FROM korvante_claims c JOIN korvante_activity t ON "
                           "t.telefono = c.telefono AND t.desktop = c.desktop AND t.accion = 'lote_open'"),
              "200");
    for (Desktop* d : {&a, &b}) {
        const std::size_t mine = d->opened().size();
        EXPECT_EQ(d->suppress.size(), mine);
        EXPECT_EQ(count_of(read_file(d->dir / KPI_FILE), ",lote_open,"), mine);
    }
    // What one desktop left out, the summary says the team had done.
    for (const auto& [d, summary] : {std::pair{&a, &summary_a}, std::pair{&b, &summary_b}}) {
        const bool left_some_out = d->opened().size() < all.size();
        EXPECT_EQ(summary->find("Omitidos (ya contactados por el equipo):") != std::string::npos, left_some_out);
    }
}

TEST_F(TeamTest, AServerGoneMidBatchStopsItAndTheNextBatchGoesOnWhereItStopped) {
    const std::vector<Contact> all = leads(30);
    // The password is the URI's own; it never shows.
    Desktop a(server.url("s3cr3t-clave"));
    a.contacts.merge(all);
    a.browser.on_open = [&](const std::string&) {
        if (a.journal.entries().size() == 10) {
            ASSERT_TRUE(server.stop());
        }
    };
    RecordingUi ui;
    const std::string summary = a.batch(all, ui);

    // The chat open when the server went is recorded; none opened after it.
    EXPECT_EQ(a.opened().size(), 10u);
    const std::string server_name = "postgres@127.0.0.1:" + std::to_string(server.port()) + "/korvante";
    ASSERT_FALSE(ui.statuses.empty());
    const std::string& last = ui.statuses.back();
    EXPECT_EQ(last.rfind("⛔ Lote detenido: Sin conexión con el servidor del equipo " + server_name, 0), 0u) << last;
    EXPECT_EQ(summary.rfind("Sin conexión con el servidor del equipo " + server_name, 0), 0u) << summary;
    for (const std::string& text : {last, summary}) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    }
    EXPECT_EQ(a.suppress.size(), 10u);
    EXPECT_EQ(count_of(read_file(a.dir / KPI_FILE), ",lote_open,"), 10u);

    // Back again: the connection comes back by itself, the rows kept meanwhile reach the
    // server, and the next batch takes the leads not contacted yet.
    ASSERT_TRUE(server.start());
    a.browser.on_open = nullptr;
    RecordingUi again;
    const std::vector<Contact> rest = batch_candidates(a.contacts.snapshot(), a.suppress, 50);
    EXPECT_EQ(rest.size(), 20u);
    EXPECT_EQ(a.batch(rest, again), "");
    std::map<std::string, int> times;
    for (const std::string& phone : a.opened()) ++times[phone];
    EXPECT_EQ(times.size(), 30u);
    EXPECT_EQ(a.opened().size(), 30u);
    EXPECT_EQ(count("korvante_claims"), 30);
    EXPECT_EQ(count("korvante_activity WHERE accion = 'lote_open'"), 30);
}

TEST_F(TeamTest, ASingleSendAsksAboutABusinessTheTeamContactedAndRefusesWithoutTheServer) {
    const std::vector<Contact> two = leads(2);
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(two);
    ASSERT_EQ(b.store->claim(two[0]), ClaimResult::Won);
    RecordingUi ui;
    ui.answers = {false};
    OutreachContext ctx = a.context();
    send_single(ctx, ui, two[0].telefono, "Hola", false, *a.stop);
    EXPECT_EQ(ui.questions, std::vector<std::string>{"Ya contactado: " + two[0].telefono +
                                                     " ya fue contactado por otro escritorio del equipo. ¿Reenviar "
                                                     "de todos modos?"});
    EXPECT_TRUE(a.opened().empty());

    ASSERT_TRUE(server.stop());
    send_single(ctx, ui, two[1].telefono, "Hola", false, *a.stop);
    EXPECT_TRUE(a.opened().empty());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].rfind("Sin conexión: Sin conexión con el servidor del equipo postgres@127.0.0.1:", 0), 0u)
        << ui.shown[0];
    EXPECT_FALSE(a.suppress.contains(two[1].telefono));
}

TEST_F(TeamTest, AClaimIsGivenBackOnlyByTheSendThatMadeItWhenItsChatDidNotOpen) {
    const std::vector<Contact> three = leads(3);
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(three);
    RecordingUi ui;
    // A contacts X in a batch, then answers "Sí" to send again and the browser fails, or
    // the launch is cut short by "⏹ Detener": X stays A's, and B's batch leaves it alone.
    ASSERT_EQ(a.batch({three[0]}, ui), "");
    a.browser.fallback = false;
    ui.answers = {true};
    OutreachContext ctx = a.context();
    send_single(ctx, ui, three[0].telefono, "Hola", false, *a.stop);
    ui.answers = {true};
    StopToken detener;
    a.browser.on_open = [&](const std::string&) { detener.request_stop(); };
    EXPECT_THROW(send_single(ctx, ui, three[0].telefono, "Hola", false, detener), StopRequested);

    // A chat that opened but whose keys were held back keeps its claim too.
    a.browser.on_open = nullptr;
    a.browser.fallback = true;
    a.keyboard.focus_fallback = {true, false, "Terminal"};
    BatchSnapshot withheld;
    withheld.message = "Hola";
    withheld.delay_s = 0;
    withheld.auto_send = true;
    withheld.a_procesar = {three[1]};
    EXPECT_NE(run_batch(ctx, ui, withheld, *a.stop), "");
    // A chat that never opened is free again.
    a.browser.fallback = false;
    ASSERT_NE(a.batch({three[2]}, ui), "");

    ASSERT_EQ(b.batch(three, ui), "Omitidos (ya contactados por el equipo):\n\n- " + three[0].nombre + "\n- " +
                                      three[1].nombre);
    EXPECT_EQ(b.opened(), std::vector<std::string>{three[2].telefono});
}

TEST_F(TeamTest, NoTextEverShowsThePasswordHoweverItIsWritten) {
    const std::string port = server.url().substr(server.url().rfind(':') + 1);
    const std::string rest = "@127.0.0.1:" + port;
    for (const std::string password : {"Pa/ss9Secret", "Pa%ss9Secret", "Pa@ss9Secret", "Pa?ss9Secret", "Pa ss9Secret",
                                       "Pa/ss9Secret@x", ""}) {
        SCOPED_TRACE(password);
        // A role that does not exist: every connection is refused after the address was read.
        Desktop d("postgresql://nadie" + (password.empty() ? "" : ":" + password) + rest);
        std::string problem;
        d.store->pull_team_leads(&problem);
        std::vector<std::string> texts{d.store->start_note(), d.store->server_name(), problem};
        try {
            d.store->claim(leads(1).front());
            ADD_FAILURE() << "the claim was won";
        } catch (const std::exception& e) {
            texts.emplace_back(e.what());
        }
        RecordingUi ui;
        d.contacts.merge(leads(1));
        OutreachContext ctx = d.context();
        send_single(ctx, ui, leads(1).front().telefono, "Hola", false, *d.stop);
        texts.insert(texts.end(), ui.shown.begin(), ui.shown.end());
        texts.insert(texts.end(), ui.statuses.begin(), ui.statuses.end());
        ASSERT_GE(texts.size(), 3u);
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find("ss9Secret"), std::string::npos) << text;
            EXPECT_EQ(text.find("Pa/"), std::string::npos) << text;
        }
        EXPECT_TRUE(d.opened().empty());
    }
}

TEST_F(TeamTest, ASingleSendSaysWhatTheServerRefusedAndOpensNoChat) {
    const std::vector<Contact> three = leads(3);
    {
        Desktop owner(server.url());  // makes the schema
        ASSERT_EQ(owner.store->claim(three[2]), ClaimResult::Won);
    }
    // A team member's role with only the rights it needs on a current schema (PostgreSQL 15
    // gives no CREATE on public to a role that does not own it): team mode works.
    ASSERT_EQ(server.query("CREATE ROLE miembro LOGIN"), "ok");
    ASSERT_EQ(server.query("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO miembro"), "ok");
    ASSERT_EQ(server.query("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO miembro"), "ok");
    std::string member_url = server.url();
    member_url.replace(member_url.find("postgres@"), 9, "miembro@");
    Desktop member(member_url);
    EXPECT_EQ(member.store->claim(three[0]), ClaimResult::Won);

    const auto single_send = [&](Desktop& d, const Contact& lead) {
        RecordingUi ui;
        d.contacts.merge({lead});
        OutreachContext ctx = d.context();
        send_single(ctx, ui, lead.telefono, "Hola", false, *d.stop);
        EXPECT_TRUE(d.opened().empty());
        return ui.shown.empty() ? std::string() : ui.shown.front();
    };
    // No rights on the claims.
    ASSERT_EQ(server.query("REVOKE INSERT, UPDATE ON korvante_claims FROM miembro"), "ok");
    EXPECT_NE(single_send(member, three[1]).find("no tiene permiso"), std::string::npos);

    // Another session keeps the claims locked: the wait ends in seconds, and says so.
    std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdb(("host=127.0.0.1 port=" +
                                                                     std::to_string(server.port()) +
                                                                     " user=postgres dbname=korvante")
                                                                        .c_str()),
                                                        &PQfinish);
    PQclear(PQexec(locker.get(), "BEGIN; LOCK TABLE korvante_claims IN ACCESS EXCLUSIVE MODE"));
    Desktop waiting(server.url());
    EXPECT_NE(single_send(waiting, three[1]).find("no respondió a tiempo"), std::string::npos);
    PQclear(PQexec(locker.get(), "ROLLBACK"));

    // A schema newer than the program.
    ASSERT_EQ(server.query("UPDATE korvante_schema SET version = 99"), "ok");
    Desktop old(server.url());
    EXPECT_NE(single_send(old, three[1]).find("versión más nueva de KORVANTE"), std::string::npos);
}

TEST_F(TeamTest, BusinessesContactedBeforeTheTeamAreTheTeamsToSkip) {
    const std::vector<Contact> three = leads(3);
    Desktop a(server.url());
    Desktop b(server.url());
    // A's suppression file from before team mode; a line not a number is left out.
    a.store->note_earlier_contacts({three[0].telefono, "no es un número", three[1].telefono});
    // Handed over with A's first claim (or sync).
    EXPECT_EQ(a.store->claim(three[1]), ClaimResult::Renewed);
    RecordingUi ui;
    EXPECT_NE(b.batch(three, ui), "");
    EXPECT_EQ(b.opened(), std::vector<std::string>{three[2].telefono});
}

// A server that takes the connection and never answers: the start reads the local list
// without going near it.
TEST(TeamStart, TheLocalListIsReadWithoutAskingTheServer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    const std::string url = "postgresql://korvante@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/korvante";
    TempDir dir;
    {
        auto local = open_lead_store(dir.path(), "");
        local->add_leads(leads(2));
    }
    auto store = open_lead_store(dir.path(), url);
    EXPECT_EQ(store->load_leads().size(), 2u);
    // Nobody knocked: a connection attempt would be waiting to be accepted.
    pollfd knock{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&knock, 1, 0), 0);
    ::close(fd);
}

TEST_F(TeamTest, TheTeamSharesItsLeadsAndADesktopThatClearsItsListDoesNotPullThemAgain) {
    {
        Desktop a(server.url());
        a.contacts.merge(leads(3));
        a.store->sync();
    }
    EXPECT_EQ(count("korvante_leads"), 3);
    Desktop b(server.url());
    // The start reads only the local list; the team's finds come with the pull after it.
    EXPECT_TRUE(b.contacts.snapshot().empty());
    b.contacts.add_kept(b.store->pull_team_leads());
    std::vector<std::string> names;
    for (const Contact& c : b.contacts.snapshot()) names.push_back(c.nombre);
    EXPECT_EQ(names, (std::vector<std::string>{"Negocio 1000", "Negocio 1001", "Negocio 1002"}));
    // Kept locally: a restart has them without the server.
    EXPECT_EQ(b.reopened(server.url())->load_leads().size(), 3u);

    EXPECT_EQ(b.contacts.clear(), "");
    EXPECT_EQ(count("korvante_leads"), 3);
    auto reopened = b.reopened(server.url());
    EXPECT_TRUE(reopened->load_leads().empty());
    EXPECT_TRUE(reopened->pull_team_leads().empty());
}

TEST_F(TeamTest, ClaimsCoverTheLeadsPhoneAndTheWhatsAppItsChatGoesTo) {
    std::vector<Contact> three = leads(3);
    for (std::size_t i = 0; i < three.size(); ++i) three[i].whatsapp = "+54934166600" + std::to_string(10 + i);
    const auto number = [](const std::string& phone) { return Contact{"Otro", phone, "", "", "", ""}; };
    Desktop a(server.url());
    Desktop b(server.url());
    Desktop c(server.url());
    a.contacts.merge(three);
    RecordingUi ui;

    // B chatted another lead on the WhatsApp of the first: A's batch leaves it, and gives
    // back the claim on its phone that it made meanwhile.
    ASSERT_EQ(b.store->claim(number(three[0].whatsapp)), ClaimResult::Won);
    EXPECT_EQ(a.batch({three[0]}, ui), "Omitidos (ya contactados por el equipo):\n\n- " + three[0].nombre);
    EXPECT_TRUE(a.opened().empty());
    EXPECT_EQ(c.store->claim(number(three[0].telefono)), ClaimResult::Won);

    // A chat that does not open gives both numbers back.
    a.browser.fallback = false;
    OutreachContext ctx = a.context();
    send_single(ctx, ui, three[1].telefono, "Hola", false, *a.stop);
    EXPECT_EQ(c.store->claim(number(three[1].telefono)), ClaimResult::Won);
    EXPECT_EQ(c.store->claim(number(three[1].whatsapp)), ClaimResult::Won);

    // One that opens, on the site's number, holds both.
    a.browser.fallback = true;
    send_single(ctx, ui, three[2].telefono, "Hola", false, *a.stop);
    EXPECT_EQ(a.opened(), (std::vector<std::string>{three[1].whatsapp, three[2].whatsapp}));
    EXPECT_EQ(c.store->claim(number(three[2].telefono)), ClaimResult::TakenByTeam);
    EXPECT_EQ(c.store->claim(number(three[2].whatsapp)), ClaimResult::TakenByTeam);

    // A single send given up at the team's question gives back the claim it made on the phone.
    Contact shared = leads(1, 20).front();
    shared.whatsapp = "+5493416660020";
    a.contacts.merge({shared});
    ASSERT_EQ(b.store->claim(number(shared.whatsapp)), ClaimResult::Won);
    ui.answers = {false};
    send_single(ctx, ui, shared.telefono, "Hola", false, *a.stop);
    EXPECT_EQ(ui.questions.back(), "Ya contactado: " + shared.telefono +
                                       " ya fue contactado por otro escritorio del equipo. ¿Reenviar de todos modos?");
    EXPECT_EQ(a.opened().size(), 2u);
    EXPECT_EQ(c.store->claim(number(shared.telefono)), ClaimResult::Won);
}

TEST_F(TeamTest, TheTeamsLeadsCarryTheSitesWhatsAppAndOneFoundLaterReachesTheOtherDesktops) {
    std::vector<Contact> two = leads(2);
    two[1].whatsapp = "+5493416660011";
    Desktop a(server.url());
    a.contacts.merge(two);
    a.store->sync();
    Desktop b(server.url());
    b.contacts.add_kept(b.store->pull_team_leads());
    EXPECT_EQ(b.contacts.snapshot(), two);

    // A search of A meets the first lead again, now with the WhatsApp of its site.
    Contact again = two[0];
    again.nombre = "Otro nombre";
    again.whatsapp = "+5493416660010";
    EXPECT_EQ(a.contacts.merge({again}).filled.size(), 1u);
    a.store->sync();
    b.contacts.add_kept(b.store->pull_team_leads());
    two[0].whatsapp = again.whatsapp;
    EXPECT_EQ(b.contacts.snapshot(), two);
    EXPECT_EQ(open_lead_store(b.dir.path(), server.url())->load_leads(), two);
    EXPECT_EQ(server.query("SELECT string_agg(nombre || ' ' || whatsapp, ', ' ORDER BY telefono) FROM korvante_leads"),
              two[0].nombre + " " + two[0].whatsapp + ", " + two[1].nombre + " " + two[1].whatsapp);
}

TEST_F(TeamTest, LeadsFoundWhileTheServerIsAwayReachItThroughAClearAndARestart) {
    Desktop a(server.url());
    ASSERT_TRUE(a.store->pull_team_leads().empty());
    ASSERT_TRUE(server.stop());
    a.contacts.merge(leads(3));
    a.store->sync();
    EXPECT_EQ(a.contacts.clear(), "");
    a.store.reset();
    ASSERT_TRUE(server.start());
    auto again = a.reopened(server.url());
    EXPECT_TRUE(again->load_leads().empty());
    // Handed over now, and not pulled back into the cleared list.
    EXPECT_TRUE(again->pull_team_leads().empty());
    EXPECT_EQ(count("korvante_leads"), 3);
    EXPECT_TRUE(again->load_leads().empty());
}

TEST_F(TeamTest, AfterAClearTheLaterFindsOfTheOthersStillArrive) {
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(leads(2));
    a.store->sync();
    b.contacts.add_kept(b.store->pull_team_leads());
    ASSERT_EQ(b.contacts.size(), 2u);
    EXPECT_EQ(b.contacts.clear(), "");
    // A finds more after B's clear; B's next pull brings those, not the cleared ones.
    a.contacts.merge(leads(2, 10));
    a.store->sync();
    std::vector<std::string> pulled;
    for (const Contact& c : b.store->pull_team_leads()) pulled.push_back(c.nombre);
    EXPECT_EQ(pulled, (std::vector<std::string>{"Negocio 1010", "Negocio 1011"}));
}

TEST_F(TeamTest, DeshacerAfterAClearPullsTheTeamsEarlierFindsAgain) {
    Desktop a(server.url());
    Desktop b(server.url());
    // B's own find, and A's that B has not pulled yet when it clears its list.
    b.contacts.merge(leads(1, 50));
    a.contacts.merge(leads(2));
    a.store->sync();
    const std::vector<Contact> cleared = b.contacts.snapshot();
    ASSERT_EQ(b.contacts.clear(), "");
    ASSERT_TRUE(b.contacts.undo_clear_later(cleared).store_error.empty());
    ASSERT_EQ(b.contacts.write_pending().error, "");

    std::vector<std::string> pulled;
    for (const Contact& c : b.store->pull_team_leads()) pulled.push_back(c.nombre);
    EXPECT_EQ(pulled, (std::vector<std::string>{"Negocio 1000", "Negocio 1001"}));
    EXPECT_EQ(b.reopened(server.url())->load_leads().size(), 3u);
}

TEST_F(TeamTest, ABatchLimitCountsTheChatsItOpensPastTheLeadsTheTeamContacted) {
    const std::vector<Contact> ten = leads(10);
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(ten);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(b.store->claim(ten[i]), ClaimResult::Won);

    BatchSnapshot snapshot;
    snapshot.message = "Hola";
    snapshot.delay_s = 0;
    snapshot.a_procesar = batch_candidates(a.contacts.snapshot(), a.suppress, std::numeric_limits<int>::max());
    snapshot.limit = 5;
    RecordingUi ui;
    OutreachContext ctx = a.context();
    const std::string summary = run_batch(ctx, ui, snapshot, *a.stop);

    std::vector<std::string> expected;
    for (int i = 5; i < 10; ++i) expected.push_back(ten[i].telefono);
    EXPECT_EQ(a.opened(), expected);
    EXPECT_EQ(ui.statuses.back(), "✅ Lote finalizado: 5 enviados.");
    EXPECT_EQ(count_of(summary, "\n- "), 5u) << summary;
    // The last chat is the fifth: the sixth and later leads are the next batch's.
    EXPECT_NE(std::find(ui.statuses.begin(), ui.statuses.end(), "Enviando... (5/5) a " + ten[9].nombre),
              ui.statuses.end());
}

TEST_F(TeamTest, ABatchSkipsALeadThisDesktopClaimedInAnEarlierRunThatItsFileForgot) {
    const std::vector<Contact> three = leads(3);
    Desktop a(server.url());
    a.contacts.merge(three);
    // An earlier run of A chatted the second, and its suppression file lost the number.
    ASSERT_EQ(a.store->claim(three[1]), ClaimResult::Won);
    ASSERT_FALSE(a.suppress.contains(three[1].telefono));
    RecordingUi ui;
    const std::string summary = a.batch(three, ui);
    EXPECT_EQ(a.opened(), (std::vector<std::string>{three[0].telefono, three[2].telefono}));
    EXPECT_EQ(summary, "Omitidos (ya contactados desde este escritorio):\n\n- " + three[1].nombre);
    // Sent again on purpose, it goes: a single send the user confirms.
    ui.answers = {true};
    OutreachContext ctx = a.context();
    a.suppress.add_and_save(three[1].telefono);
    send_single(ctx, ui, three[1].telefono, "Hola", false, *a.stop);
    EXPECT_EQ(a.opened().back(), three[1].telefono);
}

// A chat that opened but whose automatic send failed keeps this desktop's claim: the summary
// says to finish it by hand, as the next batch leaves it alone rather than promise a retry.
TEST_F(TeamTest, APendingChatOfABatchIsLeftToTheUserNotPromisedToTheNextBatch) {
    const std::vector<Contact> one = leads(1);
    Desktop a(server.url());
    a.contacts.merge(one);
    a.keyboard.fail_enter = 1;
    RecordingUi ui;
    BatchSnapshot snapshot;
    snapshot.message = "Hola {nombre}";
    snapshot.delay_s = 0;
    snapshot.auto_send = true;
    snapshot.a_procesar = one;
    OutreachContext ctx = a.context();
    const std::string summary = run_batch(ctx, ui, snapshot, *a.stop);
    EXPECT_NE(summary.find("completalo a mano en WhatsApp"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("el próximo lote los vuelve a intentar"), std::string::npos) << summary;
    EXPECT_EQ(a.batch(one, ui), "Omitidos (ya contactados desde este escritorio):\n\n- " + one[0].nombre);
    EXPECT_EQ(a.opened(), std::vector<std::string>{one[0].telefono});
}

// Another session keeps the claims locked. A batch told to stop while its claim waits ends
// at once, and opens no chat, whether the lock outlasts the stop or goes just after it.
TEST_F(TeamTest, ABatchWaitingForALockedClaimStopsAtOnceAndOpensNoChatAfterTheStop) {
    const std::vector<Contact> three = leads(3);
    Desktop a(server.url());
    a.contacts.merge(three);
    ASSERT_EQ(a.store->claim(three[2]), ClaimResult::Won);  // the schema is there
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " user=postgres dbname=korvante";
    for (const bool release_after_stop : {false, true}) {
        SCOPED_TRACE(release_after_stop ? "lock released just after the stop" : "lock held throughout");
        std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdb(conninfo.c_str()), &PQfinish);
        PQclear(PQexec(locker.get(), "BEGIN; LOCK TABLE korvante_claims IN ACCESS EXCLUSIVE MODE"));
        a.stop = std::make_unique<StopToken>();
        RecordingUi ui;
        std::atomic<bool> done{false};
        std::thread batch([&] {
            try {
                a.batch({three[0]}, ui);
            } catch (const StopRequested&) {
            }
            done = true;
        });
        // Until the claim waits for the lock.
        for (int i = 0; i < 200 && server.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                                "'korvante' AND wait_event_type = 'Lock'") != "1";
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a.stop->request_stop();
        if (release_after_stop) PQclear(PQexec(locker.get(), "ROLLBACK"));
        // Well before the server's own lock_timeout (4 s) would have ended the wait.
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(done);
        batch.join();
        locker.reset();
        EXPECT_TRUE(a.opened().empty());
        EXPECT_EQ(count("korvante_claims WHERE telefono = '" + three[0].telefono + "'"), 0);
    }
}

}  // namespace

TEST_F(TeamTest, ANoContactarFromOneDesktopHoldsForAnotherBeforeItsNextPull) {
    const std::vector<Contact> all = leads(3);
    Desktop a(server.url());
    Desktop b(server.url());
    a.contacts.merge(all);
    b.contacts.merge(all);
    a.store->set_stage(all[1].telefono, Stage::NoContactar, "2026-12-14T10:00:00");
    a.store->sync();

    RecordingUi ui;
    const std::string summary = b.batch(all, ui);
    EXPECT_EQ(b.opened(), (std::vector<std::string>{all[0].telefono, all[2].telefono}));
    EXPECT_NE(summary.find("Omitidos (pidieron no ser contactados):\n\n- " + all[1].nombre), std::string::npos)
        << summary;

    // The chats made their leads "Contactado" on b, and a's pull brings that, by b.
    const auto* team = dynamic_cast<TeamLeadStore*>(b.store.get());
    ASSERT_NE(team, nullptr);
    const StatusMap pulled = a.store->pull_team_statuses();
    ASSERT_EQ(pulled.count(all[0].telefono), 1U);
    EXPECT_EQ(pulled.at(all[0].telefono).stage, Stage::Contactado);
    EXPECT_EQ(pulled.at(all[0].telefono).changed_by, team->desktop_id());
    EXPECT_TRUE(a.store->do_not_contact(all[1].telefono));
    EXPECT_TRUE(b.store->do_not_contact(all[1].telefono));
}

namespace {

using Phones = std::set<std::string>;

Phones phones_of(const std::vector<Contact>& list) {
    Phones out;
    for (const Contact& c : list) out.insert(c.telefono);
    return out;
}

Phones phones_of(const StatusMap& statuses) {
    Phones out;
    for (const auto& [phone, status] : statuses) out.insert(phone);
    return out;
}

}  // namespace

// Another desktop's push of thousands of rows takes a minute; a short push begun after it
// commits first. A third desktop pulling in between, and after both, ends with every row, and
// a restart brings none twice nor misses any.
TEST_F(TeamTest, APullMissesNothingOfALongPushThatCommitsAfterAShortOne) {
    struct Case {
        const char* what;
        // A statement of the long push, for the lead `c`, in its open transaction.
        std::function<std::string(const Contact& c)> long_push;
        std::function<void(Desktop& b, const std::vector<Contact>& list)> short_push;
        // What a pull brought, and what the desktop keeps.
        std::function<Phones(LeadStore& store)> pull;
        std::function<Phones(LeadStore& store)> kept;
    };
    const Case cases[] = {
        {"leads",
         [](const Contact& c) {
             return "INSERT INTO korvante_leads (telefono, nombre, found_by) VALUES ('" + c.telefono + "', '" +
                    c.nombre + "', 'escritorio-lento')";
         },
         [](Desktop& b, const std::vector<Contact>& list) {
             b.contacts.merge(list);
             b.store->sync();
         },
         [](LeadStore& store) { return phones_of(store.pull_team_leads()); },
         [](LeadStore& store) { return phones_of(store.load_leads()); }},
        {"stages",
         [](const Contact& c) {
             return "INSERT INTO korvante_status (telefono, etapa, etapa_at, changed_by) VALUES ('" + c.telefono +
                    "', 2, '2026-12-14T10:00:00', 'escritorio-lento')";
         },
         [](Desktop& b, const std::vector<Contact>& list) {
             for (const Contact& c : list) b.store->set_stage(c.telefono, Stage::Interesado, kpi_timestamp_now());
             b.store->sync();
         },
         [](LeadStore& store) { return phones_of(store.pull_team_statuses()); },
         [](LeadStore& store) { return phones_of(store.load_statuses()); }},
    };
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " user=postgres dbname=korvante";
    int first = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<Contact> slow = leads(10, first);
        const std::vector<Contact> quick = leads(10, first + 10);
        first += 20;
        Desktop b(server.url());
        Desktop c(server.url());
        Phones pulled = t.pull(*c.store);
        ASSERT_TRUE(pulled.empty());

        std::unique_ptr<PGconn, decltype(&PQfinish)> long_push(PQconnectdb(conninfo.c_str()), &PQfinish);
        PQclear(PQexec(long_push.get(), "BEGIN"));
        for (const Contact& lead : slow) {
            std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(long_push.get(), t.long_push(lead).c_str()),
                                                            &PQclear);
            ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQerrorMessage(long_push.get());
        }
        t.short_push(b, quick);
        for (const std::string& phone : t.pull(*c.store)) pulled.insert(phone);
        PQclear(PQexec(long_push.get(), "COMMIT"));
        for (const std::string& phone : t.pull(*c.store)) pulled.insert(phone);

        Phones all = phones_of(slow);
        for (const std::string& phone : phones_of(quick)) all.insert(phone);
        EXPECT_EQ(pulled, all);
        c.store.reset();
        auto restarted = c.reopened(server.url());
        EXPECT_TRUE(t.pull(*restarted).empty());
        EXPECT_EQ(t.kept(*restarted), all);
    }
}

namespace {

// Local time as the program writes it (YYYY-MM-DDTHH:MM:SS), `seconds_ago` before now.
std::string local_time_text(int seconds_ago) {
    const std::time_t at = std::time(nullptr) - seconds_ago;
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

// The other desktop of the test below, run as a process of its own so that its clock or zone
// can be another: changes a lead's stage and notes on its folder, `KORVANTE_TEST_AGE` seconds
// ago by its own clock, and pushes them.
TEST(TeamOtherDesktop, DISABLED_ChangesAStageAndANoteAndPushesThem) {
    const std::string folder = env("KORVANTE_TEST_FOLDER");
    const std::string url = env("KORVANTE_TEST_URL");
    const std::string phone = env("KORVANTE_TEST_PHONE");
    ASSERT_FALSE(folder.empty() || url.empty() || phone.empty());
    const std::string at = local_time_text(std::atoi(env("KORVANTE_TEST_AGE")));
    auto store = open_lead_store(folder, url);
    const auto stage = stage_from_code(std::atoi(env("KORVANTE_TEST_STAGE")));
    ASSERT_TRUE(stage);
    store->set_stage(phone, *stage, at);
    store->set_notes(phone, env("KORVANTE_TEST_NOTES"), "", at);
    store->sync();
    std::string problem;
    store->pull_team_statuses(&problem);
    EXPECT_EQ(problem, "");
}

// Two desktops change the same lead's stage and notes, one after the other, while the clock of
// one of them is off by 10 minutes, or its zone is another: the later change wins on both.
TEST_F(TeamTest, TheLaterStageAndNotesWinOnBothDesktopsWhateverTheirClocksSay) {
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    // Five hours west of this machine's zone (a POSIX zone names its offset west of UTC).
    const std::string zone_behind = "KVT" + std::to_string(5 - local.tm_gmtoff / 3600);
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Only the wall clock is off: the store's waits go by the steady one. AddressSanitizer
    // wants to come first among the preloaded libraries, which it then cannot.
    const std::string faketime = std::string("LD_PRELOAD='") + KORVANTE_FAKETIME_LIB +
                                 "' FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS='" + env("ASAN_OPTIONS") +
                                 ":verify_asan_link_order=0' ";
    struct Case {
        const char* what;
        std::string clock;  // the other desktop's clock or zone
        bool other_is_later;
    };
    const Case cases[] = {
        {"10 minutes behind, the later change", faketime + "FAKETIME=-10m", true},
        {"10 minutes ahead, the earlier change", faketime + "FAKETIME=+10m", false},
        {"a zone five hours west, the later change", "TZ=" + zone_behind, true},
    };
    int first = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const Contact lead = leads(1, first++).front();
        Desktop here(server.url());
        TempDir there;
        // The earlier of the two changes was made a few seconds before the later one.
        const int earlier_by = 5;
        const auto change_there = [&](int age) {
            const std::string command = t.clock + " KORVANTE_TEST_FOLDER='" + there.path().string() +
                                        "' KORVANTE_TEST_URL='" + server.url() + "' KORVANTE_TEST_PHONE='" +
                                        lead.telefono + "' KORVANTE_TEST_STAGE=" +
                                        std::to_string(stage_code(Stage::Interesado)) +
                                        " KORVANTE_TEST_NOTES='allá' KORVANTE_TEST_AGE=" + std::to_string(age) +
                                        " '" + self +
                                        "' --gtest_also_run_disabled_tests "
                                        "--gtest_filter=TeamOtherDesktop.DISABLED_ChangesAStageAndANoteAndPushesThem "
                                        "> '" + (there / "child.log").string() + "' 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << read_file(there / "child.log");
        };
        const auto change_here = [&](int age) {
            here.store->set_stage(lead.telefono, Stage::Cliente, local_time_text(age));
            here.store->set_notes(lead.telefono, "aquí", "", local_time_text(age));
            here.store->sync();
        };
        if (t.other_is_later) {
            change_here(earlier_by);
            change_there(0);
        } else {
            change_there(earlier_by);
            change_here(0);
        }
        const Stage stage = t.other_is_later ? Stage::Interesado : Stage::Cliente;
        const std::string notes = t.other_is_later ? "allá" : "aquí";
        here.store->pull_team_statuses();
        auto there_store = open_lead_store(there.path(), server.url());
        there_store->pull_team_statuses();
        for (LeadStore* store : {here.store.get(), there_store.get()}) {
            const StatusMap kept = store->load_statuses();
            ASSERT_EQ(kept.count(lead.telefono), 1U);
            EXPECT_EQ(kept.at(lead.telefono).stage, stage);
            EXPECT_EQ(kept.at(lead.telefono).notas, notes);
        }
    }
}

namespace {

// What a desktop does that waits for the team's server on the way.
enum class Work { Batch, SingleSend, Search };

// `work` on `d`, on a thread of its own, as the window runs it; returns at once.
std::thread start_work(Work work, Desktop& d, const std::vector<Contact>& two, RecordingUi& ui,
                       FakePlaces& places, std::atomic<bool>& done) {
    return std::thread([work, &d, two, &ui, &places, &done] {
        try {
            if (work == Work::Batch) d.batch(two, ui);
            OutreachContext ctx = d.context();
            if (work == Work::SingleSend) send_single(ctx, ui, two[0].telefono, "Hola", false, *d.stop);
            if (work == Work::Search) {
                PlacesConfig cfg = fake_places_config(places);
                cfg.api = PlacesApi::Legacy;
                PlacesSearcher searcher(cfg);
                struct : SearchSink {
                    void status(const std::string&) override {}
                    void progress(double) override {}
                    void leads_changed() override {}
                    void city_failed(const std::string&) override {}
                    void log_failed(const std::string&) override {}
                } sink;
                SearchRun run(searcher, d.contacts, d.city, d.dir / KPI_FILE, sink, 0);
                run.run_all({"Inmobiliaria", {"Rosario"}, 30}, *d.stop);
            }
        } catch (const StopRequested&) {
        }
        done = true;
    });
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0; !condition(); waited += 10) {
        if (waited >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct FrozenCase {
    const char* where;
    Work work;
    // What the desktop sends as the server stops answering.
    const char* sent;
    // The chats opened before (the wait came after the first chat).
    std::size_t chats;
};

const FrozenCase FROZEN_CASES[] = {
    {"a batch's claim", Work::Batch, "INSERT INTO korvante_claims", 0},
    {"the sync after a batch's chat", Work::Batch, "INSERT INTO korvante_activity", 1},
    {"a single send's claim", Work::SingleSend, "INSERT INTO korvante_claims", 0},
    {"the sync after a single send's chat", Work::SingleSend, "INSERT INTO korvante_activity", 1},
    {"the sync of a search's finds", Work::Search, "INSERT INTO korvante_leads", 0},
};

}  // namespace

// The server keeps the connection open but answers nothing (a relay that took the bytes and
// froze): "⏹ Detener" ends the wait at once, wherever it is, and no chat opens after it.
TEST_F(TeamTest, DetenerEndsAnyWaitForAServerThatStoppedAnsweringAndNoChatOpensAfterIt) {
    { Desktop owner(server.url()); ASSERT_EQ(owner.store->claim(leads(1, 90).front()), ClaimResult::Won); }
    int first = 0;
    for (const FrozenCase& c : FROZEN_CASES) {
        SCOPED_TRACE(c.where);
        FreezableRelay relay(server.port());
        Desktop d(relay.url_through(server.url()));
        const std::vector<Contact> two = leads(2, first += 2);
        FakePlaces places;
        places.set_businesses("Inmobiliaria en Rosario, Argentina", {numbered_business(first)});
        if (c.work != Work::Search) d.contacts.merge(two);
        d.store->sync();  // what is waiting already has reached the server
        relay.freeze_on(c.sent);
        RecordingUi ui;
        std::atomic<bool> done{false};
        std::thread work = start_work(c.work, d, two, ui, places, done);
        EXPECT_TRUE(wait_until([&] { return relay.frozen(); }, 10000));
        d.stop->request_stop();
        EXPECT_TRUE(wait_until([&] { return done.load(); }, 2000)) << "still waiting after the stop";
        d.store->shut_down();  // so that a wait the stop missed ends too
        work.join();
        EXPECT_EQ(d.opened().size(), c.chats);
    }
}

// Without a stop, the wait for a server that answers nothing ends by our own clock, and says
// why in Spanish.
TEST_F(TeamTest, AServerThatStopsAnsweringIsLeftAfterTheWaitOfOurOwnAndTheUserIsToldSo) {
    { Desktop owner(server.url()); ASSERT_EQ(owner.store->claim(leads(1, 90).front()), ClaimResult::Won); }
    const auto answer_wait = std::chrono::milliseconds(300);
    const std::string no_answer = "El servidor del equipo no responde";
    {
        SCOPED_TRACE("frozen before the connection is made");
        FreezableRelay relay(server.port());
        relay.freeze();
        Desktop d(relay.url_through(server.url()), answer_wait);
        try {
            d.store->claim(leads(1).front());
            ADD_FAILURE() << "the claim was won";
        } catch (const TeamUnavailable& e) {
            EXPECT_EQ(std::string(e.what()).rfind(no_answer, 0), 0U) << e.what();
        }
    }
    int first = 10;
    for (const FrozenCase& c : FROZEN_CASES) {
        SCOPED_TRACE(c.where);
        FreezableRelay relay(server.port());
        Desktop d(relay.url_through(server.url()), answer_wait);
        const std::vector<Contact> two = leads(2, first += 2);
        FakePlaces places;
        places.set_businesses("Inmobiliaria en Rosario, Argentina", {numbered_business(first)});
        if (c.work != Work::Search) d.contacts.merge(two);
        d.store->sync();
        relay.freeze_on(c.sent);
        RecordingUi ui;
        std::atomic<bool> done{false};
        std::thread work = start_work(c.work, d, two, ui, places, done);
        EXPECT_TRUE(wait_until([&] { return done.load(); }, 5000)) << "still waiting";
        d.store->shut_down();
        work.join();
        EXPECT_TRUE(relay.frozen());
        EXPECT_EQ(d.opened().size(), c.chats);
        // A claim that got no answer opens no chat, and the user reads why.
        if (std::string_view(c.sent) == "INSERT INTO korvante_claims") {
            EXPECT_TRUE(d.opened().empty());
            std::string told;
            for (const auto& text : ui.statuses) told += text + "\n";
            for (const auto& text : ui.shown) told += text + "\n";
            EXPECT_NE(told.find(no_answer), std::string::npos) << told;
        }
    }
}

// A sync waits for a row another session keeps locked: claims and the "No contactar" question
// of a send go on beside it, answered while the sync still waits.
TEST_F(TeamTest, AClaimIsAnsweredWhileASyncOfTheSameDesktopWaitsForTheServer) {
    const std::vector<Contact> three = leads(3);
    Desktop a(server.url());
    ASSERT_EQ(a.store->claim(three[2]), ClaimResult::Won);  // the schema, and a connection
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " user=postgres dbname=korvante";
    std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdb(conninfo.c_str()), &PQfinish);
    PQclear(PQexec(locker.get(), ("BEGIN; INSERT INTO korvante_leads (telefono, nombre, found_by) VALUES ('" +
                                  three[0].telefono + "', 'Otro', 'otro')")
                                     .c_str()));
    a.store->add_leads({three[0]});
    std::thread sync([&] { a.store->sync(); });
    const auto sync_waits = [&] {
        return server.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'korvante' AND "
                            "wait_event_type = 'Lock'") == "1";
    };
    ASSERT_TRUE(wait_until(sync_waits, 3000));
    EXPECT_FALSE(a.store->do_not_contact(three[1].telefono));
    EXPECT_EQ(a.store->claim(three[1]), ClaimResult::Won);
    EXPECT_TRUE(sync_waits());
    PQclear(PQexec(locker.get(), "ROLLBACK"));
    sync.join();
}

// What the server refuses is said in Spanish, with what to do about it; the server's own
// words come last, in parentheses.
TEST_F(TeamTest, AServersRefusalSaysWhatToDoWithTheServersOwnWordsOnlyAsDetail) {
    { Desktop owner(server.url()); ASSERT_EQ(owner.store->claim(leads(1, 90).front()), ClaimResult::Won); }
    ASSERT_EQ(server.query("CREATE DATABASE vacia", "postgres"), "ok");
    ASSERT_EQ(server.query("CREATE ROLE miembro LOGIN PASSWORD 'la-buena'"), "ok");
    ASSERT_EQ(server.query("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO miembro"), "ok");
    ASSERT_EQ(server.query("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO miembro"), "ok");
    ASSERT_EQ(server.query("REVOKE SELECT ON korvante_status FROM miembro"), "ok");
    const std::string at = "@127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        const char* what;
        std::string url;
        std::string setup;  // on the test database, before the send
        const char* title;
        const char* says;
        const char* server_words;
    } cases[] = {
        {"no CREATE right on an empty database", "postgresql://miembro" + at + "vacia", "", "Servidor del equipo",
         "Quien administra el servidor tiene que abrir KORVANTE primero", "permission denied for schema public"},
        {"no right to read the team's stages", "postgresql://miembro" + at + "korvante", "", "Servidor del equipo",
         "tiene que darle SELECT, INSERT, UPDATE y DELETE", "permission denied for table korvante_status"},
        {"a wrong password", "postgresql://miembro:la-mala" + at + "korvante", "", "Sin conexión",
         "rechazó la contraseña del rol «miembro»", "password authentication failed"},
        {"a newer schema", server.url(), "UPDATE korvante_schema SET version = 99", "Servidor del equipo",
         "actualizá KORVANTE en este escritorio", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) == "a wrong password") {
            ASSERT_TRUE(server.require_password("miembro"));
        }
        if (!c.setup.empty()) {
            ASSERT_EQ(server.query(c.setup), "ok");
        }
        Desktop d(c.url);
        RecordingUi ui;
        const Contact lead = leads(1, 50).front();
        d.contacts.merge({lead});
        OutreachContext ctx = d.context();
        send_single(ctx, ui, lead.telefono, "Hola", false, *d.stop);
        EXPECT_TRUE(d.opened().empty());
        ASSERT_EQ(ui.shown.size(), 1U);
        const std::string& shown = ui.shown.front();
        EXPECT_EQ(shown.rfind(std::string(c.title) + ": ", 0), 0U) << shown;
        const auto says = shown.find(c.says);
        EXPECT_NE(says, std::string::npos) << shown;
        EXPECT_EQ(shown.find("Se vuelve a conectar"), std::string::npos) << shown;
        if (*c.server_words != '\0') {
            // Only at the end, as detail.
            const auto words = shown.find(c.server_words);
            ASSERT_NE(words, std::string::npos) << shown;
            const auto detail = shown.rfind(" (", words);
            EXPECT_GT(detail, says) << shown;
            EXPECT_EQ(shown.find(')', words), shown.size() - 1) << shown;
        }
    }
}

// Another program keeps korvante.db locked while this desktop writes to it: a send's
// "No contactar" question waits its turn, but "⏹ Detener" ends that wait, and no chat opens.
TEST_F(TeamTest, DetenerEndsASendsWaitBehindAWriteToALockedKorvanteDb) {
    const Contact lead = leads(1).front();
    Desktop d(server.url());
    d.contacts.merge({lead});
    ASSERT_EQ(d.store->claim(leads(1, 90).front()), ClaimResult::Won);  // the schema, and a connection
    SqliteLocker locker(d.dir / LEAD_DB_FILE);
    // Waits for the file, holding the local store meanwhile.
    std::thread write([&] {
        try {
            d.store->set_stage(lead.telefono, Stage::Interesado, "2026-12-14T10:00:00");
        } catch (const StoreError&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RecordingUi ui;
    std::atomic<bool> done{false};
    std::thread send([&] {
        OutreachContext ctx = d.context();
        try {
            send_single(ctx, ui, lead.telefono, "Hola", false, *d.stop);
        } catch (const StopRequested&) {
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    d.stop->request_stop();
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 2000)) << "still waiting after the stop";
    d.store->shut_down();
    send.join();
    write.join();
    EXPECT_TRUE(d.opened().empty());
}
