// The single send and the batch against real files in a temporary folder and recording
// stand-ins for the browser, the clipboard, the keyboard and the window.

#include "outreach/outreach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outreach/chat_link.h"
#include "records/kpi_log.h"
#include "records/lead_store.h"
#include "support/fake_desktop.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"

using namespace korvante;
using namespace korvante::testing;

namespace {

// One dialog as RecordingUi saw it; kind is question, info, warning or error, and the defaulted
// equality lets a test compare whole lists of dialogs.
struct Shown {
    std::string kind;
    std::string title;
    std::string text;
    bool operator==(const Shown&) const = default;
};

// Keeps every status, progress value, refresh and dialog in the order they arrived. Questions take
// their answers from the front of answers.
class RecordingUi : public OutreachUi {
public:
    void status(const std::string& text) override { statuses.push_back(text); }
    void progress(double value) override { progress_values.push_back(value); }
    void refresh_list() override { ++refreshes; }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        shown.push_back({"question", title, text});
        // An empty queue answers no, so a question no test expected ends the send rather than
        // letting it go on.
        const bool answer = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    void info(const std::string& title, const std::string& text) override { shown.push_back({"info", title, text}); }
    void warning(const std::string& title, const std::string& text) override {
        shown.push_back({"warning", title, text});
    }
    void error(const std::string& title, const std::string& text) override { shown.push_back({"error", title, text}); }

    std::vector<std::string> statuses;
    std::vector<double> progress_values;
    int refreshes = 0;
    std::vector<Shown> shown;
    std::deque<bool> answers;
};

// Heading of the batch summary for leads whose chat opened but whose automatic send was not
// completed; these leads are not recorded as contacted.
const std::string NOT_SENT =
    "Pendientes (el chat se abrió, pero no se completó el envío automático; el próximo lote los vuelve a "
    "intentar):";
// Heading of the batch summary for leads recorded as contacted whose row could not be added to
// kpis.csv.
const std::string NOT_LOGGED = "Contactados, pero sin anotar en el registro de actividad (kpis.csv):";

// Only the name, the phone and an optional e-mail are set; the line type keeps its default.
Contact lead(const std::string& name, const std::string& phone, const std::string& email = "") {
    return Contact{name, phone, "", email, "", ""};
}

class OutreachTest : public ::testing::Test {
protected:
    // The city goes into each log row, as the ",Rosario," fragments expected below show.
    void SetUp() override { city.set("Rosario"); }

    // Built anew on each call over the fixture's members, with all three auto-send pauses at zero.
    OutreachContext context() {
        return OutreachContext{contacts,  suppress,          city,         attachment,
                               dir / "kpis.csv", browser, clipboard,  keyboard,
                               AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    }

    // Reads kpis.csv whole; its rows end in CRLF, which the expected fragments include.
    std::string log() const { return read_file(dir / "kpis.csv"); }
    // The journal entry the fake browser makes for a chat, built with the same link function the
    // code under test uses.
    std::string url_for(const std::string& phone, const std::string& text) const {
        return "open " + make_whatsapp_link(phone, text);
    }

    TempDir dir;
    ContactTable contacts;
    SuppressionSet suppress{dir / "suppress_numbers.txt"};
    Guarded<std::string> city;
    Guarded<std::string> attachment;
    Journal journal;
    FakeBrowser browser{journal};
    FakeClipboard clipboard{journal};
    FakeKeyboard keyboard{journal};
    std::atomic<bool> suppress_reported{false};
    std::atomic<bool> log_reported{false};
    RecordingUi ui;
    StopToken stop;
};

// The message is trimmed before placeholders are filled. Once the chat opens, the number is saved
// to suppress_numbers.txt and an enviado_sel row with the city is logged. The status gives the
// size of the contacted set as Filtro, and the list is refreshed once.
TEST_F(OutreachTest, SingleSendOpensTheChatRecordsAndLogs) {
    contacts.merge({lead("Inmobiliaria Centro", "+5493415550000", "info@centro.com")});
    auto ctx = context();
    send_single(ctx, ui, "+5493415550000", "\n  Hola {nombre}, ¿{email}?  \n", false, stop);
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for(
                                     "+5493415550000", "Hola Inmobiliaria Centro, ¿info@centro.com?")});
    EXPECT_EQ(read_file(dir / "suppress_numbers.txt"), "+5493415550000");
    EXPECT_NE(log().find(",Rosario,enviado_sel,Inmobiliaria Centro,+5493415550000,\r\n"), std::string::npos) << log();
    EXPECT_EQ(ui.statuses, std::vector<std::string>{"💬 Chat abierto: Inmobiliaria Centro | Filtro: 1"});
    EXPECT_EQ(ui.refreshes, 1);
    EXPECT_TRUE(ui.shown.empty());
}

