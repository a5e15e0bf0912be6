/*
 * Tests four things: filling a message from a contact, building a wa.me link from a phone and a
 * text, handing that link to a browser launcher, and choosing which number to chat on.
 * FakeLauncher records each URL it is given and then succeeds, fails or throws, as its mode says.
 * That lets the tests show that open_whatsapp reports a thrown error the same way as a plain
 * failure.
 */
#include "outreach/chat_link.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace korvante;

namespace {

// A contact with a value in every field the tests read, so each placeholder has something visible
// to show.
Contact lead() {
    Contact c;
    c.nombre = "Inmobiliaria Sur";
    c.telefono = "+5493415550000";
    c.website = "https://sur.com.ar";
    c.email = "info@sur.com.ar";
    c.instagram = "@sur";
    c.facebook = "surprop";
    return c;
}

}  // namespace

// Placeholders are matched exactly and with case: {Nombre} and { nombre} stay as written. Each
// placeholder is replaced across the whole message, one placeholder after another in a fixed
// order. Text inserted earlier is scanned by later placeholders but never by its own or earlier
// ones. In the tricky case, {nombre} inserts "Casa {ciudad} {email}", and the later {email} and
// {ciudad} passes fill those in, while the website inserted after {nombre} keeps its {nombre}.
TEST(FormatPersonalizedMsg, ReplacesPlaceholdersInTableOrder) {
    Contact no_email = lead();
    no_email.email.clear();
    Contact tricky = lead();
    tricky.nombre = "Casa {ciudad} {email}";
    tricky.website = "https://x.com/{nombre}";
    Contact self_named = lead();
    self_named.nombre = "{nombre}";

    struct Case {
        const char* name;
        std::string msg;
        Contact contact;
        std::string expected;
    } cases[] = {
        {"no placeholders", "Hola, ¿cómo va?", lead(), "Hola, ¿cómo va?"},
        {"unknown and misspelt placeholders stay", "{rubro} {Nombre} { nombre} {nombre", lead(),
         "{rubro} {Nombre} { nombre} {nombre"},
        {"every field", "{nombre}|{telefono}|{email}|{instagram}|{facebook}|{website}|{ciudad}", lead(),
         "Inmobiliaria Sur|+5493415550000|info@sur.com.ar|@sur|surprop|https://sur.com.ar|-"},
        {"repeated placeholder", "{nombre} y {nombre}{nombre}", lead(),
         "Inmobiliaria Sur y Inmobiliaria SurInmobiliaria Sur"},
        {"empty e-mail keeps the blanks around it", "Mail: {email} fin", no_email, "Mail:  fin"},
        {"later rows see earlier values, earlier rows do not see later ones", "{nombre} / {website}", tricky,
         "Casa - info@sur.com.ar / https://x.com/{nombre}"},
        {"an inserted value is not scanned again by its own row", "{nombre}!{nombre}", self_named, "{nombre}!{nombre}"},
        {"empty message", "", lead(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_personalized_msg(c.msg, c.contact), c.expected) << c.name;
}

// Only the digits of the phone go into the path. The text is form-encoded as UTF-8: a space
// becomes +, letters, digits and ~._- stay, and every other byte becomes % and two upper-case hex
// digits, as ¿ becomes %C2%BF.
TEST(WhatsappLink, KeepsPhoneDigitsAndFormEncodesText) {
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {" ", "+"},
        {"Hola Juan", "Hola+Juan"},
        {"¿", "%C2%BF"},
        {"ó", "%C3%B3"},
        {"línea 1\nlínea 2", "l%C3%ADnea+1%0Al%C3%ADnea+2"},
        {"+", "%2B"},
        {"%", "%25"},
        {"/", "%2F"},
        {"*", "%2A"},
        {"~._-", "~._-"},
        {"💬", "%F0%9F%92%AC"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_whatsapp_link("+5493415550000", c.text), "https://wa.me/5493415550000?text=" + c.encoded)
            << c.text;
    // A plus sign in the middle is dropped as well: "+54+9" gives 549.
    EXPECT_EQ(make_whatsapp_link("+54+9", "x"), "https://wa.me/549?text=x");
}

namespace {

// Records every URL it is given before answering, so the URL is kept even when the mode throws.
class FakeLauncher : public BrowserLauncher {
public:
    enum class Mode { succeed, fail, raise };
    explicit FakeLauncher(Mode mode) : mode_(mode) {}
    bool open_url(const std::string& url) override {
        urls.push_back(url);
        if (mode_ == Mode::raise)
            throw std::runtime_error("no browser");
        return mode_ == Mode::succeed;
    }
    std::vector<std::string> urls;

private:
    Mode mode_;
};

}  // namespace

// In each mode the launcher gets exactly one URL, the encoded link; both a false answer and an
// exception make open_whatsapp return false.
TEST(OpenWhatsapp, HandsTheLinkToTheLauncherAndReportsItsAnswer) {
    const struct Case {
        FakeLauncher::Mode mode;
        bool expected;
    } cases[] = {
        {FakeLauncher::Mode::succeed, true}, {FakeLauncher::Mode::fail, false}, {FakeLauncher::Mode::raise, false}};
    for (const auto& c : cases) {
        FakeLauncher launcher(c.mode);
        EXPECT_EQ(open_whatsapp(launcher, "+5491100001111", "Hola Juan"), c.expected);
        EXPECT_EQ(launcher.urls, std::vector<std::string>{"https://wa.me/5491100001111?text=Hola+Juan"});
    }
}

// A WhatsApp number found on the lead's site wins whatever the line type and is used as written.
// Without one, the chat goes to telefono unchanged, a fixed line included.
TEST(ChatNumber, TheSitesWhatsAppThenThePhone) {
    const auto typed = [](LineType type, const std::string& whatsapp) {
        Contact c = lead();
        c.telefono = "+5493414217788";
        c.tipo_linea = type;
        c.whatsapp = whatsapp;
        return c;
    };
    const struct {
        const char* what;
        Contact lead;
        std::string chat;
    } cases[] = {
        {"fixed line with a site WhatsApp", typed(LineType::Fixed, "+5493415550101"), "+5493415550101"},
        {"mobile with a site WhatsApp", typed(LineType::Mobile, "+5493415550101"), "+5493415550101"},
        // A WhatsApp Business landline, as the site's link writes it: used as it is.
        {"site WhatsApp on a landline", typed(LineType::Mobile, "+543414217700"), "+543414217700"},
        {"fixed line alone", typed(LineType::Fixed, ""), "+5493414217788"},
        {"mobile alone", typed(LineType::Mobile, ""), "+5493414217788"},
        {"unknown alone", typed(LineType::Unknown, ""), "+5493414217788"},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_number(c.lead), c.chat) << c.what;
}
