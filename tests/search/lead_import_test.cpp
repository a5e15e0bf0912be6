// Lists brought by the user, read into the lead list and the numbers not to contact, on real
// files in a temporary folder.

#include "search/lead_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/sqlite_lead_store.h"
#include "records/xlsx_export.h"
#include "search/suppress_import.h"
#include "support/temp_dir.h"
#include "support/zip_parts.h"

using namespace korvante;
using namespace korvante::testing;
using F = ImportField;

namespace {

LeadImportResult import_file(const std::filesystem::path& file, ContactTable& table) {
    const ImportPreview preview = preview_import(file);
    return import_leads(file, preview.guessed, preview.has_header, table, StopToken());
}

}  // namespace

TEST(NormalizeImportPhone, ReadsANumberThatLostItsPlusAsInternational) {
    const struct {
        const char* cell;
        const char* phone;  // "" for none
    } cases[] = {
        {"5493415550110", "+5493415550110"},  // a phone typed as a number in a spreadsheet
        {"543415550110", "+5493415550110"},   // the same without the mobile's 9
        {"541143215678", "+5491143215678"},   // Buenos Aires, 12 digits
        {" 5493415550110 ", "+5493415550110"},
        {"+54 9 341 555-0110", "+5493415550110"},
        {"0341 15-555-0110", "+5493415550110"},  // national form, as a search gives it
        {"3415550110", "+5493415550110"},
        {"1234", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto phone = normalize_import_phone(c.cell);
        EXPECT_EQ(phone ? phone->telefono : "", c.phone) << c.cell;
    }
}

TEST(GuessMapping, ReadsSpanishAndEnglishTitles) {
    const struct {
        std::vector<std::string> headers;
        ColumnMapping mapping;
    } cases[] = {
        {{"Razón Social", "CELULAR", "E-mail", "Sitio web", "Localidad", "Notas"},
         {F::Nombre, F::Telefono, F::Email, F::Web, F::Ciudad, F::Ignore}},
        {{"name", "phone", "WhatsApp", "email address", "Website URL", "Instagram", "facebook page"},
         {F::Nombre, F::Telefono, F::Telefono, F::Email, F::Web, F::Instagram, F::Facebook}},
        // Our own export's titles.
        {{"⭐ Scoring", "Nombre del Negocio", "Teléfono", "Email", "Instagram", "Facebook", "Web / Landing", "Estado"},
         {F::Ignore, F::Nombre, F::Telefono, F::Email, F::Instagram, F::Facebook, F::Web, F::Ignore}},
        // Only phones come from two columns; "Correo del negocio" is an e-mail, not a name.
        {{"Empresa", "Nombre", "Correo del negocio", "Teléfono fijo", "Móvil"},
         {F::Nombre, F::Ignore, F::Email, F::Telefono, F::Telefono}},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_mapping(c.headers), c.mapping) << c.headers[0];
    EXPECT_EQ(header_key({"Teléfono", " Razón  social"}), header_key({"TELEFONO", "razon social"}));
    EXPECT_NE(header_key({"a", "b"}), header_key({"b", "a"}));
}

TEST(PreviewImport, TellsTitlesFromDataAndGuessesColumnsWithoutTitles) {
    TempDir dir;
    write_file(dir / "sin_titulos.csv", "Kiosco Uno;0341 555-0110;uno@kiosco.ar\nKiosco Dos;0341 555-0111;\n");
    const ImportPreview bare = preview_import(dir / "sin_titulos.csv");
    EXPECT_FALSE(bare.has_header);
    EXPECT_EQ(bare.rows.size(), 2U);
    EXPECT_EQ(bare.guessed, (ColumnMapping{F::Nombre, F::Telefono, F::Email}));

    std::string many = "Cliente,Numero\n";
    for (int i = 0; i < 9; ++i) many += "C" + std::to_string(i) + ",341555011" + std::to_string(i) + "\n";
    write_file(dir / "titulos.csv", many);
    const ImportPreview titled = preview_import(dir / "titulos.csv");
    EXPECT_TRUE(titled.has_header);
    EXPECT_EQ(titled.headers, (std::vector<std::string>{"Cliente", "Numero"}));
    EXPECT_EQ(titled.rows.size(), PREVIEW_ROWS);
    EXPECT_EQ(titled.guessed, (ColumnMapping{F::Nombre, F::Telefono}));
}

// Rows of one number become one lead; a later row and the list's own lead only gain the fields
// they lack; rows without a usable phone are set aside with their reason.
TEST(ImportLeads, MergesDuplicatesFillingOnlyEmptyFieldsAndSetsRejectedRowsAside) {
    TempDir dir;
    ContactTable table;
    table.merge({Contact{"Ya Estaba", "+5493415550199", "", "ya@estaba.ar", "", "", LineType::Mobile, ""},
                 Contact{"Completo", "+5493415550198", "https://c.ar", "c@c.ar", "@c", "fbc", LineType::Mobile, ""}});
    write_file(dir / "feria.csv",
               "Nombre;Teléfono;Email;Web\n"
               "Ferretería Sur;0341 555-0110;;\n"
               "Ferretería Sur SA;+54 9 341 555-0110;sur@ferre.ar;https://ferre.ar\n"  // same phone
               "Otro nombre;0341 555-0199;otro@mail.ar;https://ya.ar\n"                // in the list
               "Otro;0341 555-0198;x@x.ar;https://x.ar\n"                              // nothing to add
               "Sin Número;;a@b.ar;\n"
               "Número Roto;12-34;;\n"
               ";;;\n");
    const LeadImportResult result = import_file(dir / "feria.csv", table);

    EXPECT_EQ(result.summary(), "1 importados, 2 ya estaban (completados: 1), 2 rechazados");
    // The first row of a number gives its line type; later rows only fill empty fields.
    EXPECT_EQ(
        table.find("+5493415550110").value_or(Contact{}),
        (Contact{"Ferretería Sur", "+5493415550110", "https://ferre.ar", "sur@ferre.ar", "", "", LineType::Fixed, ""}));
    EXPECT_EQ(table.find("+5493415550199").value_or(Contact{}).nombre, "Ya Estaba");
    EXPECT_EQ(table.find("+5493415550199").value_or(Contact{}).website, "https://ya.ar");
    EXPECT_EQ(table.find("+5493415550199").value_or(Contact{}).email, "ya@estaba.ar");
    EXPECT_EQ(table.find("+5493415550198").value_or(Contact{}).email, "c@c.ar");
    EXPECT_EQ(table.size(), 3U);

    EXPECT_EQ(result.rejected_file, dir / "feria.rechazados.csv");
    EXPECT_EQ(read_file(dir / "feria.rechazados.csv"),
              "\xEF\xBB\xBFNombre,Teléfono,Email,Web,Motivo\r\n"
              "Sin Número,,a@b.ar,,Sin teléfono\r\n"
              "Número Roto,12-34,,,Teléfono no válido\r\n");
}

TEST(ImportLeads, ReadsPhonesStoredAsNumbersAndFormulasOfAWorkbook) {
    TempDir dir;
    write_zip(
        dir / "camara.xlsx",
        xlsx_parts(
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Empresa</t></is></c><c r="B1" t="inlineStr"><is><t>Celular</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Numérico</t></is></c><c r="B2"><v>5493415550110</v></c></row>)"
            R"(<row r="3"><c r="A3" t="inlineStr"><is><t>Científico</t></is></c><c r="B3"><v>5.4934155501110001E+12</v></c></row>)"
            R"(<row r="4"><c r="A4" t="str"><f>UPPER("fórmula")</f><v>FÓRMULA</v></c><c r="B4"><f>B2+2</f><v>5493415550112</v></c></row>)"));
    ContactTable table;
    const LeadImportResult result = import_file(dir / "camara.xlsx", table);
    EXPECT_EQ(result.summary(), "3 importados, 0 ya estaban (completados: 0), 0 rechazados");
    EXPECT_TRUE(result.rejected_file.empty());
    EXPECT_EQ(table.find("+5493415550110").value_or(Contact{}).nombre, "Numérico");
    EXPECT_EQ(table.find("+5493415550111").value_or(Contact{}).nombre, "Científico");
    EXPECT_EQ(table.find("+5493415550112").value_or(Contact{}).nombre, "FÓRMULA");
}

