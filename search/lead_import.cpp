/*
 * Imports a list of leads from a table file into a ContactTable, one lead per normalized phone.
 * preview_import reads a few rows, decides whether the first row holds titles and guesses each
 * column's field, from the titles when any is known and otherwise from the values. The caller
 * passes a mapping, perhaps the guessed one, to import_leads, which reads every row, joins rows
 * that share a phone, and merges the result into the table. The new phones are added and the known
 * phones are only completed. Rows without a usable phone go, with a reason, to a CSV beside the
 * source.
 */
#include "search/lead_import.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text_trim.h"

namespace korvante {

namespace {

// Lower case ASCII with the accents of Spanish letters taken off, every other character a
// space, runs of spaces as one: "Razón Social" and "RAZON  social" are "razon social".
std::string plain_header(std::string_view header) {
    // UTF-8 byte sequences of the accented letters. A byte of 0x80 or more that starts none of
    // them becomes a space and consumes only itself, so the following bytes of that character also
    // become spaces, which the run collapsing below merges into one.
    static const std::pair<std::string_view, char> ACCENTED[] = {
        {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'},
        {"Á", 'a'}, {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ü", 'u'}, {"Ñ", 'n'},
    };
    std::string out;
    for (std::size_t i = 0; i < header.size();) {
        char c = header[i];
        std::size_t length = 1;
        if (static_cast<unsigned char>(c) >= 0x80) {
            c = ' ';
            for (const auto& [from, to] : ACCENTED) {
                if (header.substr(i).starts_with(from)) {
                    c = to;
                    length = from.size();
                    break;
                }
            }
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            c = ' ';
        }
        // A space is kept only right after a non-space, so leading spaces and runs vanish here and
        // a trailing one is dropped below: "  E-mail: " gives "e mail".
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
        i += length;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The input comes from plain_header, with single spaces and none at either end, so no word is
// empty. find returning npos is clamped to the size so the last word ends the loop.
std::vector<std::string> words_of(const std::string& plain) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < plain.size()) {
        const std::size_t end = std::min(plain.find(' ', start), plain.size());
        words.push_back(plain.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

struct FieldWords {
    ImportField field;
    std::vector<std::string_view> words;
};

// In the order they are tried: "E-mail del negocio" is an e-mail, "Nombre de la ciudad" a
// city, "Teléfono WhatsApp" a phone.
const std::vector<FieldWords>& field_words() {
    // field_of_header tries the fields outermost, so this order, not the word's position in the
    // header, decides a header with words of two fields. "E-mail" becomes "e mail", and "mail"
    // matches it.
    static const std::vector<FieldWords> table = {
        {ImportField::Email, {"email", "emails", "mail", "mails", "correo", "correos"}},
        {ImportField::Instagram, {"instagram", "ig", "insta"}},
        {ImportField::Facebook, {"facebook", "fb"}},
        {ImportField::Telefono,
         {"telefono", "telefonos", "tel", "tels", "celular", "celulares", "cel", "movil", "whatsapp", "wsp", "wa",
          "phone", "phones", "mobile", "cell", "numero", "whats"}},
        {ImportField::Web, {"web", "sitio", "website", "url", "pagina", "site", "landing", "www"}},
        {ImportField::Ciudad, {"ciudad", "localidad", "city", "town", "municipio", "partido"}},
        {ImportField::Nombre,
         {"nombre", "razon", "empresa", "negocio", "name", "company", "business", "comercio", "cliente", "local"}},
    };
    return table;
}

// Returns the first field in table order with any word of the header, or Ignore when no word is
// listed.
ImportField field_of_header(const std::string& header) {
    const std::vector<std::string> words = words_of(plain_header(header));
    for (const FieldWords& candidate : field_words())
        for (const std::string& word : words)
            if (std::find(candidate.words.begin(), candidate.words.end(), word) != candidate.words.end())
                return candidate.field;
    return ImportField::Ignore;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string cell_at(const std::vector<std::string>& cells, std::size_t column) {
    return column < cells.size() ? trim_text(cells[column]) : std::string();
}

// What a column holds, from its values, for a file without titles.
ImportField field_of_values(const std::vector<std::vector<std::string>>& rows, std::size_t column) {
    // Each non-empty cell counts for at most one kind, checked as mail, then web, then phone. A
    // kind wins only with more than half of the non-empty cells: 3 phones of 5 give 6 > 5,
    // Telefono, but 2 of 4 do not. Without a majority the column is read as a name.
    std::size_t phones = 0;
    std::size_t mails = 0;
    std::size_t webs = 0;
    std::size_t texts = 0;
    for (const auto& row : rows) {
        const std::string value = cell_at(row, column);
        if (value.empty())
            continue;
        ++texts;
        if (value.find('@') != std::string::npos && value.find('.') != std::string::npos && value.front() != '@')
            ++mails;
        else if (value.starts_with("http") || value.find("www.") != std::string::npos)
            ++webs;
        else if (normalize_import_phone(value))
            ++phones;
    }
    if (texts == 0)
        return ImportField::Ignore;
    if (phones * 2 > texts)
        return ImportField::Telefono;
    if (mails * 2 > texts)
        return ImportField::Email;
    if (webs * 2 > texts)
        return ImportField::Web;
    return ImportField::Nombre;
}

// Only phones may come from several columns ("Teléfono", "Celular"); of the other fields the
// first column wins.
void keep_first_of_each_field(ColumnMapping& mapping) {
    // Rewrites the mapping in place: a repeated field after its first column becomes Ignore, so
    // field_value reads one column for it.
    std::vector<ImportField> seen;
    for (ImportField& field : mapping) {
        if (field == ImportField::Ignore || field == ImportField::Telefono)
            continue;
        if (std::find(seen.begin(), seen.end(), field) != seen.end())
            field = ImportField::Ignore;
        else
            seen.push_back(field);
    }
}

// CSV quoting: a value with a comma, quote or line break is wrapped in quotes with its quotes
// doubled, so a"b becomes "a""b".
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

struct RejectedRow {
    std::vector<std::string> cells;
    const char* reason;
};

// Written whole beside the source, as UTF-8 with a byte-order mark so that Excel reads its
// accents; throws std::runtime_error with the reason.
void write_rejected(const std::filesystem::path& target, const std::vector<std::string>& header,
                    const std::vector<RejectedRow>& rows) {
    // Every line is padded to the widest row or header, so the reason always lands in the same
    // last column.
    std::size_t columns = header.size();
    for (const RejectedRow& row : rows) columns = std::max(columns, row.cells.size());
    // The rows go to "<target>.tmp", which is renamed over the target only once fully written, so
    // a failed write never leaves a half file under the target's name. A failed rename removes the
    // temp file.
    std::filesystem::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("no se pudo crear " + target.filename().string());
        out << "\xEF\xBB\xBF";
        // Writes `columns` cells, empty past the row's end, then the reason as the last cell, with
        // CRLF line ends.
        const auto line = [&](const std::vector<std::string>& cells, const std::string& last) {
            for (std::size_t i = 0; i < columns; ++i) out << (i < cells.size() ? csv_field(cells[i]) : "") << ',';
            out << csv_field(last) << "\r\n";
        };
        if (!header.empty())
            line(header, "Motivo");
        for (const RejectedRow& row : rows) line(row.cells, row.reason);
        out.flush();
        if (!out)
            throw std::runtime_error("no se pudo escribir " + target.filename().string());
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("no se pudo escribir " + target.filename().string());
    }
}

// Takes the value only when the field is empty, so the first row of a phone with a given field
// keeps it.
void fill_empty(std::string& field, std::string value) {
    if (field.empty())
        field = std::move(value);
}

}  // namespace

const char* import_field_label(ImportField field) {
    switch (field) {
        case ImportField::Nombre:
            return "nombre";
        case ImportField::Telefono:
            return "teléfono";
        case ImportField::Email:
            return "email";
        case ImportField::Web:
            return "web";
        case ImportField::Instagram:
            return "instagram";
        case ImportField::Facebook:
            return "facebook";
        case ImportField::Ciudad:
            return "ciudad";
        case ImportField::Ignore:
            break;
    }
    return "no importar";
}

ColumnMapping guess_mapping(const std::vector<std::string>& headers) {
    ColumnMapping mapping;
    mapping.reserve(headers.size());
    for (const std::string& header : headers) mapping.push_back(field_of_header(header));
    keep_first_of_each_field(mapping);
    return mapping;
}

// The '|' after each header keeps the split of columns in the key: {"a b"} gives "a b|", {"a",
// "b"} gives "a|b|".
std::string header_key(const std::vector<std::string>& headers) {
    std::string key;
    for (const std::string& header : headers) key += plain_header(header) + '|';
    return key;
}

std::optional<NormalizedPhone> normalize_import_phone(std::string_view cell) {
    const std::string text = trim_text(std::string(cell));
    // Only a bare 12 or 13 digit run starting with "54" is tried with a "+". The result is kept
    // only if it still reads as Argentine, otherwise the digits are read as written.
    if (all_digits(text) && (text.size() == 12 || text.size() == 13) && text.starts_with("54")) {
        std::optional<NormalizedPhone> international = normalize_phone_ar_with_type("+" + text);
        if (international && international->telefono.starts_with("+54"))
            return international;
    }
    return normalize_phone_ar_with_type(text);
}

ImportPreview preview_import(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    read_table_file(file, [&](const std::vector<std::string>& cells) {
        rows.push_back(cells);
        // Returning false ends the read. One row beyond PREVIEW_ROWS is kept so that, when the
        // first row is titles, five data rows remain.
        return rows.size() < PREVIEW_ROWS + 1;
    });
    ImportPreview preview;
    for (const auto& row : rows) preview.columns = std::max(preview.columns, row.size());
    if (rows.empty())
        return preview;

    const ColumnMapping by_titles = guess_mapping(rows.front());
    const auto has_phone = [](const std::vector<std::string>& row) {
        return std::any_of(row.begin(), row.end(),
                           [](const std::string& cell) { return !!normalize_import_phone(cell); });
    };
    const bool titles_known =
        std::any_of(by_titles.begin(), by_titles.end(), [](ImportField f) { return f != ImportField::Ignore; });
    // Without known titles, the first row counts as titles when it holds no phone while a later
    // row does.
    preview.has_header =
        titles_known || (!has_phone(rows.front()) && std::any_of(rows.begin() + 1, rows.end(), has_phone));
    if (preview.has_header) {
        preview.headers = rows.front();
        rows.erase(rows.begin());
    }
    // Without a header the extra row read above is still there, so the data is cut back to
    // PREVIEW_ROWS.
    rows.resize(std::min(rows.size(), PREVIEW_ROWS));
    preview.rows = rows;
    if (titles_known) {
        preview.guessed = by_titles;
    } else {
        // Without titles the guess rests only on the preview rows, at most five per column.
        for (std::size_t column = 0; column < preview.columns; ++column)
            preview.guessed.push_back(field_of_values(rows, column));
        keep_first_of_each_field(preview.guessed);
    }
    // by_titles has one entry per cell of the first row. Padding with Ignore gives every column
    // seen in any preview row a choice.
    preview.guessed.resize(preview.columns, ImportField::Ignore);
    return preview;
}

std::filesystem::path rejected_file_for(const std::filesystem::path& source) {
    return source.parent_path() / (source.stem().string() + ".rechazados.csv");
}

std::string LeadImportResult::summary() const {
    return std::to_string(imported) + " importados, " + std::to_string(already) +
           " ya estaban (completados: " + std::to_string(completed) + "), " + std::to_string(rejected) + " rechazados";
}

LeadImportResult import_leads(const std::filesystem::path& file, const ColumnMapping& mapping, bool has_header,
                              ContactTable& table, const StopToken& stop, const ReadProgress& progress) {
    LeadImportResult result;
    std::vector<Contact> leads;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> header;
    std::vector<RejectedRow> rejected;
    bool first = true;

    // The first non-empty cell among the columns mapped to `field`, or "" when every such cell is
    // empty.
    const auto field_value = [&](const std::vector<std::string>& cells, ImportField field) {
        for (std::size_t column = 0; column < mapping.size(); ++column) {
            if (mapping[column] != field)
                continue;
            std::string value = cell_at(cells, column);
            if (!value.empty())
                return value;
        }
        return std::string();
    };

    read_table_file(
        file,
        [&](const std::vector<std::string>& cells) {
            // Checked before each row; returning false ends the read, and the rows taken so far
            // are still merged below.
            if (stop.stop_requested()) {
                result.stopped = true;
                return false;
            }
            // std::exchange clears `first` on the first row whatever has_header says, so the first
            // row is taken as the header only when has_header is set.
            if (std::exchange(first, false) && has_header) {
                header = cells;
                return true;
            }
            // Rows whose cells are all blank after trimming are skipped and not counted as
            // rejected.
            if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return trim_text(c).empty(); }))
                return true;
            std::optional<NormalizedPhone> phone;
            bool any_phone_text = false;
            // Phone columns are tried in column order until one yields a number. any_phone_text
            // separates an invalid phone from an absent one for the reason written out.
            for (std::size_t column = 0; column < mapping.size() && !phone; ++column) {
                if (mapping[column] != ImportField::Telefono)
                    continue;
                const std::string value = cell_at(cells, column);
                any_phone_text = any_phone_text || !value.empty();
                if (!value.empty())
                    phone = normalize_import_phone(value);
            }
            if (!phone) {
                rejected.push_back({cells, any_phone_text ? "Teléfono no válido" : "Sin teléfono"});
                return true;
            }
            Contact lead;
            lead.telefono = std::move(phone->telefono);
            lead.tipo_linea = phone->tipo_linea;
            lead.nombre = field_value(cells, ImportField::Nombre);
            lead.email = field_value(cells, ImportField::Email);
            lead.website = field_value(cells, ImportField::Web);
            lead.instagram = field_value(cells, ImportField::Instagram);
            lead.facebook = field_value(cells, ImportField::Facebook);
            // index maps a phone to its lead's position in `leads`. A repeated phone does not add
            // a lead but fills the empty fields of the first one.
            const auto [it, fresh] = index.try_emplace(lead.telefono, leads.size());
            if (fresh) {
                leads.push_back(std::move(lead));
                return true;
            }
            Contact& kept = leads[it->second];
            fill_empty(kept.nombre, std::move(lead.nombre));
            fill_empty(kept.email, std::move(lead.email));
            fill_empty(kept.website, std::move(lead.website));
            fill_empty(kept.instagram, std::move(lead.instagram));
            fill_empty(kept.facebook, std::move(lead.facebook));
            return true;
        },
        progress);

    // The leads whose phones merge reports as added are new. The rest were already in the table
    // and go to complete, which only fills their empty fields; their count is `already`.
    ContactTable::MergeResult merged = table.merge(leads);
    std::unordered_set<std::string> added_phones;
    for (const Contact& c : merged.added) added_phones.insert(c.telefono);
    std::vector<Contact> known;
    for (Contact& c : leads)
        if (!added_phones.contains(c.telefono))
            known.push_back(std::move(c));
    const ContactTable::CompleteResult completed = table.complete(known);

    result.imported = merged.added.size();
    result.added = std::move(merged.added);
    result.already = known.size();
    result.completed = completed.completed.size();
    result.rejected = rejected.size();
    // A store error of the merge is reported in preference to one of the completion.
    result.problem = !merged.store_error.empty() ? merged.store_error : completed.store_error;
    if (!rejected.empty()) {
        result.rejected_file = rejected_file_for(file);
        // A failed write of the rejected rows does not throw. It is added to `problem`, and
        // rejected_file is cleared so no path to a missing file is returned.
        try {
            write_rejected(result.rejected_file, header, rejected);
        } catch (const std::exception& e) {
            result.problem +=
                (result.problem.empty() ? "" : " ") + std::string("Los rechazados no se guardaron: ") + e.what() + ".";
            result.rejected_file.clear();
        }
    }
    return result;
}

}  // namespace korvante
