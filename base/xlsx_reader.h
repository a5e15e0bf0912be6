#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/table_file.h"

namespace korvante {

// Past this many bytes unpacked, the parts of a workbook are taken for a zip bomb: a list of
// leads never comes near it.
inline constexpr std::uint64_t MAX_XLSX_EXPANDED_BYTES = 1ULL << 30;

// Reads the rows of the first worksheet of an XLSX workbook as they are unpacked: the sheet is
// never held whole, only its shared strings are. Cells come as text: shared and inline strings
// as written; a number as its digits as Excel keeps them (a phone typed as the number
// 5493415550110 keeps all thirteen, "5.49341555011E+12" included); a formula as the value Excel
// saved with it, never worked out again; a date, an error and a true/false value as an empty
// cell, since no lead field holds them. A row's cells stand at their columns (a cell left out
// is ""); rows without a value are left out.
//
// Throws TableFileError (Spanish text) when the file is not a workbook, is damaged or cut
// short, holds no sheet, or its parts declare or unpack to more than `max_expanded_bytes` in
// all; rows given before the damage was found stay given.
void read_xlsx_first_sheet(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress = {},
                           std::uint64_t max_expanded_bytes = MAX_XLSX_EXPANDED_BYTES);

// A number as a cell holds it ("5493415550110", "5.4934155501100001E+12", "12.5"), as digits
// when it is a whole number, else unchanged.
std::string xlsx_number_text(std::string_view value);

}  // namespace korvante