// Each early stop opens no chat and writes no log. A number missing from the table shows no dialog
// at all. A contacted number asks before a resend, and a message of only blanks is warned about
// after that question.
TEST_F(OutreachTest, SingleSendPathsThatStopEarly) {
    contacts.merge({lead("A", "+5491100000001")});
    // A is marked as contacted, so the cases for its number meet the resend question.
    suppress.assign({"+5491100000001"});
    struct Case {
        const char* name;
        std::string phone;
        std::string message;
        std::deque<bool> answers;
        std::vector<Shown> shown;
    } cases[] = {
        {"not in the table", "+5491199999999", "Hola", {}, {}},
        {"contacted, answered no",
         "+5491100000001",
         "Hola",
         {false},
         {{"question", "Ya contactado", "+5491100000001 ya está recontactado. ¿Reenviar de todos modos?"}}},
        {"contacted, yes, only blanks",
         "+5491100000001",
         " \n\t \n",
         {true},
         {{"question", "Ya contactado", "+5491100000001 ya está recontactado. ¿Reenviar de todos modos?"},
          {"warning", "Atención", "El mensaje está vacío."}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case. The journal and the folder are shared between cases,
        // which is why each case checks again that nothing opened and nothing was logged.
        ui = RecordingUi{};
        ui.answers = c.answers;
        auto ctx = context();
        send_single(ctx, ui, c.phone, c.message, false, stop);
        EXPECT_EQ(ui.shown, c.shown);
        EXPECT_TRUE(journal.entries().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "kpis.csv"));
    }
}

// A store that says whether a number asked not to be contacted, or cannot say.
class DoNotContactStore : public LeadStore {
public:
    std::vector<Contact> load_leads() override { return {}; }
    void add_leads(const std::vector<Contact>&) override {}
    void clear_leads() override {}
    // Checks the server's refusal first, then the unreadable store, and only then compares the
    // number with refused, so a test can raise either error for any number.
    bool do_not_contact(const std::string& phone, const StopToken*) override {
        if (refused_by_server)
            throw TeamServerError("El rol «miembro» del servidor del equipo no tiene permiso para esta operación.");
        if (unreadable)
            throw StoreError("korvante.db: disk I/O error");
        return phone == refused;
    }
    std::string refused;
    bool unreadable = false;
    bool refused_by_server = false;
};

// Preparing the send succeeds; the claim then asks the store and is refused. A number that asked
// not to be contacted gets a warning naming the lead. A store error or a refusal from the team's
// server gets an error whose text starts by saying the chat is not opened.
TEST_F(OutreachTest, ASingleSendToANumberThatAskedNotToBeContactedIsRefusedWithTheClaim) {
    contacts.merge({lead("Alfa", "+5491100000001"), lead("Beta", "+5491100000002")});
    DoNotContactStore store;
    store.refused = "+5491100000002";
    auto ctx = context();
    ctx.store = &store;
    const struct {
        const char* name;
        std::string phone;
        bool unreadable;
        bool refused_by_server;
        Shown shown;
    } cases[] = {
        {"asked not to be contacted",
         "+5491100000002",
         false,
         false,
         {"warning", "No contactar", "Beta: Pidió no ser contactado."}},
        {"the store cannot tell",
         "+5491100000001",
         true,
         false,
         {"error", "No contactar",
          "No se abre el chat: no se pudo saber si el número pidió no ser contactado. Probá de nuevo en un momento; si "
          "otro programa tiene abierto korvante.db, cerralo.\nkorvante.db: disk I/O error"}},
        {"the team's server refuses the question",
         "+5491100000001",
         false,
         true,
         {"error", "Servidor del equipo",
          "No se abre el chat: El rol «miembro» del servidor del equipo no tiene permiso para esta operación."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.shown.clear();
        store.unreadable = c.unreadable;
        store.refused_by_server = c.refused_by_server;
        std::optional<SingleSend> send = prepare_single_send(ctx, ui, c.phone, "Hola");
        ASSERT_TRUE(send);
        EXPECT_EQ(claim_single_send(ctx, ui, *send, stop), SingleClaim::Refused);
        EXPECT_EQ(ui.shown, std::vector<Shown>{c.shown});
        // The number is free again: a later send may take it.
        EXPECT_TRUE(ctx.in_flight->take(c.phone));
        ctx.in_flight->give_back(c.phone);
    }
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "kpis.csv"));
}

// A fixed line asks before opening. No leaves it uncontacted; yes opens the chat on the number
// adjusted for a landline.
TEST_F(OutreachTest, SingleSendToAFixedLineAsksFirst) {
    Contact fixed = lead("Fijo", "+5493414217788");
    fixed.tipo_linea = LineType::Fixed;
    Contact mobile = lead("Movil", "+5493415550101");
    mobile.tipo_linea = LineType::Mobile;
    contacts.merge({fixed, mobile});
    const Shown question{"question", "Teléfono fijo",
                         "Este número parece un teléfono fijo y puede no tener WhatsApp. ¿Abrir el chat igual?"};
    auto ctx = context();

    ui.answers = {false};
    send_single(ctx, ui, "+5493414217788", "Hola", false, stop);
    EXPECT_EQ(ui.shown, std::vector<Shown>{question});
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_FALSE(suppress.contains("+5493414217788"));

    ui = RecordingUi{};
    ui.answers = {true};
    send_single(ctx, ui, "+5493414217788", "Hola", false, stop);
    EXPECT_EQ(ui.shown, std::vector<Shown>{question});
    // Confirmed: the chat goes where a landline has WhatsApp (no mobile "9"); the identity stays.
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+543414217788", "Hola")});
    // Both numbers end up in the set: the chatted +543414217788 and the lead's own +5493414217788.
    // The log row names the lead's own number.
    EXPECT_EQ(suppress.snapshot(), (PhoneSet{"+543414217788", "+5493414217788"}));
    EXPECT_NE(log().find(",enviado_sel,Fijo,+5493414217788,"), std::string::npos) << log();

    // A mobile opens without a question.
    ui = RecordingUi{};
    // The second chat of the test, hence two journal entries.
    send_single(ctx, ui, "+5493415550101", "Hola", false, stop);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(journal.entries().size(), 2u);
}

TEST_F(OutreachTest, ALeadWithASiteWhatsAppIsChattedThereAndCountsAsContactedUnderBothNumbers) {
    const auto fixed_with = [](const std::string& name, const std::string& phone, const std::string& whatsapp) {
        Contact c = lead(name, phone);
        c.tipo_linea = LineType::Fixed;
        c.whatsapp = whatsapp;
        return c;
    };
    // Two branches of one business share the WhatsApp of its site; a third lead has its own.
    const Contact centro = fixed_with("Centro", "+5493414217788", "+5493415550101");
    const Contact norte = fixed_with("Norte", "+5493414217799", "+5493415550101");
    const Contact sur = fixed_with("Sur", "+5493414217700", "+5493415550202");
    contacts.merge({centro, norte, sur});
    auto ctx = context();

    // Not a fixed line for the question: no question, the chat on the site's number.
    send_single(ctx, ui, "+5493414217788", "Hola {nombre}", false, stop);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+5493415550101", "Hola Centro")});
    // The lead's own number, then the site's WhatsApp, one per line with no newline after the
    // last.
    EXPECT_EQ(read_file(dir / "suppress_numbers.txt"), "+5493414217788\n+5493415550101");
    EXPECT_NE(log().find(",enviado_sel,Centro,+5493414217788,"), std::string::npos) << log();

    // The other branch counts as contacted through the shared number: asked before a second chat...
    send_single(ctx, ui, "+5493414217799", "Hola", false, stop);
    EXPECT_EQ(ui.shown, (std::vector<Shown>{{"question", "Ya contactado",
                                             "+5493414217799 ya está recontactado. ¿Reenviar de todos modos?"}}));
    EXPECT_EQ(journal.entries().size(), 1u);
    // ... and left out of batches, which keep the fixed lines with a WhatsApp when told to skip fixed lines.
    std::size_t fixed_left_out = 99;
    // Skipping fixed lines is on, yet the counter stays 0. Centro and Norte are out as already
    // contacted through the shared number, and Sur is a fixed line with a WhatsApp of its own, so
    // it is kept.
    const std::vector<Contact> candidates = batch_candidates(contacts.snapshot(), suppress, 50, true, &fixed_left_out);
    EXPECT_EQ(candidates, std::vector<Contact>{sur});
    EXPECT_EQ(fixed_left_out, 0u);
}

// Centro and Norte share a WhatsApp, so the batch opens it once, for Centro. Centro's own number
// and the shared one are recorded; Norte's own number is not. Sur has no site WhatsApp and is
// chatted on its phone. The result is 2 sent.
TEST_F(OutreachTest, ABatchOpensOneChatPerWhatsAppNumber) {
    Contact centro = lead("Centro", "+5493414217788");
    Contact norte = lead("Norte", "+5493414217799");
    centro.whatsapp = norte.whatsapp = "+5493415550101";
    BatchSnapshot batch{"Hola {nombre}", 0.0, {centro, norte, lead("Sur", "+5493415550202")}, false};
    auto ctx = context();
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+5493415550101", "Hola Centro"),
                                                           url_for("+5493415550202", "Hola Sur")}));
    EXPECT_EQ(suppress.snapshot(), (PhoneSet{"+5493414217788", "+5493415550101", "+5493415550202"}));
    EXPECT_EQ(ui.statuses.back(), "✅ Lote finalizado: 2 enviados.");
}

