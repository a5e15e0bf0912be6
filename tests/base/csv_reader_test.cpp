/*
 * Tests the table reader on files and raw bytes: that the same rows come out of UTF-8 with or
 * without a byte order mark, UTF-16 in both byte orders and Windows-1252, that the delimiter is
 * detected and quoted fields stay whole, that a long file streams across chunks while reporting
 * progress, that the sink can stop reading, and that files which are no table, or are too large,
 * are refused with a reason. read_all and utf16 only build inputs and collect outputs for these
 * checks.
 */
#include "base/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::TempDir;
using korvante::testing::write_file;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Collects every row; the sink returns true so the reader keeps going to the end.
Rows read_all(const std::filesystem::path& file) {
    Rows rows;
    read_table_file(file, [&](const std::vector<std::string>& cells) {
        rows.push_back(cells);
        return true;
    });
    return rows;
}

// Puts the byte order mark first, then splits each 16-bit unit into two bytes, low byte first when
// little is set: u'é' (0x00E9) gives E9 00 little-endian and 00 E9 big-endian.
std::string utf16(const std::u16string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const auto lo = static_cast<char>(unit & 0xFF);
        const auto hi = static_cast<char>(unit >> 8);
        bytes += little ? lo : hi;
        bytes += little ? hi : lo;
    }
    return bytes;
}

}  // namespace

// The same list as Excel, LibreOffice and a text editor save it.
TEST(CsvReader, ReadsEachEncodingAsTheSameText) {
    const Rows expected = {{"Nombre", "Teléfono"}, {"Panadería Ñandú", "0341 15-555-0110"}, {"Café €", "x"}};
    const std::u16string text = u"Nombre;Teléfono\r\nPanadería Ñandú;0341 15-555-0110\r\nCafé €;x\r\n";
    // The case with a byte order mark also uses bare line breaks and no final one, so those must
    // read as the same rows. The Windows-1252 bytes are split into adjacent literals because a hex
    // escape takes every hex digit after it, and "\xE9f" would be read as one escape.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "Nombre;Teléfono\r\nPanadería Ñandú;0341 15-555-0110\r\nCafé €;x\r\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFNombre;Teléfono\nPanadería Ñandú;0341 15-555-0110\nCafé €;x"},
        {"UTF-16 LE", utf16(text, true)},
        {"UTF-16 BE", utf16(text, false)},
        {"Windows-1252",
         "Nombre;Tel\xE9"
         "fono\r\nPanader\xED"
         "a \xD1"
         "and\xFA;0341 15-555-0110\r\nCaf\xE9 \x80;x\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "lista.csv", c.bytes);
        // The file reader and parse_csv_bytes must give the same rows for the same bytes.
        EXPECT_EQ(read_all(dir / "lista.csv"), expected);
        EXPECT_EQ(parse_csv_bytes(c.bytes), expected);
    }
}

TEST(CsvReader, DetectsTheDelimiterAndKeepsQuotedFieldsWhole) {
    const struct {
        const char* name;
        std::string text;
        Rows expected;
    } cases[] = {
        {"comma",
         "nombre,telefono\n\"Pérez, Hnos\",3415550110\n",
         {{"nombre", "telefono"}, {"Pérez, Hnos", "3415550110"}}},
        {"semicolon with commas in the text",
         "nombre;dirección\nPérez, Hnos;Av. Pellegrini 1, Rosario\n",
         {{"nombre", "dirección"}, {"Pérez, Hnos", "Av. Pellegrini 1, Rosario"}}},
        {"tab",
         "nombre\ttelefono\temail\nA; B\t341\ta@b.ar\n",
         {{"nombre", "telefono", "email"}, {"A; B", "341", "a@b.ar"}}},
        {"line breaks and doubled quotes inside quotes",
         "a,b\r\n\"dos\r\nlíneas\",\"dijo \"\"hola\"\"\"\r\n\r\nz,\n",
         {{"a", "b"}, {"dos\r\nlíneas", "dijo \"hola\""}, {"z", ""}}},
        {"stray quotes are kept", "a,b\nel \"mejor\",\"x\"y\n", {{"a", "b"}, {"el \"mejor\"", "xy"}}},
        {"one column", "+54 341 555-0110\n3415550111\n", {{"+54 341 555-0110"}, {"3415550111"}}},
        {"unterminated quote at the end", "a,b\n1,\"sin cerrar\n", {{"a", "b"}, {"1", "sin cerrar\n"}}},
    };
    // Among these cases, a blank line gives no row, "z," gives an empty last cell, a quote inside
    // an unquoted field is kept as text, and an unclosed quote keeps everything to the end, its
    // line break included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_csv_bytes(c.text), c.expected);
    }
}

// Characters split between chunks, and quoted line breaks far into the file, read as whole.
TEST(CsvReader, StreamsALongFileAcrossChunks) {
    std::string utf8 = "nombre;telefono\n";
    std::u16string wide = u"nombre;telefono\n";
    Rows expected = {{"nombre", "telefono"}};
    for (int i = 0; i < 20'000; ++i) {
        const std::string n = std::to_string(i);
        // Each field holds a quoted line break and multibyte characters, and the 20,000 rows make
        // a file large enough to span many chunks, so both may fall across a chunk boundary.
        utf8 += "\"Ñandú €" + n + "\nbis\";34155" + n + "\n";
        wide += u"\"Ñandú €" + std::u16string(n.begin(), n.end()) + u"\nbis\";34155" +
                std::u16string(n.begin(), n.end()) + u"\n";
        expected.push_back({"Ñandú €" + n + "\nbis", "34155" + n});
    }
    TempDir dir;
    for (const auto& bytes : {utf8, utf16(wide, true)}) {
        write_file(dir / "grande.csv", bytes);
        std::vector<double> progress;
        Rows rows;
        read_csv_file(
            dir / "grande.csv",
            [&](const std::vector<std::string>& cells) {
                rows.push_back(cells);
                return true;
            },
            [&](double f) { progress.push_back(f); });
        EXPECT_EQ(rows, expected);
        // Progress must be reported more than twice and must end at exactly 1.0.
        ASSERT_GT(progress.size(), 2U);
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
}

TEST(CsvReader, StopsWhenTheSinkSaysSo) {
    TempDir dir;
    write_file(dir / "a.csv", "a\nb\nc\n");
    std::vector<std::string> seen;
    read_table_file(dir / "a.csv", [&](const std::vector<std::string>& cells) {
        seen.push_back(cells[0]);
        // Returning false on "b" still records "b" but never delivers "c".
        return cells[0] != "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(TableFile, RefusesWhatIsNoTableWithAClearReason) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"viejo.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), "Excel antiguo"},
        {"foto.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "no es una planilla CSV ni XLSX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.bytes);
        try {
            detect_table_format(dir / c.name);
            ADD_FAILURE() << "accepted";
        } catch (const TableFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // A sparse file: its size is all that is looked at.
    write_file(dir / "enorme.csv", "a,b\n");
    // Only the size is made one byte over the limit, so the file need not hold that much data.
    std::filesystem::resize_file(dir / "enorme.csv", MAX_TABLE_FILE_BYTES + 1);
    EXPECT_THROW(
        {
            try {
                read_table_file(dir / "enorme.csv", [](const std::vector<std::string>&) { return true; });
            } catch (const TableFileError& e) {
                EXPECT_NE(std::string(e.what()).find("200 MB"), std::string::npos);
                throw;
            }
        },
        TableFileError);
}
