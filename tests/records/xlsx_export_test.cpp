/*
 * Exercises write_leads_workbook by writing real workbooks into scratch folders and reading them
 * back with openpyxl, which shares no code with the writer. read_back runs an embedded Python
 * script through popen; the script checks the zip container, the order of cells and the marking of
 * edge white space, then prints the sheet as JSON after a "JSON:" marker, which read_back parses.
 * cell, expect_plain_text and expect_link pick one cell out of that JSON and check its value, link
 * and style. The tests cover headers, styles and widths, text fidelity, cutting at a cell's length
 * limit, which values become links, the sheet's link limit, the stage columns, and failed saves,
 * where FileSizeLimit makes the disk look full.
 */
#include "records/xlsx_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::read_file;
using korvante::testing::TempDir;
using korvante::testing::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The workbook is read back by openpyxl, a reader that shares nothing with the writer. Each cell
// becomes its value, the Python type of that value, its link (target and location joined as
// Excel joins them) and, when the cell has a style, its font, fill and alignment. Before that the
// file must pass what `python3 -m zipfile -t` checks, and what Excel needs but openpyxl does not:
// rows, and the cells within a row, in order; text with white space at either end marked to keep it.
constexpr const char* READ_BACK_SCRIPT = R"PY(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
import openpyxl
from openpyxl.utils.cell import coordinate_to_tuple
from openpyxl.packaging.relationship import RelationshipList
from openpyxl.utils import get_column_letter

# openpyxl finds each link's relationship by a linear search, which makes a sheet with tens of
# thousands of links take minutes to load; an index by id gives the same answers in seconds.
_linear_lookup = RelationshipList.__getitem__
def _lookup_by_id(self, key):
    index = self.__dict__.get("_by_id")
    if index is None or index[0] is not self.Relationship:
        index = (self.Relationship, {r.Id: r for r in self.Relationship})
        self.__dict__["_by_id"] = index
    return index[1][key] if key in index[1] else _linear_lookup(self, key)
RelationshipList.__getitem__ = _lookup_by_id

def rgb(color):
    return color.rgb if color is not None and color.type == "rgb" else None

# Excel stores characters that XML cannot hold as "_xHHHH_" and reads them back; openpyxl leaves
# the escapes in the text, so they are undone here as Excel undoes them.
def excel_text(value):
    if not isinstance(value, str):
        return value
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), value)

def check_container(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("corrupt zip entry " + bad)
        main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        for name in z.namelist():
            if not re.fullmatch(r"xl/worksheets/[^/]+[.]xml", name):
                continue
            last = (0, 0)
            for _, el in ET.iterparse(z.open(name)):
                if el.tag == main + "c":
                    here = coordinate_to_tuple(el.get("r"))
                    if here <= last:
                        sys.exit(name + ": cell " + el.get("r") + " out of order")
                    last = here
                elif el.tag == main + "t" and el.text and el.text != el.text.strip(" \t\n\r"):
                    if el.get("{http://www.w3.org/XML/1998/namespace}space") != "preserve":
                        sys.exit(name + ": white space of " + repr(el.text) + " not kept")
                el.clear()

def describe(cell):
    value = excel_text(cell.value)
    d = {"value": value, "type": type(value).__name__}
    if cell.hyperlink is not None:
        link = cell.hyperlink.target or ""
        if cell.hyperlink.location:
            link += "#" + cell.hyperlink.location
        d["link"] = link
    if cell.has_style:
        f = cell.font
        d["font"] = {"color": rgb(f.color), "bold": bool(f.b), "size": f.sz, "underline": f.u}
        d["fill"] = {"pattern": cell.fill.patternType, "fg": rgb(cell.fill.fgColor), "bg": rgb(cell.fill.bgColor)}
        d["align"] = cell.alignment.horizontal
    return d

check_container(sys.argv[1])
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
widths = {}
for dim in ws.column_dimensions.values():
    if dim.customWidth:
        for i in range(dim.min, dim.max + 1):
            widths[get_column_letter(i)] = dim.width
wanted = set(int(r) for r in sys.argv[2].split(",")) if len(sys.argv) > 2 else None
rows, links = {}, 0
for row in ws.iter_rows():
    links += sum(1 for c in row if c.hyperlink is not None)
    if wanted is None or row[0].row in wanted:
        rows[row[0].row] = [describe(c) for c in row]
print("JSON:" + json.dumps({"sheets": wb.sheetnames, "widths": widths, "links": links, "rows": rows}))
)PY";