// Resending to a number that is already in the set adds nothing, so Filtro stays at the two
// numbers there before.
TEST_F(OutreachTest, SingleSendAgainAfterYesKeepsTheCount) {
    contacts.merge({lead("A", "+5491100000001")});
    suppress.assign({"+5491100000001", "+5491100000002"});
    ui.answers = {true};
    auto ctx = context();
    send_single(ctx, ui, "+5491100000001", "Hola", false, stop);
    EXPECT_EQ(ui.statuses, std::vector<std::string>{"💬 Chat abierto: A | Filtro: 2"});
}

// With auto-send and an attachment, the chat opens and the file is then copied and pasted before
// Enter. With a keyboard built unavailable, the chat still opens and counts as contacted, and a
// warning says auto-send will not work.
TEST_F(OutreachTest, SingleSendAutoSendOnOffAndUnavailable) {
    contacts.merge({lead("A", "+5491100000001"), lead("B", "+5491100000002")});
    const std::string leaflet = (dir / "folleto.pdf").string();
    write_file(leaflet, "%PDF");
    attachment.set(leaflet);
    {
        auto ctx = context();
        send_single(ctx, ui, "+5491100000001", "Hola", true, stop);
        EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+5491100000001", "Hola"), "copy " + leaflet,
                                                               "paste", "enter"}));
    }
    {
        Journal other;
        FakeBrowser other_browser(other);
        FakeKeyboard missing(other, false);
        RecordingUi other_ui;
        OutreachContext ctx{contacts, suppress, city, attachment, dir / "kpis.csv", other_browser, clipboard,
                            missing, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
        send_single(ctx, other_ui, "+5491100000002", "Hola", true, stop);
        ASSERT_FALSE(other_ui.shown.empty());
        EXPECT_EQ(other_ui.shown[0].kind, "warning");
        EXPECT_EQ(other_ui.shown[0].title, "Error de Librería");
        EXPECT_TRUE(other_ui.shown[0].text.ends_with("El auto-envío no funcionará.")) << other_ui.shown[0].text;
        EXPECT_EQ(other.entries(), std::vector<std::string>{url_for("+5491100000002", "Hola")});
        // Still counts as contacted.
        EXPECT_EQ(other_ui.statuses, std::vector<std::string>{"💬 Chat abierto: B | Filtro: 2"});
    }
}

// With fallback off, the fake browser's open fails. A fallo_open_sel row is logged, but the number
// is not recorded as contacted, and there is neither a status nor a refresh.
TEST_F(OutreachTest, SingleSendThatCannotOpenTheChatLogsTheFailure) {
    contacts.merge({lead("A", "+5491100000001")});
    browser.fallback = false;
    auto ctx = context();
    send_single(ctx, ui, "+5491100000001", "Hola", true, stop);
    EXPECT_EQ(ui.shown, (std::vector<Shown>{{"error", "Error", "No pude abrir WhatsApp."}}));
    EXPECT_NE(log().find(",Rosario,fallo_open_sel,A,+5491100000001,\r\n"), std::string::npos);
    EXPECT_EQ(suppress.size(), 0u);
    EXPECT_TRUE(ui.statuses.empty());
    EXPECT_EQ(ui.refreshes, 0);
}

TEST_F(OutreachTest, AnUnwritableSuppressionFileIsReportedAtEverySend) {
    contacts.merge({lead("A", "+5491100000001"), lead("B", "+5491100000002")});
    // A folder where suppress_numbers.txt should be makes every save of it fail.
    std::filesystem::create_directories(dir / "suppress_numbers.txt" / "held");
    auto ctx = context();
    send_single(ctx, ui, "+5491100000001", "Hola", false, stop);
    send_single(ctx, ui, "+5491100000002", "Hola", false, stop);
    // Each chat that the file could not keep is one the next start would open again.
    ASSERT_EQ(ui.shown.size(), 2u);
    // Each warning names its own lead and says a folder holds that name.
    for (const auto& [shown, name] : {std::pair{ui.shown[0], "A"}, std::pair{ui.shown[1], "B"}}) {
        EXPECT_EQ(shown.kind, "warning");
        EXPECT_EQ(shown.text.rfind(std::string("No se pudo anotar a ") + name +
                                       " como contactado en suppress_numbers.txt: hay una carpeta con ese nombre.",
                                   0),
                  0u)
            << shown.text;
    }
    // Both still count as contacted for the rest of the run.
    EXPECT_EQ(suppress.size(), 2u);
    // The failed saves do not lower the in-memory count: Filtro is 2.
    EXPECT_EQ(ui.statuses.back(), "💬 Chat abierto: B | Filtro: 2");
}

// suppress_numbers.txt holds two numbers before the disk is filled. The batch opens C's chat,
// cannot save C's number, and stops with the reason before D. The file keeps its earlier content
// whole rather than being left cut short.
TEST(OutreachOnAFullDisk, TheFileKeepsItsNumbersTheBatchStopsWithTheReasonAndARestartSkipsThem) {
    FullDisk disk;
    // Skipped where a full-disk folder cannot be set up.
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    write_file(disk / SUPPRESS_FILE, "+5491100000001\n+5491100000002");
    ContactTable contacts;
    contacts.merge({lead("A", "+5491100000001"), lead("B", "+5491100000002"), lead("C", "+5491100000003"),
                    lead("D", "+5491100000004"), lead("E", "+5491100000005")});
    SuppressionSet suppress(disk / SUPPRESS_FILE);
    suppress.load();
    Guarded<std::string> city;
    Guarded<std::string> attachment;
    Journal journal;
    FakeBrowser browser{journal};
    FakeClipboard clipboard{journal};
    FakeKeyboard keyboard{journal};
    std::atomic<bool> suppress_reported{false};
    std::atomic<bool> log_reported{false};
    OutreachContext ctx{contacts, suppress, city,     attachment, disk / "kpis.csv", browser,
                        clipboard, keyboard, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    ASSERT_TRUE(disk.fill());

    RecordingUi ui;
    StopToken stop;
    BatchSnapshot batch{"Hola", 0.0, batch_candidates(contacts.snapshot(), suppress, 50), false};
    // Five leads, two of them already contacted: three candidates.
    ASSERT_EQ(batch.a_procesar.size(), 3u);
    const std::string summary = run_batch(ctx, ui, batch, stop);

    // The chat that could not be kept is the last one: no other opens to be forgotten.
    EXPECT_EQ(journal.entries().size(), 1u);
    const std::string reason = "no se pudo guardar suppress_numbers.txt (no queda espacio en el disco)";
    EXPECT_EQ(ui.statuses.back().rfind("⛔ Lote detenido: " + reason + ": 1 enviados.", 0), 0u) << ui.statuses.back();
    // The summary starts with the same reason the status gave.
    EXPECT_EQ(summary.rfind("Lote detenido: " + reason + ".", 0), 0u) << summary;
    EXPECT_EQ(read_file(disk / SUPPRESS_FILE), "+5491100000001\n+5491100000002");

    // Started again on the same folder: those contacted before are still left out.
    SuppressionSet restarted(disk / SUPPRESS_FILE);
    restarted.load();
    EXPECT_EQ(restarted.snapshot(), (PhoneSet{"+5491100000001", "+5491100000002"}));
    // The three candidates are C again, whose save failed, then D and E.
    EXPECT_EQ(batch_candidates(contacts.snapshot(), restarted, 50).size(), 3u);
}

// Contacted +3 is dropped first and the limit cut comes after. The expected order is not the input
// order: letter case is ignored, so "casa b" comes before "Zeta", and the accented "Ábaco" comes
// last.
TEST(BatchCandidates, ListOrderWithoutContactedLeadsCutToTheLimit) {
    TempDir dir;
    SuppressionSet suppress(dir / "s.txt");
    suppress.assign({"+3"});
    const std::vector<Contact> leads = {lead("Zeta", "+1"), lead("Ábaco", "+2"), lead("Casa A", "+3"),
                                        lead("casa b", "+4"), lead("Casa 1", "+5")};
    auto names = [](const std::vector<Contact>& rows) {
        std::vector<std::string> out;
        for (const auto& c : rows) out.push_back(c.nombre);
        return out;
    };
    EXPECT_EQ(names(batch_candidates(leads, suppress, 50)),
              (std::vector<std::string>{"Casa 1", "casa b", "Zeta", "Ábaco"}));
    EXPECT_EQ(names(batch_candidates(leads, suppress, 2)), (std::vector<std::string>{"Casa 1", "casa b"}));
}

// When asked, fixed lines are left out of the candidates. left_out counts the uncontacted fixed
// lines; the contacted "D fijo" is not counted.
TEST(BatchCandidates, FixedLinesLeftOutAndCountedWhenAsked) {
    TempDir dir;
    SuppressionSet suppress(dir / "s.txt");
    suppress.assign({"+4"});
    auto typed = [](const char* name, const char* phone, LineType type) {
        Contact c = lead(name, phone);
        c.tipo_linea = type;
        return c;
    };
    const std::vector<Contact> leads = {typed("A fijo", "+1", LineType::Fixed),   typed("B movil", "+2", LineType::Mobile),
                                        typed("C sin saber", "+3", LineType::Unknown),
                                        typed("D fijo contactado", "+4", LineType::Fixed),
                                        typed("E movil", "+5", LineType::Mobile), typed("F fijo", "+6", LineType::Fixed)};
    auto names = [](const std::vector<Contact>& rows) {
        std::vector<std::string> out;
        for (const auto& c : rows) out.push_back(c.nombre);
        return out;
    };
    struct Case {
        int limit;
        bool skip;
        std::vector<std::string> names;
        std::size_t left_out;
    };
    const Case cases[] = {
        {50, false, {"A fijo", "B movil", "C sin saber", "E movil", "F fijo"}, 0},
        {50, true, {"B movil", "C sin saber", "E movil"}, 2},
        // Every uncontacted fixed line is counted, also those after the cut to the limit.
        {1, true, {"B movil"}, 2},
    };
    for (const Case& c : cases) {
        std::size_t left_out = 99;
        EXPECT_EQ(names(batch_candidates(leads, suppress, c.limit, c.skip, &left_out)), c.names)
            << "limit " << c.limit << ", skip " << c.skip;
        EXPECT_EQ(left_out, c.left_out) << "limit " << c.limit << ", skip " << c.skip;
    }
}

// The trimmed box text wins. A blank box falls back to the first-contact template, even an empty
// one, and with no template at all the message is "Hola!".
TEST(BatchMessage, BoxThenPrimerContactoThenHola) {
    const std::string primer = "Hola {nombre}";
    const std::string empty;
    EXPECT_EQ(batch_message("  Buen día \n", &primer), "Buen día");
    EXPECT_EQ(batch_message(" \n ", &primer), "Hola {nombre}");
    EXPECT_EQ(batch_message("", &empty), "");
    EXPECT_EQ(batch_message("", nullptr), "Hola!");
}

// B's open fails: a lote_fallo row is logged and B is not recorded as contacted. Progress is
// reported after each lead as a fraction of three, the list is refreshed once at the end, and the
// summary lists B.
TEST_F(OutreachTest, BatchContactsEachCandidateAndListsFailures) {
    BatchSnapshot batch{"Hola {nombre}", 0.0, {lead("A", "+1"), lead("B", "+2"), lead("C", "+3")}, false};
    browser.answers = {true, false, true};
    auto ctx = context();
    const std::string summary = run_batch(ctx, ui, batch, stop);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+1", "Hola A"), url_for("+2", "Hola B"),
                                                           url_for("+3", "Hola C")}));
    EXPECT_EQ(suppress.snapshot(), (PhoneSet{"+1", "+3"}));
    const std::string rows = log();
    for (const char* row : {",Rosario,lote_open,A,+1,\r\n", ",Rosario,lote_fallo,B,+2,\r\n", ",Rosario,lote_open,C,+3,\r\n"})
        EXPECT_NE(rows.find(row), std::string::npos) << row;
    // After lead i of n the progress is i/n: 1/3, 2/3, then 1.0.
    EXPECT_EQ(ui.progress_values, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"Enviando... (1/3) a A", "Enviando... (2/3) a B",
                                                     "Enviando... (3/3) a C", "✅ Lote finalizado: 2 enviados."}));
    EXPECT_EQ(ui.refreshes, 1);
    EXPECT_EQ(summary, "Pendientes (Fallaron al abrir WhatsApp):\n\n- B");
}

