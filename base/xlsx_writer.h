#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class QFileDevice;

namespace korvante {

// How a styled cell looks. Colours are 0xRRGGBB; an unset one leaves the default.
struct CellFormat {
    std::optional<std::uint32_t> fill = std::nullopt;  // a solid fill
    std::optional<std::uint32_t> font_color = std::nullopt;
    double font_size = 11;
    bool bold = false;
    bool underline = false;  // single
    bool centred = false;    // horizontally
};

// Writes an XLSX workbook of one worksheet of text cells into an open, empty file that can seek
// (the zip container fills in the sizes of each part once the part is written).
//
// The worksheet is compressed into the file as its cells arrive and the link addresses are kept
// compressed until the end, so the memory used stays small however many rows there are. Cells
// come row by row, the cells of one row in any order; rows and columns count from 0. Nothing is
// complete until finish() returns; after an exception the file holds no usable workbook. The
// texts of the exceptions are Spanish, fit to be shown to the user.
class XlsxWriter {
public:
    // Excel's own limits. A cell's text is counted in UTF-16 code units, as Excel counts it:
    // a character beyond the Basic Multilingual Plane (most emoji) takes two.
    static constexpr std::size_t MAX_CELL_CHARS = 32'767;
    static constexpr std::size_t MAX_LINK_CHARS = 2'079;
    static constexpr int MAX_LINKS_PER_SHEET = 65'530;
    static constexpr std::uint32_t MAX_ROWS = 1'048'576;
    static constexpr int MAX_COLUMNS = 16'384;

    using FormatId = int;
    static constexpr FormatId DEFAULT_FORMAT = 0;

    // Writes the parts that hold the workbook together; throws std::runtime_error when the file
    // cannot be written.
    XlsxWriter(QFileDevice& file, std::string_view sheet_title);
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;
    ~XlsxWriter();

    FormatId add_format(const CellFormat& format);

    // Gives columns first..last the width `width` (in Excel's unit, the width of a digit). Only
    // before the first cell.
    void set_column_width(int first, int last, double width);

    // Writes `value` as a string cell. A value longer than a cell holds is cut to as many whole
    // characters as fit (Excel would refuse the file otherwise) and counted in cut_cells().
    // Throws std::runtime_error when the position lies outside a worksheet, std::logic_error
    // when the row comes before the previous cell's or the cell was written already.
    void text(std::uint32_t row, int col, std::string_view value, FormatId format = DEFAULT_FORMAT);

    // Writes `value` as text() does, linked to the web address `target`, and returns true; or, when
    // the sheet already holds all the links it can or the address is longer than a link holds or
    // cannot be stored as it is, writes nothing and returns false.
    bool link(std::uint32_t row, int col, std::string_view value, std::string_view target, FormatId format);

    // Completes the workbook and flushes it to the file. Throws std::runtime_error on a write error.
    void finish();

    // How many cells so far had a value longer than a cell holds, and were cut.
    std::size_t cut_cells() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvante
