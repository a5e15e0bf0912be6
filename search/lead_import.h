#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_token.h"
#include "base/table_file.h"
#include "records/contact_table.h"
#include "search/phone_normalizer.h"

namespace korvante {

// What a column of an imported list holds.
enum class ImportField { Ignore, Nombre, Telefono, Email, Web, Instagram, Facebook, Ciudad };
inline constexpr std::array<ImportField, 8> IMPORT_FIELDS = {
    ImportField::Nombre,    ImportField::Telefono, ImportField::Email,  ImportField::Web,
    ImportField::Instagram, ImportField::Facebook, ImportField::Ciudad, ImportField::Ignore};
// The field's name as the column choice shows it ("teléfono", "no importar").
const char* import_field_label(ImportField field);

// One choice per column of the file, in column order; a column past its end is not imported.
using ColumnMapping = std::vector<ImportField>;

// The choice for each header, from its words in Spanish or English ("Razón social",
// "Celular", "E-mail", "Sitio web", "Web / Landing"), accents and case aside. A header that
// says nothing known is not imported; only phones may come from more than one column.
ColumnMapping guess_mapping(const std::vector<std::string>& headers);

// The same header set gives the same key (for remembering the user's choice), whatever its
// case, accents or spaces.
std::string header_key(const std::vector<std::string>& headers);

// The phone of a cell of an imported list, by our rules. A spreadsheet drops the "+" of a
// number typed as a number: a bare 12 or 13 digits that begin with 54 and make a valid
// Argentine number with a "+" in front are read so ("5493415550110" is +5493415550110).
std::optional<NormalizedPhone> normalize_import_phone(std::string_view cell);

// The first rows of a file, for the user to map its columns.
struct ImportPreview {
    std::vector<std::string> headers;            // the first row, when it holds titles
    std::vector<std::vector<std::string>> rows;  // up to PREVIEW_ROWS rows of data
    std::size_t columns = 0;
    bool has_header = false;
    ColumnMapping guessed;
};
inline constexpr std::size_t PREVIEW_ROWS = 5;
// Throws TableFileError.
ImportPreview preview_import(const std::filesystem::path& file);

struct LeadImportResult {
    std::size_t imported = 0;   // new to the list
    std::size_t already = 0;    // phones the list held before
    std::size_t completed = 0;  // of those, how many gained a field
    std::size_t rejected = 0;
    std::vector<Contact> added;
    std::filesystem::path rejected_file;  // beside the source; empty without rejected rows
    bool stopped = false;
    std::string problem;  // a store or rejected-file trouble to tell, "" when none

    // "N importados, M ya estaban (completados: K), R rechazados"
    std::string summary() const;
};

// Where the rejected rows of `source` go: "<nombre>.rechazados.csv" beside it.
std::filesystem::path rejected_file_for(const std::filesystem::path& source);

// Reads the leads of `file` through `mapping` into `table` (and its store). Rows of one phone,
// in the file or already in the list, become one lead: what a later row adds fills only the
// fields still empty. A row without a usable phone is rejected and written, with its reason,
// to rejected_file_for(file). A stop keeps what was read until then. Throws TableFileError
// when the file cannot be read at all; nothing then changes.
LeadImportResult import_leads(const std::filesystem::path& file, const ColumnMapping& mapping, bool has_header,
                              ContactTable& table, const StopToken& stop, const ReadProgress& progress = {});

}  // namespace korvante