// Without automation, a batch with auto-send shows the error before any chat, status or log row.
TEST_F(OutreachTest, BatchWithAutoSendButNoKeyboardRefusesBeforeAnyChat) {
    FakeKeyboard missing(journal, false);
    OutreachContext ctx{contacts, suppress, city, attachment, dir / "kpis.csv", browser, clipboard,
                        missing, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1")}, true};
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_EQ(ui.shown, (std::vector<Shown>{{"error", "Error",
                                             "La librería de automatización no está instalada. No se puede usar el "
                                             "Auto-Envío."}}));
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_TRUE(ui.statuses.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "kpis.csv"));
}

TEST_F(OutreachTest, BatchSkipsAPhoneContactedWhileItRuns) {
    // "Abrir Chat" on B while the batch is busy with A.
    browser.on_open = [this](const std::string& url) {
        // Adding +2 while A's chat is opening stands for a single send to B during the batch. The
        // batch checks the set again before each lead and skips B.
        if (url.find("/1?") != std::string::npos) suppress.add_and_save("+2");
    };
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("B", "+2"), lead("C", "+3")}, false};
    auto ctx = context();
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+1", "Hola"), url_for("+3", "Hola")}));
    EXPECT_EQ(ui.statuses.back(), "✅ Lote finalizado: 2 enviados.");
}

// A failure for one lead is listed under its heading, and the batch goes on to the end. An
// unwritable log lists A and B, who still count as contacted. A failed Enter for A leaves A
// uncontacted while B goes through.
TEST_F(OutreachTest, FailuresForOneLeadDoNotEndTheBatch) {
    struct Case {
        const char* name;
        bool unwritable_log;
        int failing_enters;
        std::vector<std::string> failed;
        PhoneSet contacted;
        std::string heading;
    } cases[] = {
        {"log cannot be written", true, 0, {"A", "B"}, {"+1", "+2"}, NOT_LOGGED},
        {"keystroke fails for the first lead", false, 1, {"A"}, {"+2"}, NOT_SENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        SuppressionSet set(folder / "suppress_numbers.txt");
        // A folder named kpis.csv makes every log write fail.
        if (c.unwritable_log) std::filesystem::create_directories(folder / "kpis.csv");
        Journal j;
        FakeBrowser b(j);
        FakeKeyboard k(j);
        // Only the first Enter fails.
        k.fail_enter = c.failing_enters;
        RecordingUi u;
        std::atomic<bool> s_reported{false};
        std::atomic<bool> l_reported{false};
        OutreachContext ctx{contacts, set, city, attachment, folder / "kpis.csv", b, clipboard, k,
                            AutoSendTiming{0, 0, 0}, s_reported, l_reported};
        BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("B", "+2")}, true};
        std::string expected = c.heading + "\n\n";
        for (std::size_t i = 0; i < c.failed.size(); ++i) expected += (i ? "\n- " : "- ") + c.failed[i];
        EXPECT_EQ(run_batch(ctx, u, batch, stop), expected);
        EXPECT_EQ(set.snapshot(), c.contacted);
        EXPECT_EQ(u.progress_values.back(), 1.0);
        EXPECT_EQ(u.refreshes, 1);
        const auto warnings = std::count_if(u.shown.begin(), u.shown.end(), [](const Shown& s) { return s.kind == "warning"; });
        // The unwritable log is warned about once for the whole batch, not once per lead.
        EXPECT_EQ(warnings, c.unwritable_log ? 1 : 0);
    }
}