// python3-openpyxl installs into the distribution's interpreter; a python3 earlier on PATH (pyenv,
// a virtualenv) may not have it. KORVANTE_PYTHON names another interpreter that has it.
std::string python() {
    // An unset or empty variable falls back to the distribution's interpreter.
    const char* chosen = std::getenv("KORVANTE_PYTHON");
    return chosen && *chosen ? chosen : "/usr/bin/python3";
}

// Rows are keyed by their number in the sheet (1 is the header); `only_rows` ("2,3") limits the
// cells described, not the links counted.
json read_back(const fs::path& xlsx, const std::string& only_rows = "") {
    // The script is written into a scratch folder of its own on each call, so nothing outside the
    // test depends on it being installed.
    TempDir scratch;
    write_file(scratch / "read_back.py", READ_BACK_SCRIPT);
    // Each argument is wrapped in single quotes so that paths holding spaces reach Python as one
    // argument each.
    std::string command = "'" + python() + "' '" + (scratch / "read_back.py").string() + "' '" + xlsx.string() + "'";
    if (!only_rows.empty())
        command += " " + only_rows;
    // Python's error output is merged into the pipe so that a traceback is part of what the
    // failure message below shows.
    command += " 2>&1";
    std::string output;
    // All output is read until end of file before pclose waits for the script; the exit status
    // pclose returns is then checked as a wait status.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            // The last "JSON:" is taken, so warnings printed earlier do not matter; the payload
            // starts five characters later, right after the marker.
            const auto at = output.rfind("JSON:");
            if (at != std::string::npos)
                return json::parse(output.substr(at + 5));
        }
    }
    // Reached when popen fails, the script exits non-zero or prints no marker; it records a
    // non-fatal failure with at most 4,000 characters of the output.
    ADD_FAILURE() << "reading " << xlsx << " back with openpyxl failed (scripts/install-deps installs "
                  << "python3-openpyxl):\n"
                  << output.substr(0, 4000);
    // Callers follow with ASSERT_TRUE(sheet.contains("rows")), which this empty object fails,
    // ending the test before any cell is looked up.
    return json::object();
}

const json& cell(const json& sheet, int row, char column) {
    // Rows are JSON object keys holding the row number as text, and columns are array positions
    // counted from 'A': cell(sheet, 3, 'E') is sheet["rows"]["3"][4].
    return sheet["rows"][std::to_string(row)][column - 'A'];
}

// The names in a folder, compared before and after an export to show that it leaves no temporary
// file and adds no file of its own.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Builds a row from the Contact fields in this order plus the contacted flag; WhatsApp and status
// keep their defaults unless a test sets them afterwards.
ExportRow lead(std::string nombre, std::string telefono, std::string website, std::string email, std::string instagram,
               std::string facebook, bool contacted) {
    return {Contact{std::move(nombre), std::move(telefono), std::move(website), std::move(email), std::move(instagram),
                    std::move(facebook)},
            contacted};
}

// A plain cell has the given text, no hyperlink and no style of its own; the script only reports a
// font for a cell that has a style.
void expect_plain_text(const json& c, const std::string& text, const std::string& what) {
    EXPECT_EQ(c["value"], text) << what;
    EXPECT_FALSE(c.contains("link")) << what;
    EXPECT_FALSE(c.contains("font")) << what << " has a style of its own";
}

// The link style the export gives: colour FF0000EE, single underline, not bold, no fill pattern
// and no alignment. The link target is compared with the location joined on, as the script joins
// them.
void expect_link(const json& c, const std::string& text, const std::string& target, const std::string& what) {
    EXPECT_EQ(c["value"], text) << what;
    EXPECT_EQ(c.value("link", ""), target) << what;
    // ASSERT inside a helper only returns from the helper; the calling test carries on with its
    // other checks.
    ASSERT_TRUE(c.contains("font")) << what;
    EXPECT_EQ(c["font"]["color"], "FF0000EE") << what;
    EXPECT_EQ(c["font"]["underline"], "single") << what;
    EXPECT_EQ(c["font"]["bold"], false) << what;
    EXPECT_EQ(c["fill"]["pattern"], nullptr) << what;
    EXPECT_EQ(c["align"], nullptr) << what;
}

}  // namespace

