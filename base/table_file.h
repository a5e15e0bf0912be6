#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvante {

// A file bigger than this is refused before anything is read: a list of leads or of numbers
// is far smaller, and a bigger one would only hold up the program.
inline constexpr std::uintmax_t MAX_TABLE_FILE_BYTES = 200ULL * 1024 * 1024;

// A table file could not be read; the text is for the user, in Spanish.
class TableFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of a table, its cells as UTF-8 text, column by column from the first. Returns false
// to stop the reading there.
using RowSink = std::function<bool(const std::vector<std::string>& cells)>;
// How far the reading is, from 0 to 1; called now and then on the reading thread.
using ReadProgress = std::function<void(double fraction)>;

enum class TableFormat { Csv, Xlsx };

// Which reader fits the file, from its first bytes and not its name (a ".csv" saved by Excel
// may be an XLSX, a ".txt" a CSV). Throws TableFileError when the file cannot be opened, is
// bigger than MAX_TABLE_FILE_BYTES or is neither (an old ".xls", a picture, a PDF).
TableFormat detect_table_format(const std::filesystem::path& file);

// Reads the rows of a CSV or text file, or of the first sheet of an XLSX workbook, one at a
// time. Throws TableFileError as detect_table_format does and when the file is damaged;
// rows given to `sink` before that stay given.
void read_table_file(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress = {});

}  // namespace korvante