TEST_F(OutreachTest, TheSummaryTellsTheThreeKindsOfFailureApart) {
    // A's chat does not open; B's keys are held back from a terminal; C's chat opens and is
    // recorded, but the log has become unwritable by then.
    const std::filesystem::path logs = dir / "logs";
    std::filesystem::create_directories(logs);
    browser.answers = {false, true, true};
    // The logs folder is swapped for a file just as C's chat opens, so the write of C's row fails.
    browser.on_open = [&](const std::string& url) {
        if (url.find("/3?") == std::string::npos) return;
        std::filesystem::remove_all(logs);
        write_file(logs, "not a folder");
    };
    // The one queued window is taken by B's check, so B's keys are held back; C's check then sees
    // WhatsApp, and only C gets an Enter.
    keyboard.focus = {{true, false, "Terminal"}};
    OutreachContext ctx{contacts, suppress, city, attachment, logs / "kpis.csv", browser, clipboard,
                        keyboard, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("B", "+2"), lead("C", "+3")}, true};
    // The three kinds come in this order, each under its heading, with a blank line between
    // groups.
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "Pendientes (Fallaron al abrir WhatsApp):\n\n- A\n\n" + NOT_SENT +
                                                   "\n\n- B\n\n" + NOT_LOGGED + "\n\n- C");
    // Only C counts as contacted: B's message may never have gone out.
    EXPECT_EQ(suppress.snapshot(), PhoneSet{"+3"});
    // The count is 1: only C counts.
    EXPECT_EQ(ui.statuses.back(), "✅ Lote finalizado: 1 enviados.");
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+1", "Hola"), url_for("+2", "Hola"),
                                                           url_for("+3", "Hola"), "enter"}));
}

// The keys are held back because the focus is on this program. The chat still counts: it is
// recorded and logged, and a warning titled Auto Mensaje says why nothing was sent.
TEST_F(OutreachTest, SingleSendWithTheKeysHeldBackStillCountsTheChatAsOpened) {
    contacts.merge({lead("A", "+5491100000001")});
    keyboard.focus = {{true, true, "KORVANTE"}};
    auto ctx = context();
    send_single(ctx, ui, "+5491100000001", "Hola", true, stop);
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+5491100000001", "Hola")});
    EXPECT_EQ(suppress.snapshot(), PhoneSet{"+5491100000001"});
    EXPECT_NE(log().find(",enviado_sel,A,+5491100000001,"), std::string::npos);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "warning");
    EXPECT_EQ(ui.shown[0].title, "Auto Mensaje");
    EXPECT_NE(ui.shown[0].text.find("no se envió nada automáticamente"), std::string::npos) << ui.shown[0].text;
    EXPECT_NE(ui.shown[0].text.find("este programa"), std::string::npos) << ui.shown[0].text;
    EXPECT_TRUE(ui.shown[0].text.ends_with("\nCompletá el envío a mano en WhatsApp.")) << ui.shown[0].text;
}

TEST_F(OutreachTest, KeysHeldBackTellWhy) {
    const auto unknown = [](FocusUnknown why) {
        FocusedWindow window;
        window.why_unknown = why;
        return window;
    };
    const struct {
        FocusedWindow window;
        const char* reason;
    } cases[] = {
        {{true, false, "notas WhatsApp.txt - Mousepad"}, "no era la de WhatsApp («notas WhatsApp.txt - Mousepad»)"},
        {{true, false, ""}, "no era la de WhatsApp (una ventana sin título)"},
        {{true, true, "WhatsApp"}, "era de este programa"},
        {unknown(FocusUnknown::unclear), "No se pudo saber qué ventana tenía el foco"},
        {unknown(FocusUnknown::not_active_window), "no estaba en la ventana activa"},
        {unknown(FocusUnknown::keyboard_grabbed), "tenía tomado el teclado (un menú abierto o la pantalla bloqueada)"},
        {unknown(FocusUnknown::wayland), "En Wayland no se puede saber qué ventana tiene el foco"},
    };
    contacts.merge({lead("A", "+5491100000001")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ui.shown.clear();
        // Emptied so each case sends to A again without the resend question.
        suppress.assign({});
        keyboard.focus = {c.window};
        auto ctx = context();
        send_single(ctx, ui, "+5491100000001", "Hola", true, stop);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].title, "Auto Mensaje");
        EXPECT_NE(ui.shown[0].text.find(c.reason), std::string::npos) << ui.shown[0].text;
    }
    // No case pressed Enter.
    for (const std::string& entry : journal.entries()) EXPECT_EQ(entry.find("enter"), std::string::npos);
}

// Under Wayland a single send still opens the chat and warns that it pressed nothing. A batch with
// auto-send refuses with an error before any chat, so the journal keeps only the first entry.
TEST_F(OutreachTest, UnderWaylandAutoSendSaysItCannotSeeTheFocus) {
    FakeKeyboard wayland(journal, false);
    wayland.under_wayland = true;
    OutreachContext ctx{contacts, suppress, city, attachment, dir / "kpis.csv", browser, clipboard,
                        wayland, AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    contacts.merge({lead("A", "+5491100000001")});
    send_single(ctx, ui, "+5491100000001", "Hola", true, stop);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "warning");
    EXPECT_EQ(ui.shown[0].text,
              "En Wayland no se puede saber qué ventana tiene el foco del teclado, así que el "
              "auto-envío no pulsa ninguna tecla. El chat quedó abierto: completá el envío a mano "
              "en WhatsApp.");
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+5491100000001", "Hola")});

    ui.shown.clear();
    BatchSnapshot batch{"Hola", 0.0, {lead("B", "+2")}, true};
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "error");
    EXPECT_TRUE(ui.shown[0].text.starts_with("En Wayland no se puede saber qué ventana tiene el foco"))
        << ui.shown[0].text;
    EXPECT_EQ(journal.entries().size(), 1u);
}

