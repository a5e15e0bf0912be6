/*
 * Tests for the lead list: the order `sorted_lead_rows` gives, each card's colours, texts and
 * layout, the model's roles, and how the view answers clicks, keys, redraws and painting. The
 * helpers build `LeadRow` records whose phone encodes their input position, so a test can trace
 * any row back to where it came from. The view tests share a fixture that shows a real 1200×400
 * window. Its rows are set and pending events are processed before each query. Positions for
 * clicks and pixel reads come from `CardGeometry` applied to the row's visual rect.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lead_card_delegate.h"
#include "app/lead_list_model.h"
#include "app/lead_list_view.h"

namespace korvante {
namespace {

// Sets only the fields passed; `facebook` and `tipo_linea` keep their defaults. Every row gets the
// same default phone, so tests that must tell rows apart pass their own.
LeadRow lead(const std::string& nombre, const std::string& telefono = "+5491100000000", const std::string& email = "",
             const std::string& website = "", const std::string& instagram = "", bool contacted = false) {
    LeadRow row;
    row.contact.nombre = nombre;
    row.contact.telefono = telefono;
    row.contact.email = email;
    row.contact.website = website;
    row.contact.instagram = instagram;
    row.contacted = contacted;
    return row;
}

// Takes the row by value and returns the changed copy, since `lead` has no Facebook parameter.
LeadRow with_facebook(LeadRow row, const std::string& facebook) {
    row.contact.facebook = facebook;
    return row;
}

// The phone is the fixed prefix plus the index, so it names the input position: index 3 gives
// "+549110000003".
std::vector<LeadRow> leads_named(const std::vector<std::string>& names) {
    std::vector<LeadRow> rows;
    for (std::size_t i = 0; i < names.size(); ++i) rows.push_back(lead(names[i], "+54911000000" + std::to_string(i)));
    return rows;
}

// The cases pin the order to the lower-cased name compared by code point. "Á" lowers to U+00E1,
// which is above "z" (U+007A). "1" (U+0031) is below "a" (U+0061).
TEST(SortedLeadRows, LowerCasedCodePointOrderAndStable) {
    struct Case {
        const char* what;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"accented capital sorts after z",
         {"Ábaco Inmuebles", "Zeta Propiedades"},
         {"Zeta Propiedades", "Ábaco Inmuebles"}},
        {"digits before letters", {"Casa A", "Casa 1"}, {"Casa 1", "Casa A"}},
        {"equal keys keep insertion order",
         {"casa Norte", "Casa norte", "CASA NORTE"},
         {"casa Norte", "Casa norte", "CASA NORTE"}},
        {"equal keys keep insertion order, reversed", {"Casa norte", "casa Norte"}, {"Casa norte", "casa Norte"}},
        {"lower-casing reaches accented letters", {"ÉLITE Hogar", "éclair Casas"}, {"éclair Casas", "ÉLITE Hogar"}},
        // UTF-16 order would put the surrogate pair of U+1F3E0 before U+FF21.
        {"above U+FFFF after U+E000..U+FFFF",
         {"\U0001F3E0 Casa", "\uFF21 Ancha", "\uE000 Privada"},
         {"\uE000 Privada", "\uFF21 Ancha", "\U0001F3E0 Casa"}},
        {"empty", {}, {}},
    };
    // Each case is run twice over: first for the order of names, then for whether the phone still
    // matches each name's input position.
    for (const Case& c : cases) {
        std::vector<LeadRow> input = leads_named(c.input);
        const std::vector<LeadRow> sorted = sorted_lead_rows(input);
        std::vector<std::string> names;
        for (const LeadRow& row : sorted) names.push_back(row.contact.nombre);
        EXPECT_EQ(names, c.expected) << c.what;
        // Each record travels whole: its phone still names its input position.
        for (const LeadRow& row : sorted) {
            // Names within a case are distinct strings, so `find` gives each row's one input
            // position.
            const auto pos = std::find(c.input.begin(), c.input.end(), row.contact.nombre) - c.input.begin();
            EXPECT_EQ(row.contact.telefono, "+54911000000" + std::to_string(pos)) << c.what;
        }
    }
}

// Equal keys must keep input order, checked pairwise by phone across the whole result.
TEST(SortedLeadRows, StableOverManyEqualKeys) {
    // Enough rows that a sort which is only stable on short runs shows it.
    const char* variants[] = {"casa Norte", "Casa norte", "CASA NORTE", "Zeta", "zeta", "Ábaco", "ábaco"};
    std::vector<LeadRow> input;
    // Because 5 and 7 are coprime, `(i * 5) % 7` visits all seven variants in turn. The phones run
    // from "+54911100000" to "+54911100499", all the same length, so string order equals input
    // order.
    for (int i = 0; i < 500; ++i) input.push_back(lead(variants[(i * 5) % 7], "+54911" + std::to_string(100000 + i)));
    const std::vector<LeadRow> sorted = sorted_lead_rows(input);
    ASSERT_EQ(sorted.size(), input.size());
    // Qt's `toLower` folds the three "casa norte" spellings to one key; accents stay, so "ábaco"
    // differs from "abaco".
    auto key = [](const LeadRow& r) { return QString::fromStdString(r.contact.nombre).toLower(); };
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (key(sorted[i - 1]) == key(sorted[i])) {
            EXPECT_LT(sorted[i - 1].contact.telefono, sorted[i].contact.telefono) << i;
        }
    }
    // The lowered keys are "casa norte", "zeta" and "ábaco", and "á" is above "z", so "ábaco" is
    // last.
    EXPECT_EQ(key(sorted.front()), "casa norte");
    EXPECT_EQ(key(sorted.back()), "ábaco");
}

// The cases show a star and gold colours only for a lead with both an e-mail and a web site.
// Either one alone gives a plain card. A contacted card swaps only its background, keeping the
// gold name and button.
TEST(CardStyle, ColoursAndTextsPerKindOfLead) {
    struct Case {
        const char* what;
        LeadRow row;
        const char* background;
        QString name_text;
        const char* name_color;  // nullptr: the theme's
        QString extra_text;
        const char* button_fill;  // nullptr: the theme's
        QString spoken;           // the card's accessible name
    };
    const Case cases[] = {
        {"gold", lead("Oro SA", "+5491111111111", "a@oro.com", "oro.com", "@oro"), "#0f3a61", "⭐ Oro SA", "#00e5ff",
         "📧 a@oro.com  |  📸 @oro", "#1e5bb9",
         "Oro SA, lead oro, +5491111111111, email a@oro.com, Instagram @oro, sin Facebook"},
        {"gold, contacted", lead("Oro SA", "+5491111111111", "a@oro.com", "oro.com", "@oro", true), "#1a3a1a",
         "⭐ Oro SA", "#00e5ff", "📧 a@oro.com  |  📸 @oro", "#1e5bb9",
         "Oro SA, lead oro, +5491111111111, email a@oro.com, Instagram @oro, sin Facebook, contactado"},
        {"plain", lead("Casa", "+5491122222222", "", "", "@casa"), "#2b2b2b", "Casa", nullptr, "📧 -  |  📸 @casa",
         nullptr, "Casa, +5491122222222, sin email, Instagram @casa, sin Facebook"},
        {"plain, contacted", lead("Casa", "+5491122222222", "c@casa.com", "", "", true), "#1a3a1a", "Casa", nullptr,
         "📧 c@casa.com  |  📸 -", nullptr,
         "Casa, +5491122222222, email c@casa.com, sin Instagram, sin Facebook, contactado"},
        {"web site without e-mail is not gold", lead("Web", "+5491133333333", "", "web.com"), "#2b2b2b", "Web", nullptr,
         "📧 -  |  📸 -", nullptr, "Web, +5491133333333, sin email, sin Instagram, sin Facebook"},
        {"no phone, Facebook only", with_facebook(lead("Club", ""), "fb.com/club"), "#2b2b2b", "Club", nullptr,
         "📧 -  |  📸 -", nullptr, "Club, sin teléfono, sin email, sin Instagram, Facebook fb.com/club"},
    };
    // `index(i)` is compared with `cases[i]`, so the test relies on `set_rows` keeping the order
    // it is given.
    LeadListModel model;
    std::vector<LeadRow> rows;
    for (const Case& c : cases) rows.push_back(c.row);
    model.set_rows(rows);
    ASSERT_EQ(static_cast<std::size_t>(model.rowCount()), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(model.index(static_cast<int>(i)).data(Qt::AccessibleTextRole).toString(), c.spoken) << c.what;
        // `card_style` is taken straight from the row, apart from the model.
        const CardStyle s = card_style(c.row);
        EXPECT_EQ(s.background, QColor(c.background)) << c.what;
        EXPECT_EQ(s.name_text, c.name_text) << c.what;
        EXPECT_EQ(s.name_color_is_theme, c.name_color == nullptr) << c.what;
        if (c.name_color != nullptr) {
            EXPECT_EQ(s.name_color, QColor(c.name_color)) << c.what;
        }
        EXPECT_EQ(s.extra_text, c.extra_text) << c.what;
        EXPECT_EQ(s.phone_text, QString::fromStdString(c.row.contact.telefono)) << c.what;
        EXPECT_EQ(s.gold, c.button_fill != nullptr) << c.what;
        if (c.button_fill != nullptr) {
            EXPECT_EQ(s.button_fill, QColor(c.button_fill)) << c.what;
            // Every gold card shares one hover shade.
            EXPECT_EQ(s.button_hover, QColor("#1a61c9")) << c.what;
        } else {
            // A non-gold card carries an invalid fill, which leaves the button to the theme.
            EXPECT_FALSE(s.button_fill.isValid()) << c.what;
        }
    }
}

TEST(CardStyle, FixedLinesCarryAMarkThatIsAlsoSpoken) {
    LeadListModel model;
    std::vector<LeadRow> rows;
    // Three rows with the same number that differ only in line type; only Fixed gets the visible
    // mark and the spoken "teléfono fijo".
    for (const LineType type : {LineType::Fixed, LineType::Mobile, LineType::Unknown}) {
        rows.push_back(lead("Casa", "+5493414217788"));
        rows.back().contact.tipo_linea = type;
    }
    EXPECT_EQ(card_style(rows[0]).line_mark, "☎ fijo");
    EXPECT_EQ(card_style(rows[1]).line_mark, "");
    EXPECT_EQ(card_style(rows[2]).line_mark, "");
    model.set_rows(rows);
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(),
              "Casa, +5493414217788, teléfono fijo, sin email, sin Instagram, sin Facebook");
    EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(),
              "Casa, +5493414217788, sin email, sin Instagram, sin Facebook");
}

TEST(CardGeometry, ColumnsFromTheLeftAndButtonAtTheRight) {
    // For the row (0,37,1200,37), the card is inset 10 px at each side and 1 px top and bottom: x
    // 10, width 1180, y 38, height 35. The button's right edge sits 15 px inside the card's right
    // edge: 1190 − 15 − 80 = 1095. It is placed 4 px down from the card's top, leaving 9 px of the
    // 35 px around its 26 px height.
    const CardGeometry g = CardGeometry::for_row(QRect(0, 37, 1200, 37));
    EXPECT_EQ(g.card, QRect(10, 38, 1180, 35));
    EXPECT_EQ(g.name, QRect(25, 38, 300, 35));
    EXPECT_EQ(g.extra, QRect(350, 38, 350, 35));
    EXPECT_EQ(g.phone, QRect(720, 38, 150, 35));
    EXPECT_EQ(g.button, QRect(1095, 42, 80, 26));

    // Narrower than the columns: the text gives way, the button stays whole at the right.
    const CardGeometry narrow = CardGeometry::for_row(QRect(0, 0, 600, 37));
    // At width 600 the same rule gives 590 − 15 − 80 = 495. The name keeps its 300 px, ending at
    // 325.
    EXPECT_EQ(narrow.button, QRect(495, 5, 80, 26));
    EXPECT_EQ(narrow.name, QRect(25, 1, 300, 35));
    // Each text column must end at least 15 px left of the button: for the narrow row, at or
    // before 480.
    for (const QRect& r : {narrow.name, narrow.extra, narrow.phone}) {
        EXPECT_LE(r.left() + r.width(), narrow.button.left() - 15);
    }

    // The line mark follows the phone's text, as far as the button's margin allows.
    EXPECT_EQ(g.mark_after(842), QRect(848, 38, 44, 35));
    const CardGeometry tight = CardGeometry::for_row(QRect(0, 0, 990, 37));
    // At width 990 the button starts at 980 − 15 − 80 = 885. The mark must stop 15 px before it,
    // at 870, leaving 870 − 848 = 22 px.
    EXPECT_EQ(tight.mark_after(842), QRect(848, 1, 22, 35));
    // In the narrow row the limit is 480, which is left of 848, so the mark gets no width.
    EXPECT_EQ(narrow.mark_after(842).width(), 0);
}

TEST(LeadListModel, RolesOfARow) {
    LeadListModel model;
    model.set_rows({lead("Oro SA", "+5491111111111", "a@oro.com", "oro.com", ""), lead("Casa", "+5491122222222")});
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex first = model.index(0);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), "Oro SA");
    EXPECT_EQ(first.data(LeadListModel::PhoneRole).toString(), "+5491111111111");
    const QString spoken = first.data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.contains("Oro SA") && spoken.contains("a@oro.com") && spoken.contains("+5491111111111"))
        << spoken.toStdString();
    // Cards are read-only; activating one must not open an editor.
    EXPECT_FALSE(model.flags(first).testFlag(Qt::ItemIsEditable));
    // Whole, for where the card's columns cut the texts short.
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), spoken);
}

class LeadListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view_.resize(1200, 400);
        view_.show();
        // Geometry, clicks and grabs need a mapped window; the test stops here if it never
        // appears.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }

    void show_rows(std::vector<LeadRow> rows) {
        view_.set_rows(std::move(rows));
        // Lets layout and pending repaints finish, so `visualRect` and grabbed pixels reflect the
        // new rows.
        QApplication::processEvents();
    }

    // Click targets come from the row's current visual rect, so they follow any change of order or
    // scroll.
    CardGeometry geometry_of(int row) const {
        return CardGeometry::for_row(view_.visualRect(view_.lead_model()->index(row)));
    }

    QWidget* viewport() { return view_.viewport(); }

    LeadListView view_;
};

std::vector<LeadRow> four_leads() {
    // The four phones end in 1 to 4, so a requested phone names its lead.
    return {lead("Alfa", "+5491100000001", "a@alfa.com", "alfa.com"), lead("Beta", "+5491100000002"),
            lead("Gama", "+5491100000003", "", "", "@gama", true), lead("Delta", "+5491100000004")};
}

TEST_F(LeadListViewTest, ButtonClickRequestsThatRowsPhone) {
    EXPECT_EQ(view_.objectName(), "scroll_list");
    QSignalSpy spy(&view_, &LeadListView::chat_requested);
    const std::vector<LeadRow> leads = four_leads();
    // The second order is the list redrawn: each button must follow its own lead.
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3}, {3, 2, 0, 1}};
    for (const auto& order : orders) {
        std::vector<LeadRow> rows;
        for (std::size_t i : order) rows.push_back(leads[i]);
        show_rows(std::move(rows));
        // The cards fill the list's width, so the button sits at its right edge.
        EXPECT_EQ(view_.visualRect(view_.lead_model()->index(0)).width(), viewport()->width());
        for (int k = 0; k < 4; ++k) {
            spy.clear();
            // Exactly one request per click on a button's centre, before the next row is tried.
            QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, geometry_of(k).button.center());
            ASSERT_EQ(spy.count(), 1) << "row " << k;
            // The phone must be that of the lead now at row `k` in this order, not the one that
            // was there before the redraw.
            EXPECT_EQ(spy.at(0).at(0).toString().toStdString(),
                      leads[order[static_cast<std::size_t>(k)]].contact.telefono)
                << "row " << k;
        }
    }
}

TEST_F(LeadListViewTest, ClicksThatAreNotAButtonClickRequestNothing) {
    show_rows(four_leads());
    QSignalSpy spy(&view_, &LeadListView::chat_requested);
    const CardGeometry g = geometry_of(1);

    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, g.name.center());
    // Five pixels left of the button is still on the card but outside the button.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(g.button.left() - 5, g.button.center().y()));
    QTest::mouseClick(viewport(), Qt::RightButton, Qt::NoModifier, g.button.center());
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 350));  // below the last card

    // Pressed on one button, released on another; pressed beside a button, released on it.
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, g.button.center());
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, geometry_of(2).button.center());
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, g.phone.center());
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, g.button.center());

    // Pressed, then the list is redrawn (a search posting a refresh) before the release:
    // the row under the pointer may now be another lead.
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, g.button.center());
    // The rows are set anew between press and release, while the pointer stays on the same spot.
    show_rows(four_leads());
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, g.button.center());

    // None of these presses, releases or clicks requests a chat.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(LeadListViewTest, OnlyEnterOnTheCurrentCardRequestsItsChat) {
    show_rows(leads_named({"Casa 1 Inmobiliaria", "Casa Norte", "Inmobiliaria Oeste", "Zeta"}));
    QSignalSpy spy(&view_, &LeadListView::chat_requested);
    view_.setFocus();
    view_.setCurrentIndex(view_.lead_model()->index(0));
    // Type-ahead with spaces moves to the card typed and opens nothing.
    QTest::keyClicks(&view_, "Casa N");
    // "Casa 1 Inmobiliaria" also starts with "Casa ", so only the typed "N" moves the current card
    // to row 1.
    EXPECT_EQ(view_.currentIndex().row(), 1);
    // A space after type-ahead neither opens the card nor requests anything.
    QTest::keyClick(&view_, Qt::Key_Space);
    EXPECT_EQ(spy.count(), 0);

    QTest::keyClick(&view_, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    // Row 1 holds input index 1, because these names are given already in display order.
    EXPECT_EQ(spy.at(0).at(0).toString(), "+549110000001");
    QTest::keyClick(&view_, Qt::Key_Down);
    // Down moves to row 2, and keypad Enter requests its chat like Return does.
    QTest::keyClick(&view_, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), "+549110000002");
}

TEST_F(LeadListViewTest, TypeAheadIgnoresCaseAndAccents) {
    // Display order: code points, so the accented name comes last.
    show_rows(leads_named({"Casa Norte", "Peña Hogar", "Zeta", "Ábaco Inmuebles"}));
    view_.setFocus();
    struct Case {
        const char* typed;
        int row;
    } cases[] = {{"ab", 3}, {"ABACO I", 3}, {"pena", 1}, {"zeta", 2}, {"xyz", 0}};
    for (const Case& c : cases) {
        view_.keyboardSearch(QString());  // a new word, whatever the typing interval
        // Resetting to row 0 makes a search that found nothing show as row 0.
        view_.setCurrentIndex(view_.lead_model()->index(0));
        QTest::keyClicks(&view_, c.typed);
        EXPECT_EQ(view_.currentIndex().row(), c.row) << c.typed;
    }
}

TEST_F(LeadListViewTest, ARedrawKeepsTheCurrentCardAndTheScrollPosition) {
    std::vector<LeadRow> many;
    // Names "Lead 100" to "Lead 159"; phones add 1000 + i, so row 30 has "+549110001030".
    for (int i = 0; i < 60; ++i) many.push_back(lead("Lead " + std::to_string(100 + i), "+54911000" + std::to_string(1000 + i)));
    show_rows(many);
    view_.setCurrentIndex(view_.lead_model()->index(30));
    view_.scrollTo(view_.currentIndex(), QAbstractItemView::PositionAtCenter);
    const int scroll = view_.verticalScrollBar()->value();
    // Without a scroll offset, the later equality would prove nothing.
    ASSERT_GT(scroll, 0);

    // A city adds leads that sort before the current one.
    many.insert(many.begin(), lead("Lead 000", "+5491100000999"));
    // The current lead moves down to row 31, yet the view must still point at it and keep the same
    // scroll value.
    show_rows(many);
    EXPECT_EQ(view_.currentIndex().data(LeadListModel::PhoneRole).toString(), "+549110001030");
    EXPECT_EQ(view_.verticalScrollBar()->value(), scroll);

    // Gone from the list (cleared): nothing to keep.
    show_rows({lead("Otro", "+5491100000001")});
    // Once its phone has left the list, the former current lead cannot stay current.
    EXPECT_NE(view_.currentIndex().data(LeadListModel::PhoneRole).toString(), "+549110001030");
}

TEST_F(LeadListViewTest, PaintsWhenTheTextCacheHoldsNothing) {
    // With no room in the cache every insert is refused and its object deleted at once;
    // painting must not touch it afterwards (AddressSanitizer reports it if it does).
    view_.card_delegate()->set_text_cache_capacity(0);
    show_rows(four_leads());
    const QImage picture = view_.grab().toImage();
    const CardGeometry g = geometry_of(0);
    // Three pixels inside the left edge of row 0, Alfa's gold card, must show the gold background.
    EXPECT_EQ(picture.pixelColor(g.card.left() + 3, g.card.center().y()), QColor("#0f3a61"));
}

TEST_F(LeadListViewTest, PaintsTheLineMarkBesideTheNumberOfAFixedLine) {
    std::vector<LeadRow> rows = {lead("Fijo", "+5493414217788"), lead("Movil", "+5493415550101")};
    rows[0].contact.tipo_linea = LineType::Fixed;
    rows[1].contact.tipo_linea = LineType::Mobile;
    show_rows(rows);
    const QImage picture = viewport()->grab().toImage();
    // Pixels of the mark's amber between the middle of the phone column and the button.
    auto amber_pixels = [&](int row) {
        const CardGeometry g = geometry_of(row);
        int found = 0;
        // Scans from the phone column's centre to the button's left padding, where the mark is
        // drawn.
        for (int x = g.phone.center().x(); x < g.button.left() - CardGeometry::BUTTON_PAD; ++x) {
            for (int y = g.card.top(); y <= g.card.bottom(); ++y) {
                const QColor c = picture.pixelColor(x, y);
                // A colour within a summed channel distance of 40 from #f0b429 counts, which
                // allows for antialiased edges.
                if (std::abs(c.red() - 0xf0) + std::abs(c.green() - 0xb4) + std::abs(c.blue() - 0x29) < 40) ++found;
            }
        }
        return found;
    };
    // The fixed line shows some amber; the mobile line shows none.
    EXPECT_GT(amber_pixels(0), 5);
    EXPECT_EQ(amber_pixels(1), 0);
}

TEST_F(LeadListViewTest, PaintsCardAndButtonColoursWithHover) {
    // The window's theme sets the button colour; a style sheet on the list (which repaints
    // the list's own palette) must not change it.
    const QPalette app_palette = QApplication::palette();
    QPalette theme = app_palette;
    theme.setColor(QPalette::Button, QColor("#1f6aa5"));
    QApplication::setPalette(theme);
    // Restores the application palette when the test ends, including an early return from a failed
    // ASSERT, so later tests see the original theme.
    struct RestorePalette {
        QPalette saved;
        ~RestorePalette() { QApplication::setPalette(saved); }
    } restore{app_palette};
    view_.setStyleSheet("QListView#scroll_list { background: #2b2b2b; border: none; }");
    show_rows(four_leads());  // Alfa gold, Beta plain, Gama contacted, Delta plain

    // Each call grabs the viewport afresh, so it shows the repaint that hover caused.
    auto pixel = [this](const QPoint& p) { return viewport()->grab().toImage().pixelColor(p).name(); };
    // A point of the card between the phone and the button, and one inside the button left
    // of its text.
    auto card_point = [this](int row) {
        const CardGeometry g = geometry_of(row);
        return QPoint(g.button.left() - 8, g.card.top() + 3);
    };
    auto button_point = [this](int row) {
        const CardGeometry g = geometry_of(row);
        return QPoint(g.button.left() + 4, g.button.center().y());
    };
    EXPECT_EQ(pixel(card_point(0)), "#0f3a61");
    EXPECT_EQ(pixel(card_point(1)), "#2b2b2b");
    EXPECT_EQ(pixel(card_point(2)), "#1a3a1a");
    EXPECT_EQ(pixel(button_point(0)), "#1e5bb9");
    // A plain card's button takes the theme's Button colour, in spite of the list's style sheet.
    EXPECT_EQ(pixel(button_point(1)), "#1f6aa5");

    QTest::mouseMove(viewport(), geometry_of(0).button.center());
    // Hovering the gold button marks row 0 and gives it the gold hover shade; row 1's button stays
    // unchanged.
    EXPECT_EQ(view_.card_delegate()->hovered_row(), 0);
    EXPECT_EQ(pixel(button_point(0)), "#1a61c9");
    EXPECT_EQ(pixel(button_point(1)), "#1f6aa5");

    QTest::mouseMove(viewport(), geometry_of(1).button.center());
    // Leaving row 0's button returns it to its gold fill.
    EXPECT_EQ(pixel(button_point(0)), "#1e5bb9");
    // The theme's own hover shade, to within rounding.
    const QColor hovered_theme(pixel(button_point(1)));
    const QColor theme_hover("#144870");
    EXPECT_LE(std::abs(hovered_theme.red() - theme_hover.red()) +
                  std::abs(hovered_theme.green() - theme_hover.green()) +
                  std::abs(hovered_theme.blue() - theme_hover.blue()),
              3)
        << hovered_theme.name().toStdString();

    QTest::mouseMove(viewport(), geometry_of(1).name.center());
    // Over the name, hover is cleared (−1), so row 1's button goes back to the theme's fill.
    EXPECT_EQ(view_.card_delegate()->hovered_row(), -1);
    EXPECT_EQ(pixel(button_point(1)), "#1f6aa5");
}

}  // namespace
}  // namespace korvante