// Our own export, imported into an empty list, gives back the same leads.
TEST(ImportLeads, OurExportImportsBackToTheSameLeads) {
    TempDir dir;
    const std::vector<Contact> leads = {
        {"Inmobiliaria Ñandú, \"La Mejor\"", "+5493415550110", "https://nandu.com.ar/contacto", "hola@nandu.com.ar",
         "@nandu", "nandu.prop", LineType::Mobile, ""},
        {"Solo Teléfono", "+5491143215678", "", "", "", "", LineType::Mobile, ""},
        {"Extranjero", "+59899123456", "http://uy.example", "", "@uy", "", LineType::Unknown, ""},
    };
    std::vector<ExportRow> rows;
    for (const Contact& c : leads) rows.push_back({c, &c == &leads[1]});
    write_leads_workbook(rows, dir / "exportado.xlsx");

    ContactTable table;
    const LeadImportResult result = import_file(dir / "exportado.xlsx", table);
    EXPECT_EQ(result.summary(), "3 importados, 0 ya estaban (completados: 0), 0 rechazados");
    EXPECT_EQ(table.snapshot(), leads);
}

TEST(ImportLeads, KeepsNewAndCompletedLeadsInTheStore) {
    TempDir dir;
    {
        SqliteLeadStore store(dir / "korvante.db");
        ContactTable table;
        table.attach_store(&store);
        table.merge({Contact{"Ya Estaba", "+5493415550199", "", "", "", "", LineType::Mobile, ""}});
        write_file(dir / "lista.csv", "nombre,telefono,web\nNueva,3415550110,\nOtra,3415550199,https://otra.ar\n");
        EXPECT_EQ(import_file(dir / "lista.csv", table).summary(),
                  "1 importados, 1 ya estaban (completados: 1), 0 rechazados");
    }
    SqliteLeadStore reopened(dir / "korvante.db");
    const std::vector<Contact> kept = reopened.load_leads();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].nombre, "Ya Estaba");
    EXPECT_EQ(kept[0].website, "https://otra.ar");
    EXPECT_EQ(kept[1].telefono, "+5493415550110");
}