TEST(XlsxExport, WritesTheStyledSheetInTheGivenOrder) {
    TempDir dir;
    const fs::path target = dir / "prospectos.xlsx";
    // An earlier file at the target is replaced, and the folder check below shows it is the only
    // file left.
    write_file(target, "an earlier export");
    // Insertion order, not name order: the export must not sort.
    std::vector<ExportRow> rows = {
        lead("Zeta Propiedades", "+5493415550000", "https://zeta.com.ar", "info@zeta.com.ar", "@estudio.norte",
             "ZetaProp", true),
        lead("Ábaco Inmuebles", "+541143210000", "", "ventas@abaco.com", "", "", false),
        lead("Casa Sol", "+5493515550001", "http://casasol.com.ar/contacto?x=1#mapa", "", "@@casa@sol", "", true),
        lead("Aaa", "+5492615550002", "", "", "", "", false),
    };
    rows[1].contact.whatsapp = "+5491155550111";
    write_leads_workbook(rows, target);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"prospectos.xlsx"});

    const json sheet = read_back(target);
    ASSERT_TRUE(sheet.contains("rows"));
    EXPECT_EQ(sheet["sheets"], json::array({"Prospectos Korvante"}));
    // The header row plus the four leads.
    EXPECT_EQ(sheet["rows"].size(), 5u);

    const char* headers[] = {"⭐ Scoring", "Nombre del Negocio", "Teléfono",      "Email",
                             "Instagram", "Facebook",           "Web / Landing", "Estado",
                             "WhatsApp",  "Etapa",              "Notas",         "Seguimiento"};
    // Every row has the twelve columns, the last ones empty where a lead has no value.
    for (const auto& [number, cells] : sheet["rows"].items()) ASSERT_EQ(cells.size(), 12u) << "row " << number;
    // Every header has white bold 12-point text on a solid fill, centred, and no link.
    for (char col = 'A'; col <= 'L'; ++col) {
        const json& h = cell(sheet, 1, col);
        SCOPED_TRACE(std::string("header ") + col);
        EXPECT_EQ(h["value"], headers[col - 'A']);
        EXPECT_FALSE(h.contains("link"));
        ASSERT_TRUE(h.contains("font"));
        EXPECT_EQ(h["font"], (json{{"color", "FFFFFFFF"}, {"bold", true}, {"size", 12.0}, {"underline", nullptr}}));
        EXPECT_EQ(h["fill"], (json{{"pattern", "solid"}, {"fg", "FF1F538D"}, {"bg", "FF1F538D"}}));
        EXPECT_EQ(h["align"], "center");
    }
    // The script only reports columns with a custom width, so all twelve columns A to L must have
    // one, each 25.
    EXPECT_EQ(
        sheet["widths"],
        (json{{"A", 25.0}, {"B", 25.0}, {"C", 25.0}, {"D", 25.0}, {"E", 25.0}, {"F", 25.0}, {"G", 25.0}, {"H", 25.0},
              {"I", 25.0}, {"J", 25.0}, {"K", 25.0}, {"L", 25.0}}));

    // Every value is a string; the phone keeps its "+" and is not read as a number.
    for (const auto& [number, cells] : sheet["rows"].items())
        for (const json& c : cells) {
            // Empty cells come back as null with type NoneType, so only filled cells have to be
            // text.
            if (!c["value"].is_null()) {
                EXPECT_EQ(c["type"], "str") << "row " << number << ": " << c["value"];
            }
        }

    // Only row 2, which has a web site and an e-mail among its other values, is gold; rows 3 and 4
    // have just one of the two and row 5 neither, and all three are "Estándar".
    expect_plain_text(cell(sheet, 2, 'A'), "LEAD ORO ⭐", "gold lead");
    expect_plain_text(cell(sheet, 2, 'B'), "Zeta Propiedades", "name");
    expect_plain_text(cell(sheet, 2, 'C'), "+5493415550000", "phone");
    expect_plain_text(cell(sheet, 2, 'D'), "info@zeta.com.ar", "e-mail");
    // A handle links to the profile base followed by the handle without its "@"; the Facebook and
    // e-mail values next to it stay plain text.
    expect_link(cell(sheet, 2, 'E'), "@estudio.norte", "https://www.instagram.com/estudio.norte", "instagram");
    expect_plain_text(cell(sheet, 2, 'F'), "ZetaProp", "facebook");
    expect_link(cell(sheet, 2, 'G'), "https://zeta.com.ar", "https://zeta.com.ar", "website");
    // The contacted flag picks the state: true gives "Recontactado" and false, as on row 3,
    // "Nuevo".
    expect_plain_text(cell(sheet, 2, 'H'), "Recontactado", "contacted");

    // E-mail only: not gold; the missing web site and handle leave empty cells without a style.
    expect_plain_text(cell(sheet, 3, 'A'), "Estándar", "e-mail only");
    expect_plain_text(cell(sheet, 3, 'B'), "Ábaco Inmuebles", "second row");
    for (char col : {'E', 'F', 'G'}) {
        EXPECT_EQ(cell(sheet, 3, col), (json{{"value", nullptr}, {"type", "NoneType"}})) << col;
    }
    expect_plain_text(cell(sheet, 3, 'H'), "Nuevo", "not contacted");
    // The site's WhatsApp after the state, as text with its "+", like the phone.
    expect_plain_text(cell(sheet, 3, 'I'), "+5491155550111", "site WhatsApp");

    // Web site only: not gold; every "@" leaves the profile address, the shown text keeps them.
    expect_plain_text(cell(sheet, 4, 'A'), "Estándar", "web site only");
    expect_plain_text(cell(sheet, 4, 'B'), "Casa Sol", "third row");
    // "@@casa@sol" links to the profile "casasol": every "@" is dropped from the address, while
    // the cell still shows all three.
    expect_link(cell(sheet, 4, 'E'), "@@casa@sol", "https://www.instagram.com/casasol", "instagram with many @");
    expect_link(cell(sheet, 4, 'G'), "http://casasol.com.ar/contacto?x=1#mapa",
                "http://casasol.com.ar/contacto?x=1#mapa", "website with query and fragment");

    expect_plain_text(cell(sheet, 5, 'A'), "Estándar", "neither");
    expect_plain_text(cell(sheet, 5, 'B'), "Aaa", "last row");
    for (char col : {'D', 'E', 'F', 'G', 'I'}) {
        EXPECT_TRUE(cell(sheet, 5, col)["value"].is_null()) << col;
    }
    // Two links on row 2 (handle and web site) and two on row 4; rows 3 and 5 have neither value.
    EXPECT_EQ(sheet["links"], 4);
}

