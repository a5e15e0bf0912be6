/*
 * Tests read_xlsx_first_sheet and xlsx_number_text. Most workbooks are assembled here from raw XML
 * parts with xlsx_parts and write_zip, and one is made by XlsxWriter. read_sheet gathers the rows
 * that the callback receives. error_of turns a TableFileError into its message, so a test can look
 * for a phrase in it. The cases cover cell kinds and column gaps, numbers in scientific form, size
 * limits against zip bombs, cut or malformed archives, and an OpenDocument file that must not be
 * reported as damaged.
 */
#include "base/xlsx_reader.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/xlsx_writer.h"
#include "support/temp_dir.h"
#include "support/zip_parts.h"

using namespace korvante;
using korvante::testing::TempDir;
using korvante::testing::write_zip;
using korvante::testing::xlsx_parts;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The callback returns true so reading goes on to the last row. limit is the cap on expanded bytes
// and defaults to the reader's own maximum.
Rows read_sheet(const std::filesystem::path& file, std::uint64_t limit = MAX_XLSX_EXPANDED_BYTES) {
    Rows rows;
    read_xlsx_first_sheet(
        file,
        [&](const std::vector<std::string>& cells) {
            rows.push_back(cells);
            return true;
        },
        {}, limit);
    return rows;
}

// Returns "(no error)" when the read succeeds, so searching it for an error phrase fails.
// Exceptions of any other type propagate out of the test.
std::string error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const TableFileError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// What a phone list saved by Excel holds: the first sheet found through the workbook's
// relationships, shared and inline strings, phones typed as numbers, formulas, dates.
TEST(XlsxReader, ReadsTheFirstSheetsCellsAsText) {
    TempDir dir;
    // Shared string 2 has two runs, which must be joined into "Panadería Ñandú", and its rPh run
    // "x" must not appear in the text.
    const std::string shared =
        "<si><t>Nombre</t></si><si><t>Teléfono</t></si>"
        "<si><r><t>Panadería </t></r><r><rPr><b/></rPr><t>Ñandú</t></r><rPh><t>x</t></rPh></si>";
    const std::string rows =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" s="2"><v>5493415550110</v></c></row>)"
        // A phone Excel stored in scientific form; a date beside it; a blank cell between.
        R"(<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve"> Café &amp; Té </t></is></c><c r="B3"><v>5.4934155501100001E+12</v></c><c r="D3" s="1"><v>45000</v></c></row>)"
        // A formula: its saved value, never worked out again; a true/false and an error are no text.
        R"(<row r="5"><c r="A5" t="str"><f>CONCAT("Bar ","Uno")</f><v>Bar Uno</v></c><c r="B5"><f>B2+1</f><v>5493415550111</v></c><c r="C5" t="b"><v>1</v></c><c r="D5" t="e"><v>#REF!</v></c></row>)"
        // Cells without a reference follow each other; a row of nothing is left out.
        R"(<row r="6"><c t="inlineStr"><is><t>sin ref</t></is></c><c><v>12.5</v></c></row><row r="7"><c r="A7" s="1"><v>1</v></c></row>)";
    write_zip(dir / "lista.xlsx", xlsx_parts(rows, shared));
    // The expected rows show what comes out. The date, true/false and error cells give no cell.
    // Nothing follows the last cell with text. Row 7, whose only cell is a date, is dropped. Row
    // 6's unreferenced cells land in A and B.
    EXPECT_EQ(read_sheet(dir / "lista.xlsx"), (Rows{{"Nombre", "Teléfono"},
                                                    {"Panadería Ñandú", "5493415550110"},
                                                    {" Café & Té ", "5493415550110"},
                                                    {"Bar Uno", "5493415550111"},
                                                    {"sin ref", "12.5"}}));
}

