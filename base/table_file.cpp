/*
 * Chooses the reader for a table file from its size and first bytes, then hands the whole file to
 * the CSV or XLSX reader. Detection runs first, so an oversized or unsupported file is refused
 * before any row is read.
 */
#include "base/table_file.h"

#include <fstream>
#include <string>
#include <string_view>

#include "base/csv_reader.h"
#include "base/xlsx_reader.h"

namespace korvante {

namespace {

// Control characters other than tab, line breaks and form feed do not occur in text.
bool looks_binary(std::string_view head) {
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f')
            return true;
    }
    return false;
}

}  // namespace

TableFormat detect_table_format(const std::filesystem::path& file) {
    std::error_code ec;
    // The size comes from the file system, so a file over the limit is refused without being
    // opened.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        throw TableFileError("No se pudo abrir el archivo.");
    if (size > MAX_TABLE_FILE_BYTES)
        throw TableFileError("El archivo pesa más de 200 MB: partilo en archivos más chicos.");
    std::ifstream in(file, std::ios::binary);
    std::string head(4096, '\0');
    // Reads at most 4096 bytes. A shorter file sets eof and fail but not bad, and gcount then
    // trims head to what was actually read.
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.bad())
        throw TableFileError("No se pudo abrir el archivo.");
    head.resize(static_cast<std::size_t>(in.gcount()));

    // An XLSX workbook is a zip, so the zip signature selects the XLSX reader.
    if (head.starts_with("PK\x03\x04"))
        return TableFormat::Xlsx;
    if (head.starts_with("\xD0\xCF\x11\xE0"))
        throw TableFileError("Es un archivo de Excel antiguo (.xls): guardalo como .xlsx o .csv y volvé a importarlo.");
    // UTF-16 text is full of zero bytes: only its byte-order mark tells it from a binary file.
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF"))
        return TableFormat::Csv;
    // This comes after the byte-order marks because any zero byte makes a file look binary.
    if (looks_binary(head))
        throw TableFileError("El archivo no es una planilla CSV ni XLSX.");
    return TableFormat::Csv;
}

void read_table_file(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress) {
    if (detect_table_format(file) == TableFormat::Xlsx)
        read_xlsx_first_sheet(file, sink, progress);
    else
        read_csv_file(file, sink, progress);
}

}  // namespace korvante