TEST(XlsxExport, ShowsEveryTextAsGiven) {
    std::string longest;  // the most a cell holds, counted in characters rather than bytes
    // 32,767 "ñ" take 65,534 bytes but count as 32,767 characters, exactly what a cell holds, so
    // this text is not cut.
    for (int i = 0; i < 32'767; ++i) longest += "ñ";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Zeta <Prop> & \"Hijos\" 'SA'", "Zeta <Prop> & \"Hijos\" 'SA'"},
        {"  espacios a los lados  ", "  espacios a los lados  "},
        {"\tTab\nlínea\r\nfin\r", "\tTab\nlínea\r\nfin\r"},
        // Characters XML has no place for, and text that reads like Excel's escape for them.
        {"ctrl\x01\x1f\x7f \xEF\xBF\xBE\xEF\xBF\xBF", "ctrl\x01\x1f\x7f \xEF\xBF\xBE\xEF\xBF\xBF"},
        {"_x0041_ _x00e9__x005F_ _X0041_ _x004_", "_x0041_ _x00e9__x005F_ _X0041_ _x004_"},
        {"Ñandú ⭐ 😀", "Ñandú ⭐ 😀"},
        // Bytes that are not UTF-8 show as U+FFFD.
        {"a\xFF b\xC3", "a\xEF\xBF\xBD b\xEF\xBF\xBD"},
        {longest, longest},
    };
    std::vector<ExportRow> rows;
    // The same text goes into the name (B) and the Facebook (F) column, and both are checked to be
    // plain text.
    for (const auto& c : cases) rows.push_back(lead(c.text, "+5493415550000", "", "", "", c.text, false));
    TempDir dir;
    write_leads_workbook(rows, dir / "textos.xlsx");

    const json sheet = read_back(dir / "textos.xlsx");
    ASSERT_TRUE(sheet.contains("rows"));
    // Leads start on row 2, below the header.
    int row = 2;
    for (const auto& c : cases) {
        const std::string what = "text " + c.text.substr(0, 40);
        expect_plain_text(cell(sheet, row, 'B'), c.shown, what);
        expect_plain_text(cell(sheet, row, 'F'), c.shown, what);
        ++row;
    }
}