// The log already holds two of today's rows, and both enviado_sel and lote_open count. A is the
// third chat, which reaches the cap of 3, so the batch stops before B. A single send to D then
// asks before a fourth.
TEST_F(OutreachTest, TheDailyCapEndsABatchAndMakesASingleSendAsk) {
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("B", "+2"), lead("C", "+3")}, false};
    batch.daily_cap = 3;
    log_kpi("enviado_sel", "", "X", "+7", "", dir / "kpis.csv");
    log_kpi("lote_open", "", "Y", "+6", "", dir / "kpis.csv");
    auto ctx = context();
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+1", "Hola")});
    EXPECT_EQ(ui.statuses.back(), "⛔ Límite diario alcanzado (3 chats abiertos hoy). Lote detenido: 1 enviados.");
    EXPECT_EQ(ui.refreshes, 1);

    // Three chats today in the log (A's and two more): a single send asks before a fourth.
    contacts.merge({lead("D", "+4")});
    ctx.daily_cap = 3;
    ui = RecordingUi{};
    ui.answers = {false};
    send_single(ctx, ui, "+4", "Hola", false, stop);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "Límite diario");
    EXPECT_EQ(journal.entries().size(), 1u);
}

// A clock that reads the given moments in turn, then stays at the last.
std::function<LocalMoment()> clock_reading(std::vector<LocalMoment> moments) {
    // The index lives behind a shared pointer, so copies of the returned function move one count
    // forward together.
    auto next = std::make_shared<std::size_t>(0);
    return [moments = std::move(moments), next] {
        // min keeps returning the last moment once the list runs out; the list must not be empty,
        // since size() - 1 would then wrap.
        const LocalMoment m = moments[std::min(*next, moments.size() - 1)];
        ++*next;
        return m;
    };
}

// First case: the readings 19:06, 19:07, 19:07, 19:08 reach the end of the hours, so the batch
// stops after two chats. Second case: with a cap of 2 and one row from 05-02, A makes two, and
// then 00:00 on 05-03 starts a new count, so B and C open too. Third case: the clock stays on
// 05-02, so the batch stops after A.
TEST_F(OutreachTest, PacingIsCheckedBeforeEveryChatOfABatch) {
    // The clock is read before each chat and again before each pause.
    const struct Case {
        const char* name;
        std::optional<SendingHours> hours;
        int daily_cap;
        std::string log_rows;  // rows already in kpis.csv
        std::vector<LocalMoment> clock;
        std::size_t opened;
        std::string status;
    } cases[] = {
        {"the hours end during the batch", SendingHours{9 * 60, 19 * 60 + 8}, 0, "",
         {{"2030-05-02", 19 * 60 + 6}, {"2030-05-02", 19 * 60 + 7}, {"2030-05-02", 19 * 60 + 7},
          {"2030-05-02", 19 * 60 + 8}},
         2,
         "⏸ Lote detenido por el horario de envío (09:00 a 19:08): 2 enviados. Podés seguirlo a las 09:00."},
        {"past midnight the new day's count starts", std::nullopt, 2,
         "2030-05-02 23:00:00,Rosario,lote_open,Z,+9,\r\n",
         {{"2030-05-02", 23 * 60 + 59}, {"2030-05-03", 0}}, 3, "✅ Lote finalizado: 3 enviados."},
        {"the same day stays capped", std::nullopt, 2, "2030-05-02 23:00:00,Rosario,lote_open,Z,+9,\r\n",
         {{"2030-05-02", 23 * 60 + 59}}, 1,
         "⛔ Límite diario alcanzado (2 chats abiertos hoy). Lote detenido: 1 enviados."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        SuppressionSet set(folder / "suppress_numbers.txt");
        // The header row kpis.csv has, then the prepared rows.
        if (!c.log_rows.empty()) write_file(folder / "kpis.csv", "ts,ciudad,accion,nombre,telefono,extra\r\n" + c.log_rows);
        Journal j;
        FakeBrowser b(j);
        RecordingUi u;
        OutreachContext ctx{contacts, set, city, attachment, folder / "kpis.csv", b, clipboard, keyboard,
                            AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
        ctx.now = clock_reading(c.clock);
        BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("B", "+2"), lead("C", "+3")}, false};
        batch.hours = c.hours;
        batch.daily_cap = c.daily_cap;
        EXPECT_EQ(run_batch(ctx, u, batch, stop), "");
        EXPECT_EQ(j.entries().size(), c.opened);
        EXPECT_EQ(u.statuses.back(), c.status);
    }
}

TEST_F(OutreachTest, ALogThatCannotBeReadKeepsTheCapClosed) {
    // Today's count cannot be read: the batch opens no chat, the single send asks why.
    std::filesystem::create_directories(dir / "kpis.csv");
    contacts.merge({lead("A", "+1")});
    auto ctx = context();
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1")}, false};
    batch.daily_cap = 150;
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_TRUE(ui.statuses.back().starts_with("⛔ Lote detenido: no se pudo leer cuántos chats se abrieron hoy"))
        << ui.statuses.back();

    // Unknown counts as reached: the single send asks, and a no opens nothing.
    ctx.daily_cap = 150;
    ui = RecordingUi{};
    ui.answers = {false};
    send_single(ctx, ui, "+1", "Hola", false, stop);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "Límite diario");
    EXPECT_NE(ui.shown[0].text.find("No se pudo saber cuántos chats se abrieron hoy"), std::string::npos);
    EXPECT_TRUE(journal.entries().empty());
}