TEST(XlsxReader, ReadsWhatOurWriterWrites) {
    TempDir dir;
    QFile file(QString::fromStdString((dir / "nuestro.xlsx").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    {
        // Text is written in columns 0 and 2 only; the reader must fill column 1 with "" and keep
        // the spaces around "  con espacios ".
        XlsxWriter writer(file, "Hoja");
        writer.text(0, 0, "Nombre");
        writer.text(0, 2, "Teléfono");
        writer.text(1, 0, "  con espacios ");
        // The reader gets back the text shown in a link cell.
        writer.link(1, 2, "https://a.ar", "https://a.ar", XlsxWriter::DEFAULT_FORMAT);
        writer.finish();
    }
    file.close();
    EXPECT_EQ(read_sheet(dir / "nuestro.xlsx"),
              (Rows{{"Nombre", "", "Teléfono"}, {"  con espacios ", "", "https://a.ar"}}));
}

// Whole values come back as plain digits. For example, 5.4934155501100001E+12 becomes
// 5493415550110 and 3.41555011E9 becomes 3415550110. 12.5, 1E+300 and "abc" are left as they are,
// and -0.0 becomes -0.
TEST(XlsxNumberText, GivesWholeNumbersAsTheirDigits) {
    const struct {
        const char* cell;
        const char* text;
    } cases[] = {
        {"5493415550110", "5493415550110"},
        {"5.4934155501100001E+12", "5493415550110"},
        {"3.41555011E9", "3415550110"},
        {"12.5", "12.5"},
        {"1E+300", "1E+300"},
        {"-0.0", "-0"},
        {"abc", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(xlsx_number_text(c.cell), c.text) << c.cell;
}

// A zip whose directory claims more than the limit is refused before anything is unpacked,
// and one that unpacks to more is stopped there.
TEST(XlsxReader, RefusesAZipBomb) {
    TempDir dir;
    auto claimed = xlsx_parts(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    // The third field, 3ULL << 30, is 3,221,225,472 bytes claimed for one part. That is over the 1
    // GB named in the expected message, though the part holds a single byte.
    claimed.push_back({"xl/media/relleno.bin", "x", 3ULL << 30});
    write_zip(dir / "bomba.xlsx", claimed);
    EXPECT_NE(error_of([&] { read_sheet(dir / "bomba.xlsx"); }).find("más de 1 GB"), std::string::npos);

    std::string many_rows;
    // Each row is about 39 bytes, for example <row r="1"><c r="A1"><v>1</v></c></row>. 20,000 of
    // them expand to roughly 800 KB: far past the 100,000-byte limit passed below, yet under the
    // default limit.
    for (int i = 1; i <= 20'000; ++i)
        many_rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>1</v></c></row>";
    write_zip(dir / "grande.xlsx", xlsx_parts(many_rows));
    EXPECT_NE(error_of([&] { read_sheet(dir / "grande.xlsx", 100'000); }).find("se expandiría a más de"),
              std::string::npos);
    EXPECT_EQ(read_sheet(dir / "grande.xlsx").size(), 20'000U);
}

TEST(XlsxReader, ReportsADamagedOrCutWorkbook) {
    TempDir dir;
    std::string rows;
    for (int i = 1; i <= 2'000; ++i)
        rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) +
                "\" t=\"inlineStr\"><is><t>fila " + std::to_string(i) + "</t></is></c></row>";
    write_zip(dir / "entero.xlsx", xlsx_parts(rows));
    const std::string whole = korvante::testing::read_file(dir / "entero.xlsx");
    // The zip format keeps its end-of-directory record in the last 22 bytes, so dropping 10 bytes
    // cuts into it. Keeping 30 bytes leaves only the first local header's fixed part.
    for (const std::size_t keep : {whole.size() / 2, whole.size() - 10, std::size_t{30}}) {
        SCOPED_TRACE(keep);
        korvante::testing::write_file(dir / "cortado.xlsx", whole.substr(0, keep));
        EXPECT_NE(error_of([&] { read_sheet(dir / "cortado.xlsx"); }).find("dañado"), std::string::npos);
    }
    // Each of these archives is a whole zip with broken content, and each must still be reported
    // as damaged.
    const struct {
        const char* name;
        std::vector<korvante::testing::ZipPart> parts;
    } broken[] = {
        {"sheet XML cut", xlsx_parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row")},
        {"a document type",
         [] {
             auto parts = xlsx_parts("");
             // Both lambdas treat the last part from xlsx_parts as the sheet. A document type
             // declaring an entity must be refused, not expanded.
             parts.back().content = R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><worksheet><sheetData/></worksheet>)";
             return parts;
         }()},
        {"no sheet part",
         [] {
             auto parts = xlsx_parts("");
             parts.pop_back();
             return parts;
         }()},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        write_zip(dir / "roto.xlsx", b.parts);
        EXPECT_NE(error_of([&] { read_sheet(dir / "roto.xlsx"); }).find("dañado"), std::string::npos);
    }
    // A LibreOffice sheet, a zip too, is told apart from a damaged workbook.
    write_zip(dir / "calc.xlsx", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                  {"content.xml", "<office:document-content/>"}});
    // A zip with the OpenDocument mimetype and no workbook parts must get the "not an XLSX sheet"
    // message, not the damaged one.
    EXPECT_NE(error_of([&] { read_sheet(dir / "calc.xlsx"); }).find("no una planilla XLSX"), std::string::npos);
}