// A file that cannot be read changes nothing, whatever it gave before the damage showed.
TEST(ImportLeads, ADamagedFileChangesNothing) {
    TempDir dir;
    std::string rows;
    for (int i = 1; i <= 3'000; ++i)
        rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>54934155" +
                std::to_string(10'000 + i) + "</v></c></row>";
    write_zip(dir / "entero.xlsx", xlsx_parts(rows));
    const std::string whole = read_file(dir / "entero.xlsx");
    write_file(dir / "cortado.xlsx", whole.substr(0, whole.size() - 200));
    ContactTable table;
    SuppressionSet numbers(dir / "suppress_numbers.txt");
    EXPECT_THROW(import_leads(dir / "cortado.xlsx", {F::Telefono}, false, table, StopToken()), TableFileError);
    EXPECT_THROW(import_numbers_not_to_contact(dir / "cortado.xlsx", numbers, StopToken()), TableFileError);
    EXPECT_EQ(table.size(), 0U);
    EXPECT_EQ(numbers.size(), 0U);
    EXPECT_FALSE(std::filesystem::exists(dir / "suppress_numbers.txt"));
}

TEST(ImportNumbersNotToContact, AddsEveryPhoneLikeTextAndCountsTheRest) {
    TempDir dir;
    SuppressionSet numbers(dir / "suppress_numbers.txt");
    numbers.add_and_save("+5493415550110");
    write_file(dir / "no_llamar.txt",
               "Lista de clientes, 2024\n"  // a title: no phone, nothing counted
               "+54 9 341 555-0110\n"       // already there
               "0341 15-555-0111, Juan\n"
               "3415550111\n"  // the same number again: counted once
               "5493415550112\n"
               "12-345-67\n");  // digits, but no number
    const SuppressImportResult result = import_numbers_not_to_contact(dir / "no_llamar.txt", numbers, StopToken());
    EXPECT_EQ(result.summary(), "2 agregados, 1 ya estaban, 1 ilegibles");
    EXPECT_TRUE(result.problem.empty());
    EXPECT_EQ(load_suppress(dir / "suppress_numbers.txt").numbers,
              (PhoneSet{"+5493415550110", "+5493415550111", "+5493415550112"}));

    write_zip(dir / "no_llamar.xlsx",
              xlsx_parts(R"(<row r="1"><c r="C1"><v>5493415550113</v></c><c r="D1"><v>5493415550112</v></c></row>)"));
    EXPECT_EQ(import_numbers_not_to_contact(dir / "no_llamar.xlsx", numbers, StopToken()).summary(),
              "1 agregados, 1 ya estaban, 0 ilegibles");
    EXPECT_TRUE(numbers.contains("+5493415550113"));
}

// "⏹ Detener" during a long file: what was read until then is in the list, the rest is not.
TEST(ImportLeads, AStopKeepsWhatWasReadUntilThen) {
    TempDir dir;
    std::string rows = "nombre,telefono\n";
    for (int i = 0; i < 20'000; ++i) rows += "Lead " + std::to_string(i) + "," + std::to_string(3415000000 + i) + "\n";
    write_file(dir / "larga.csv", rows);
    ContactTable table;
    StopToken stop;
    const LeadImportResult result = import_leads(dir / "larga.csv", {F::Nombre, F::Telefono}, true, table, stop,
                                                 [&](double) { stop.request_stop(); });
    EXPECT_TRUE(result.stopped);
    EXPECT_GT(result.imported, 0U);
    EXPECT_LT(result.imported, 20'000U);
    EXPECT_EQ(table.size(), result.imported);
}