TEST_F(OutreachTest, AnAttachmentGoneSinceItWasChosenIsNeverReplacedByTheClipboard) {
    contacts.merge({lead("A", "+1"), lead("B", "+2")});
    // The path is set but no file is ever written there.
    attachment.set((dir / "catalogo.pdf").string());  // chosen, then deleted

    // A single send opens the chat, presses nothing and says why.
    auto ctx = context();
    send_single(ctx, ui, "+1", "Hola", true, stop);
    EXPECT_EQ(journal.entries(), std::vector<std::string>{url_for("+1", "Hola")});
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "warning");
    EXPECT_NE(ui.shown[0].text.find("No se pudo adjuntar «catalogo.pdf»"), std::string::npos) << ui.shown[0].text;

    // A batch stops at its first lead, which is left for the next batch.
    RecordingUi batch_ui;
    Journal j;
    FakeBrowser b(j);
    OutreachContext batch_ctx{contacts, suppress, city, attachment, dir / "kpis.csv", b, clipboard, keyboard,
                              AutoSendTiming{0, 0, 0}, suppress_reported, log_reported};
    BatchSnapshot batch{"Hola", 0.0, {lead("B", "+2"), lead("C", "+3")}, true};
    // The batch stops at B. B's chat opened and is logged as lote_fallo, but B is listed under
    // NOT_SENT and left out of the contacted set, and C is never opened.
    EXPECT_EQ(run_batch(batch_ctx, batch_ui, batch, stop), NOT_SENT + "\n\n- B");
    EXPECT_EQ(j.entries(), std::vector<std::string>{url_for("+2", "Hola")});
    EXPECT_FALSE(suppress.contains("+2"));
    EXPECT_EQ(batch_ui.statuses.back(),
              "⛔ Lote detenido: no se pudo adjuntar «catalogo.pdf»: 0 enviados. Elegí el archivo de nuevo o quitá el "
              "adjunto.");
    EXPECT_NE(log().find(",lote_fallo,B,+2,"), std::string::npos);
}

// The batch and Abrir Chat share one record of numbers being sent, so the same number never gets
// two chats at once.
TEST_F(OutreachTest, OneSendPerNumberAtATimeBetweenABatchAndAbrirChat) {
    contacts.merge({lead("A", "+1"), lead("B", "+2"), lead("C", "+3")});
    auto ctx = context();
    // "Abrir Chat" on the lead whose chat the batch is opening, and on one still to come:
    // both refused, each number gets one chat.
    RecordingUi clicked;
    browser.on_open = [&](const std::string& url) {
        if (url.find("/1?") == std::string::npos) return;
        // Runs inside the batch's opening of +1, while the batch still holds +1 and +3; both
        // single sends are refused with a status, so no extra chat opens.
        send_single(ctx, clicked, "+1", "Hola", false, stop);
        send_single(ctx, clicked, "+3", "Hola", false, stop);
    };
    BatchSnapshot batch{"Hola", 0.0, {lead("A", "+1"), lead("C", "+3")}, false};
    EXPECT_EQ(run_batch(ctx, ui, batch, stop), "");
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{url_for("+1", "Hola"), url_for("+3", "Hola")}));
    ASSERT_EQ(clicked.statuses.size(), 2u);
    EXPECT_TRUE(clicked.statuses[0].starts_with("⏳ A ya está en un envío en curso")) << clicked.statuses[0];
    // Once the batch is over its numbers are free again.
    browser.on_open = nullptr;
    suppress.assign({});
    send_single(ctx, clicked, "+3", "Hola", false, stop);
    EXPECT_EQ(journal.entries().size(), 3u);

    // A single send under way (asked, its chat not open yet): the batch leaves that lead out.
    std::optional<SingleSend> pending = prepare_single_send(ctx, clicked, "+2", "Hola");
    ASSERT_TRUE(pending.has_value());
    BatchSnapshot beside{"Hola", 0.0, {lead("B", "+2"), lead("C", "+3")}, false};
    suppress.assign({});
    run_batch(ctx, ui, beside, stop);
    EXPECT_EQ(journal.entries().back(), url_for("+3", "Hola"));
    EXPECT_EQ(journal.entries().size(), 4u);
    deliver_single_send(ctx, clicked, *pending, false, stop);
    EXPECT_EQ(journal.entries().back(), url_for("+2", "Hola"));
}

TEST_F(OutreachTest, SixteenFailuresListFifteenNamesAndTheRest) {
    BatchSnapshot batch{"Hola", 0.0, {}, false};
    // Sixteen leads with distinct numbers, +100 to +115.
    for (int i = 0; i < 16; ++i) batch.a_procesar.push_back(lead("L" + std::to_string(i), "+" + std::to_string(100 + i)));
    browser.fallback = false;
    auto ctx = context();
    const std::string summary = run_batch(ctx, ui, batch, stop);
    // Fifteen names, L0 to L14, are listed, and the sixteenth is only counted.
    EXPECT_TRUE(summary.ends_with("- L14\n... y 1 más.")) << summary;
    EXPECT_EQ(summary.find("L15"), std::string::npos);
}

TEST_F(OutreachTest, AStoppedBatchEndsAtItsNextWait) {
    // The stop is asked for inside the first open; the 60-second delay is the wait where it takes
    // effect.
    browser.on_open = [this](const std::string&) { stop.request_stop(); };
    BatchSnapshot batch{"Hola", 60.0, {lead("A", "+1"), lead("B", "+2")}, false};
    auto ctx = context();
    // A is recorded before the wait, which then throws, and B's chat never opens.
    EXPECT_THROW(run_batch(ctx, ui, batch, stop), StopRequested);
    // The lead whose chat opened is recorded before the wait.
    EXPECT_EQ(suppress.snapshot(), PhoneSet{"+1"});
    EXPECT_EQ(journal.entries().size(), 1u);
}

}  // namespace