// A value longer than a cell holds used to stop the export with an error; now it is cut at
// Excel's limit, which counts UTF-16 code units (an emoji takes two), and counted.
TEST(XlsxExport, CutsAValueLongerThanACellHoldsAndSaysHowMany) {
    // The limit is counted in UTF-16 units, where this emoji takes two while "ñ" takes one.
    const std::string emoji = "😀";  // U+1F600: two UTF-16 code units
    const auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The prefix is 23 characters, so the whole address is 40,000 characters.
    const std::string long_web = "https://ejemplo.com.ar/" + std::string(40'000 - 23, 'a');
    struct Case {
        const char* name;
        std::string value;
        std::string shown;  // what the cell holds after the export
    } cases[] = {
        {"40,000-character web address", long_web, long_web.substr(0, 32'767)},
        {"32,767 emoji", repeat(emoji, 32'767), repeat(emoji, 16'383)},
        {"emoji across the limit", std::string(32'766, 'x') + emoji + "y", std::string(32'766, 'x')},
        {"emoji ending exactly at the limit", std::string(32'765, 'x') + emoji, std::string(32'765, 'x') + emoji},
        {"32,767 two-byte characters", repeat("ñ", 32'767), repeat("ñ", 32'767)},
    };
    std::vector<ExportRow> rows;
    for (const auto& c : cases) rows.push_back(lead("Lead", "+5493415550000", c.value, "", "", "", false));
    TempDir dir;
    const ExportSummary summary = write_leads_workbook(rows, dir / "largos.xlsx");
    // Only the first three cases are cut; the last two fit exactly.
    EXPECT_EQ(summary.cut_cells, 3u);

    const json sheet = read_back(dir / "largos.xlsx");
    ASSERT_TRUE(sheet.contains("rows"));
    int row = 2;
    for (const auto& c : cases) {
        // Compared whole but reported short: the texts run to 64 kB.
        const json& g = cell(sheet, row++, 'G');
        EXPECT_TRUE(g["value"] == c.shown) << c.name << ": " << g["value"].dump().size() << " bytes shown";
        // Every value here is longer than the 2,079 characters a link may have, so none is linked.
        EXPECT_FALSE(g.contains("link")) << c.name;
    }
}

TEST(XlsxExport, LinksOnlyWebAddressesTheSheetHoldsAsGiven) {
    // 23 characters of prefix plus 2,056 "a" make 2,079, the longest address that is still linked;
    // one more character stops the link.
    const std::string max_length_url = "https://ejemplo.com.ar/" + std::string(2079 - 23, 'a');
    struct Case {
        std::string website;
        bool linked;
    } sites[] = {
        {"https://ejemplo.com.ar/contacto", true},
        {"HTTPS://EJEMPLO.COM.AR", true},
        {"Http://ejemplo.com.ar/?a=1&b=%C3%B1", true},
        {"https://inmobiliariañandú.com.ar/", true},
        {max_length_url, true},
        {max_length_url + "a", false},
        {"javascript:alert(1)", false},
        {"ftp://x", false},
        {"www.ejemplo.com.ar", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https:///sin-host", false},
        {"https://ejemplo.com.ar/a b", false},
        {"https://ejemplo.com.ar/\"><script>", false},
        {"https://ejemplo.com.ar/100%", false},
        {"https://ejemplo.com.ar/?ir=internal:Hoja1!A1", false},
        {"https://ejemplo.com.ar/\x01", false},
    };
    struct Handle {
        std::string instagram;
        bool linked;
    } handles[] = {
        {"@estudio.norte", true},
        {"@mal handle", false},
        {"@" + std::string(2079, 'a'), false},
    };

    std::vector<ExportRow> rows;
    for (const auto& c : sites) rows.push_back(lead("Sitio", "+5493415550000", c.website, "", "", "", false));
    for (const auto& h : handles) rows.push_back(lead("Perfil", "+5493415550000", "", "", h.instagram, "", false));
    TempDir dir;
    write_leads_workbook(rows, dir / "links.xlsx");

    const json sheet = read_back(dir / "links.xlsx");
    ASSERT_TRUE(sheet.contains("rows"));
    // The row count carries on from the site rows into the handle rows, since the handles were
    // added after them.
    int row = 2;
    for (const auto& c : sites) {
        const json& g = cell(sheet, row++, 'G');
        const std::string what = "website " + c.website.substr(0, 60);
        if (c.linked)
            expect_link(g, c.website, c.website, what);
        else
            expect_plain_text(g, c.website, what);
    }
    for (const auto& h : handles) {
        const json& e = cell(sheet, row++, 'E');
        const std::string what = "instagram " + h.instagram.substr(0, 60);
        if (h.linked)
            expect_link(e, h.instagram, INSTAGRAM_PROFILE_BASE + h.instagram.substr(1), what);
        else
            expect_plain_text(e, h.instagram, what);
    }
}

TEST(XlsxExport, StopsLinkingAtTheSheetsLinkLimit) {
    // 32,766 leads with a web site and a handle each offer 65,532 links; Excel takes 65,530.
    constexpr int LEADS = 32'766;
    std::vector<ExportRow> rows;
    rows.reserve(LEADS);
    for (int i = 0; i < LEADS; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back(lead("Lead " + n, "+549351" + n, "https://lead" + n + ".com.ar", "", "@lead" + n, "", false));
    }
    TempDir dir;
    write_leads_workbook(rows, dir / "many.xlsx");

    // With the header on row 1, the final lead sits on row 32,767 and the one before it on row
    // 32,766.
    const int last = LEADS + 1;
    // Only the last two rows are described, to keep the JSON small; the link count still covers
    // the whole sheet.
    const json sheet = read_back(dir / "many.xlsx", std::to_string(last - 1) + "," + std::to_string(last));
    ASSERT_TRUE(sheet.contains("rows"));
    EXPECT_EQ(sheet["links"], 65'530);
    const std::string before = std::to_string(LEADS - 2);
    expect_link(cell(sheet, last - 1, 'G'), "https://lead" + before + ".com.ar", "https://lead" + before + ".com.ar",
                "last linked web site");
    expect_link(cell(sheet, last - 1, 'E'), "@lead" + before, "https://www.instagram.com/lead" + before,
                "last linked handle");
    const std::string final_lead = std::to_string(LEADS - 1);
    expect_plain_text(cell(sheet, last, 'G'), "https://lead" + final_lead + ".com.ar", "web site past the limit");
    expect_plain_text(cell(sheet, last, 'E'), "@lead" + final_lead, "handle past the limit");
}

namespace {

// Files this process writes stop growing at `bytes`, as on a full disk: a write past it fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, so a write past the limit fails with EFBIG
    // instead of killing the test process; only the soft limit changes.
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Not copyable, so the old limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Restores the limit before the handler, so no write can pass the old limit while SIGXFSZ
    // would kill the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    // The size limit in force before construction, put back by the destructor.
    rlimit old_{};
    // The SIGXFSZ handler in force before construction, put back by the destructor.
    void (*old_handler_)(int);
};

}  // namespace

// What fails leaves the earlier file as it was, and says why in Spanish around the system's
// own reason.
TEST(XlsxExport, FailedSaveLeavesTheEarlierFileAndNoTemporaryFile) {
    // One small lead, enough for the failures that come from the target's path rather than from
    // space.
    const std::vector<ExportRow> good = {lead("Zeta", "+5493415550000", "https://zeta.com.ar", "", "", "", false)};
    // Enough to fill far more than the disk below leaves, after the workbook was begun.
    std::vector<ExportRow> many;
    // 5,000 leads, each with a web address and a handle that become links, so the workbook grows
    // well past the 64 KiB allowed below.
    for (int i = 0; i < 5'000; ++i) {
        const std::string n = std::to_string(i * 7'919 % 100'003);
        many.push_back(lead("Lead " + n, "+549351" + n, "https://lead" + n + ".com.ar/" + n, "", "@" + n, "", false));
    }
    // rows refers to the vectors above, which outlive the loop; prepare is a capture-free lambda,
    // so it converts to a plain function pointer. RLIM_INFINITY leaves file sizes unlimited, and
    // reason_start is the Spanish text the error must begin with.
    struct Case {
        const char* name;
        const std::vector<ExportRow>& rows;
        void (*prepare)(const TempDir&);
        std::string target;
        rlim_t disk_room;
        const char* reason_start;
    } cases[] = {
        {"inside a missing folder", good, [](const TempDir&) {}, "falta/prospectos.xlsx", RLIM_INFINITY,
         "No se pudo crear un archivo en la carpeta "},
        {"where a directory sits", good,
         [](const TempDir& d) {
             // A non-empty directory where the workbook should go; it must survive the failed save
             // with its file inside.
             fs::create_directory(d / "prospectos.xlsx");
             write_file(d / "prospectos.xlsx" / "dentro.txt", "kept");
         },
         "prospectos.xlsx", RLIM_INFINITY, "No se pudo reemplazar "},
        {"a disk that fills up", many, [](const TempDir& d) { write_file(d / "prospectos.xlsx", "an earlier export"); },
         "prospectos.xlsx", 64 * 1024, "No se pudo escribir el archivo: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        // Taken after preparing, so the check after the export shows that it neither added nor
        // removed any entry.
        const std::set<std::string> before = entries(dir.path());
        const fs::path target = dir / c.target;
        try {
            // Lives only in the try block: locals of a try block are destroyed before its handler
            // runs, so the limit is lifted before the checks that follow.
            const FileSizeLimit disk(c.disk_room);
            write_leads_workbook(c.rows, target);
            // Only reached when the export returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string reason = e.what();
            EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
            // The system's reason follows.
            EXPECT_GT(reason.size(), std::string(c.reason_start).size() + 2) << reason;
        }
        // No temporary file left behind and no partial workbook created.
        EXPECT_EQ(entries(dir.path()), before);
        // A directory at the target keeps its file; an earlier export keeps its bytes. The
        // missing-folder case has neither and skips both checks.
        if (fs::is_directory(dir / "prospectos.xlsx")) {
            EXPECT_EQ(read_file(dir / "prospectos.xlsx" / "dentro.txt"), "kept");
        } else if (fs::exists(dir / "prospectos.xlsx")) {
            EXPECT_EQ(read_file(dir / "prospectos.xlsx"), "an earlier export");
        }
    }
}

TEST(XlsxExport, StageNotesAndFollowUpComeAfterEstadoAndWhatsApp) {
    TempDir dir;
    const fs::path target = dir / "prospectos.xlsx";
    // Contacted, so column H reads "Recontactado" while J to L hold the stage, notes and follow-up
    // set below.
    ExportRow worked = lead("Zeta", "+5493415550000", "", "", "", "", true);
    worked.status.stage = Stage::Interesado;
    worked.status.notas = "Quiere presupuesto, \"llamar\" a las 10";
    worked.status.seguimiento = "2026-12-20";
    // The second lead keeps a default status, so its stage columns show what an unworked lead
    // gets.
    write_leads_workbook({worked, lead("Nueva", "+5493415550001", "", "", "", "", false)}, target);
    const json sheet = read_back(target);
    EXPECT_EQ(cell(sheet, 2, 'H')["value"], "Recontactado");
    expect_plain_text(cell(sheet, 2, 'J'), "Interesado", "stage");
    expect_plain_text(cell(sheet, 2, 'K'), "Quiere presupuesto, \"llamar\" a las 10", "notes");
    expect_plain_text(cell(sheet, 2, 'L'), "2026-12-20", "follow-up");
    // A lead nobody worked yet is "Nuevo", with no notes or date.
    expect_plain_text(cell(sheet, 3, 'J'), "Nuevo", "stage");
    // Default notes and follow-up leave empty cells, not empty strings.
    EXPECT_TRUE(cell(sheet, 3, 'K')["value"].is_null());
    EXPECT_TRUE(cell(sheet, 3, 'L')["value"].is_null());
}
