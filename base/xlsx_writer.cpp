#include "base/xlsx_writer.h"

#define ZLIB_CONST
#include <zlib.h>

#include <QFileDevice>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Last: its I/O header switches on 64-bit file offsets for whatever system header follows it.
#include <minizip/zip.h>

namespace korvante {

namespace {

// The fastest level: on a sheet of 10,000 leads it takes well under half the time of zlib's
// default level, for a file about a quarter larger (under 1 MB either way).
constexpr int COMPRESSION_LEVEL = Z_BEST_SPEED;
// Sheet XML is handed to the compressor, and compressed bytes to the file, in pieces this large.
constexpr std::size_t CHUNK = std::size_t{64} * 1024;

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

constexpr std::string_view CONTENT_TYPES =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    "</Types>";

constexpr std::string_view ROOT_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="xl/workbook.xml"/>)"
    "</Relationships>";

constexpr std::string_view WORKBOOK_START =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews><sheets><sheet name=")";

constexpr std::string_view WORKBOOK_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
    R"(Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
    R"(Target="styles.xml"/>)"
    "</Relationships>";

constexpr std::string_view SHEET_START =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

constexpr std::string_view SHEET_RELS_START =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";

constexpr std::string_view HYPERLINK_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

constexpr std::string_view STYLES_START =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

// What a cell shows in place of bytes that are not UTF-8.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

void append_number(std::string& out, std::uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void append_decimal(std::string& out, double x) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
    out.append(digits, end);
}

// "A1" for row 0, column 0.
void append_cell_ref(std::string& out, std::uint32_t row, int col) {
    char letters[4];
    int n = 0;
    for (int c = col + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out += letters[--n];
    append_number(out, std::uint64_t{row} + 1);
}

void append_argb(std::string& out, std::uint32_t rgb) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += "FF";
    for (int shift = 20; shift >= 0; shift -= 4) out += HEX[(rgb >> shift) & 0xF];
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the well-formed UTF-8 sequence at text[i] (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), its code point in `cp`; 0 when the bytes there are no such sequence.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Bytes of the longest start of `text` that a cell holds: at most MAX_CELL_CHARS UTF-16 code
// units, and never part of a character. A byte that is not UTF-8 shows as U+FFFD, one unit.
std::size_t cell_length(std::string_view text) {
    // No character takes more UTF-16 code units than UTF-8 bytes.
    if (text.size() <= XlsxWriter::MAX_CELL_CHARS)
        return text.size();
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_sequence(text, i, cp);
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > XlsxWriter::MAX_CELL_CHARS)
            break;
        units += width;
        i += length == 0 ? 1 : length;
    }
    return i;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Excel's way of storing a character that XML cannot hold: "_x" and four hexadecimal digits and
// "_", which Excel turns back into the character when it reads the cell.
std::string_view excel_escape(std::array<char, 8>& buffer, char32_t cp) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    buffer = {'_', 'x', HEX[(cp >> 12) & 0xF], HEX[(cp >> 8) & 0xF], HEX[(cp >> 4) & 0xF], HEX[cp & 0xF], '_', 0};
    return {buffer.data(), 7};
}

// Text that happens to read like such an escape must have its "_" escaped in turn, or Excel would
// show the character instead of the text.
bool reads_as_excel_escape(std::string_view text, std::size_t i) {
    return text.size() - i >= 7 && text[i + 1] == 'x' && is_hex_digit(text[i + 2]) && is_hex_digit(text[i + 3]) &&
           is_hex_digit(text[i + 4]) && is_hex_digit(text[i + 5]) && text[i + 6] == '_';
}

// Appends `text` as the content of a string cell so that Excel shows exactly `text`. XML 1.0 has
// no place for most control characters, U+FFFE and U+FFFF: those go in Excel's escaped form. A
// carriage return goes as a character reference, since a parser turns a raw one into a line feed.
// Bytes that are not UTF-8 cannot be stored at all and become U+FFFD, as they would on screen.
void append_cell_text(std::string& out, std::string_view text) {
    std::array<char, 8> escape{};
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::string_view replacement;
        if (c >= 0x80) {
            char32_t cp = 0;
            length = utf8_sequence(text, i, cp);
            if (length == 0) {
                length = 1;
                replacement = REPLACEMENT_CHARACTER;
            } else if (cp == 0xFFFE || cp == 0xFFFF) {
                replacement = excel_escape(escape, cp);
            } else {
                i += length;
                continue;
            }
        } else if (c == '&') {
            replacement = "&amp;";
        } else if (c == '<') {
            replacement = "&lt;";
        } else if (c == '>') {
            replacement = "&gt;";
        } else if (c == '"') {
            replacement = "&quot;";
        } else if (c == '\r') {
            replacement = "&#13;";
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            replacement = excel_escape(escape, c);
        } else if (c == '_' && reads_as_excel_escape(text, i)) {
            replacement = "_x005F_";
        } else {
            ++i;
            continue;
        }
        out.append(text.substr(copied, i - copied));
        out.append(replacement);
        i += length;
        copied = i;
    }
    out.append(text.substr(copied));
}

// Whether `text` can be an attribute value as it is: well-formed UTF-8 of characters XML holds,
// none of them a control character (which attribute-value normalisation would change).
bool fits_attribute(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8_sequence(text, i, cp);
        if (length == 0 || cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += length;
    }
    return true;
}

void append_attribute(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

// Excel drops leading and trailing white space from a string unless told to keep it.
bool needs_space_preserved(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !text.empty() && (is_space(text.front()) || is_space(text.back()));
}

// The system's reason comes in the system's language; the sentence around it is the user's.
[[noreturn]] void throw_write_error(const QString& reason) {
    throw std::runtime_error("No se pudo escribir el archivo: " + reason.toStdString());
}

// Raw deflate into memory, with the CRC-32 and size a zip entry records: for a part that grows
// while another is being written into the zip, which holds one open entry at a time.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, COMPRESSION_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("No hay memoria suficiente para comprimir el libro.");
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&stream_); }

    void write(std::string_view data) {
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        size_in_ += data.size();
        stream_.next_in = reinterpret_cast<const Bytef*>(data.data());
        stream_.avail_in = static_cast<uInt>(data.size());
        do {
            run(Z_NO_FLUSH);
        } while (stream_.avail_out == 0);
    }

    void finish() {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        while (run(Z_FINISH) != Z_STREAM_END) {
        }
    }

    const std::string& deflated() const { return deflated_; }
    uLong crc() const { return crc_; }
    std::uint64_t size_in() const { return size_in_; }

private:
    int run(int flush) {
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&stream_, flush);
        if (rc == Z_STREAM_ERROR)
            throw std::runtime_error("No se pudo comprimir el libro.");
        deflated_.append(reinterpret_cast<const char*>(out_.data()), out_.size() - stream_.avail_out);
        return rc;
    }

    z_stream stream_{};
    uLong crc_ = crc32(0, nullptr, 0);
    std::uint64_t size_in_ = 0;
    std::string deflated_;
    std::array<Bytef, CHUNK> out_{};
};

// The zip container, written by minizip into the file the caller opened. minizip goes through
// these callbacks instead of opening a path, and the first failed write keeps the system's
// reason for the error text.
struct FileSink {
    QFileDevice& file;
    QString error;

    static FileSink& of(voidpf opaque) { return *static_cast<FileSink*>(opaque); }

    static voidpf on_open(voidpf opaque, const void* /*name*/, int /*mode*/) { return opaque; }
    static uLong on_read(voidpf /*opaque*/, voidpf /*stream*/, void* /*buf*/, uLong /*size*/) { return 0; }
    static uLong on_write(voidpf opaque, voidpf /*stream*/, const void* buf, uLong size) {
        FileSink& sink = of(opaque);
        const qint64 written = sink.file.write(static_cast<const char*>(buf), static_cast<qint64>(size));
        if (written == static_cast<qint64>(size))
            return size;
        if (sink.error.isEmpty())
            sink.error = sink.file.errorString();
        return written > 0 ? static_cast<uLong>(written) : 0;
    }
    static ZPOS64_T on_tell(voidpf opaque, voidpf /*stream*/) { return static_cast<ZPOS64_T>(of(opaque).file.pos()); }
    static long on_seek(voidpf opaque, voidpf /*stream*/, ZPOS64_T offset, int origin) {
        QFileDevice& file = of(opaque).file;
        qint64 base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            base = file.pos();
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            base = file.size();
        if (file.seek(base + static_cast<qint64>(offset)))
            return 0;
        if (of(opaque).error.isEmpty())
            of(opaque).error = file.errorString();
        return -1;
    }
    // The file belongs to the caller, who closes it.
    static int on_close(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }
    static int on_error(voidpf opaque, voidpf /*stream*/) { return of(opaque).error.isEmpty() ? 0 : 1; }
};

class ZipOutput {
public:
    explicit ZipOutput(QFileDevice& file) : sink_{file, {}} {
        zlib_filefunc64_def io{};
        io.zopen64_file = &FileSink::on_open;
        io.zread_file = &FileSink::on_read;
        io.zwrite_file = &FileSink::on_write;
        io.ztell64_file = &FileSink::on_tell;
        io.zseek64_file = &FileSink::on_seek;
        io.zclose_file = &FileSink::on_close;
        io.zerror_file = &FileSink::on_error;
        io.opaque = &sink_;
        zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
        if (zip_ == nullptr)
            fail(ZIP_INTERNALERROR);
    }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;
    // After a failure the file holds no usable workbook whatever is written now.
    ~ZipOutput() {
        if (zip_ != nullptr)
            zipClose(zip_, nullptr);
    }

    void begin(const char* name) {
        const zip_fileinfo info = entry_info();
        check(zipOpenNewFileInZip64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, COMPRESSION_LEVEL,
                                    0));
    }
    void write(std::string_view data) {
        check(zipWriteInFileInZip(zip_, data.data(), static_cast<unsigned>(data.size())));
    }
    void end() { check(zipCloseFileInZip(zip_)); }

    void add(const char* name, std::string_view data) {
        begin(name);
        write(data);
        end();
    }

    // An entry whose data `deflater` has compressed already.
    void add_deflated(const char* name, const Deflater& deflater) {
        const zip_fileinfo info = entry_info();
        check(zipOpenNewFileInZip2_64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, COMPRESSION_LEVEL,
                                      1, 0));
        write(deflater.deflated());
        check(zipCloseFileInZipRaw64(zip_, deflater.size_in(), deflater.crc()));
    }

    void close() {
        const int rc = zipClose(zip_, nullptr);
        zip_ = nullptr;
        check(rc);
    }

private:
    // Dated 1980-01-01 00:00, as Excel dates the parts of its own files.
    static zip_fileinfo entry_info() {
        zip_fileinfo info{};
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        return info;
    }

    void check(int rc) {
        if (rc != ZIP_OK)
            fail(rc);
    }
    [[noreturn]] void fail(int rc) {
        if (!sink_.error.isEmpty())
            throw_write_error(sink_.error);
        // Without a failed write, minizip's complaint is about the archive itself (a part of
        // 4 GB or more, which needs the Zip64 records this writer does not ask for).
        throw std::runtime_error("No se pudo armar el archivo del libro (error " + std::to_string(rc) +
                                 " de minizip).");
    }

    FileSink sink_;
    zipFile zip_ = nullptr;
};

}  // namespace

class XlsxWriter::Impl {
public:
    Impl(QFileDevice& file, std::string_view sheet_title) : file_(file), zip_(file) {
        formats_.emplace_back();
        zip_.add("[Content_Types].xml", with_declaration(CONTENT_TYPES));
        zip_.add("_rels/.rels", with_declaration(ROOT_RELS));
        std::string workbook = with_declaration(WORKBOOK_START);
        append_attribute(workbook, sheet_title);
        workbook += R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)";
        zip_.add("xl/workbook.xml", workbook);
        zip_.add("xl/_rels/workbook.xml.rels", with_declaration(WORKBOOK_RELS));

        rels_xml_ = with_declaration(SHEET_RELS_START);
        sheet_xml_.reserve(CHUNK + 1024);
        rels_xml_.reserve(CHUNK + 1024);
    }

    FormatId add_format(const CellFormat& format) {
        formats_.push_back(format);
        return static_cast<FormatId>(formats_.size() - 1);
    }

    void set_column_width(int first, int last, double width) {
        if (sheet_started_ || first < 0 || first > last || last >= MAX_COLUMNS)
            throw std::logic_error("los anchos de columna se fijan antes de la primera celda, en columnas de la hoja");
        columns_.push_back({first, last, width});
    }

    void text(std::uint32_t row, int col, std::string_view value, FormatId format) {
        if (format < 0 || static_cast<std::size_t>(format) >= formats_.size())
            throw std::logic_error("formato de celda desconocido");
        move_to(row, col);
        if (const std::size_t fits = cell_length(value); fits < value.size()) {
            value = value.substr(0, fits);
            ++cut_cells_;
        }
        const std::size_t begin = row_xml_.size();
        row_xml_ += R"(<c r=")";
        append_cell_ref(row_xml_, row, col);
        if (format != DEFAULT_FORMAT) {
            row_xml_ += R"(" s=")";
            append_number(row_xml_, static_cast<std::uint64_t>(format));
        }
        row_xml_ += needs_space_preserved(value) ? R"(" t="inlineStr"><is><t xml:space="preserve">)"
                                                 : R"(" t="inlineStr"><is><t>)";
        append_cell_text(row_xml_, value);
        row_xml_ += "</t></is></c>";
        if (!row_cells_.empty() && col <= row_cells_.back().col)
            row_in_order_ = false;
        row_cells_.push_back({col, begin, row_xml_.size()});
    }

    bool link(std::uint32_t row, int col, std::string_view value, std::string_view target, FormatId format) {
        if (links_.size() >= static_cast<std::size_t>(MAX_LINKS_PER_SHEET) || target.empty() ||
            char_count(target) > MAX_LINK_CHARS || !fits_attribute(target))
            return false;
        text(row, col, value, format);
        links_.push_back({row, col});
        rels_xml_ += R"(<Relationship Id="rId)";
        append_number(rels_xml_, links_.size());
        rels_xml_ += R"(" Type=")";
        rels_xml_ += HYPERLINK_TYPE;
        rels_xml_ += R"(" Target=")";
        append_attribute(rels_xml_, target);
        rels_xml_ += R"(" TargetMode="External"/>)";
        if (rels_xml_.size() >= CHUNK)
            flush_rels();
        return true;
    }

    std::size_t cut_cells() const { return cut_cells_; }

    void finish() {
        if (finished_)
            throw std::logic_error("el libro ya está terminado");
        start_sheet();
        close_row();
        sheet_xml_ += "</sheetData>";
        if (!links_.empty()) {
            sheet_xml_ += "<hyperlinks>";
            for (std::size_t i = 0; i < links_.size(); ++i) {
                sheet_xml_ += R"(<hyperlink ref=")";
                append_cell_ref(sheet_xml_, links_[i].row, links_[i].col);
                sheet_xml_ += R"(" r:id="rId)";
                append_number(sheet_xml_, i + 1);
                sheet_xml_ += R"("/>)";
                if (sheet_xml_.size() >= CHUNK)
                    flush_sheet();
            }
            sheet_xml_ += "</hyperlinks>";
        }
        sheet_xml_ += "</worksheet>";
        flush_sheet();
        zip_.end();

        if (!links_.empty()) {
            rels_xml_ += "</Relationships>";
            flush_rels();
            rels_.finish();
            zip_.add_deflated("xl/worksheets/_rels/sheet1.xml.rels", rels_);
        }
        zip_.add("xl/styles.xml", styles_xml());
        zip_.close();
        if (!file_.flush())
            throw_write_error(file_.errorString());
        finished_ = true;
    }

private:
    struct Columns {
        int first;
        int last;
        double width;
    };
    struct CellSpan {
        int col;
        std::size_t begin;
        std::size_t end;
    };
    struct LinkedCell {
        std::uint32_t row;
        int col;
    };

    static std::string with_declaration(std::string_view xml) {
        std::string out(XML_DECLARATION);
        out += xml;
        return out;
    }

    void start_sheet() {
        if (sheet_started_)
            return;
        sheet_started_ = true;
        zip_.begin("xl/worksheets/sheet1.xml");
        sheet_xml_ = XML_DECLARATION;
        sheet_xml_ += SHEET_START;
        if (!columns_.empty()) {
            std::sort(columns_.begin(), columns_.end(),
                      [](const Columns& a, const Columns& b) { return a.first < b.first; });
            sheet_xml_ += "<cols>";
            for (const Columns& c : columns_) {
                sheet_xml_ += R"(<col min=")";
                append_number(sheet_xml_, static_cast<std::uint64_t>(c.first) + 1);
                sheet_xml_ += R"(" max=")";
                append_number(sheet_xml_, static_cast<std::uint64_t>(c.last) + 1);
                sheet_xml_ += R"(" width=")";
                append_decimal(sheet_xml_, c.width);
                sheet_xml_ += R"(" customWidth="1"/>)";
            }
            sheet_xml_ += "</cols>";
        }
        sheet_xml_ += "<sheetData>";
    }

    void move_to(std::uint32_t row, int col) {
        if (finished_)
            throw std::logic_error("el libro ya está terminado");
        if (row >= MAX_ROWS || col < 0 || col >= MAX_COLUMNS)
            throw std::runtime_error("La celda quedaría fuera de la hoja de cálculo.");
        if (row_open_ && row < row_)
            throw std::logic_error("las filas se escriben en orden");
        start_sheet();
        if (row_open_ && row == row_)
            return;
        close_row();
        row_ = row;
        row_open_ = true;
    }

    // A row's cells may come in any order (the order they are written in decides which of them
    // get the last links a sheet holds); the file needs them left to right.
    void close_row() {
        if (!row_open_)
            return;
        row_open_ = false;
        if (!row_in_order_) {
            std::stable_sort(row_cells_.begin(), row_cells_.end(),
                             [](const CellSpan& a, const CellSpan& b) { return a.col < b.col; });
            for (std::size_t i = 1; i < row_cells_.size(); ++i)
                if (row_cells_[i].col == row_cells_[i - 1].col)
                    throw std::logic_error("una celda se escribió dos veces");
        }
        sheet_xml_ += R"(<row r=")";
        append_number(sheet_xml_, std::uint64_t{row_} + 1);
        sheet_xml_ += R"(">)";
        for (const CellSpan& cell : row_cells_) sheet_xml_.append(row_xml_, cell.begin, cell.end - cell.begin);
        sheet_xml_ += "</row>";
        row_xml_.clear();
        row_cells_.clear();
        row_in_order_ = true;
        if (sheet_xml_.size() >= CHUNK)
            flush_sheet();
    }

    void flush_sheet() {
        zip_.write(sheet_xml_);
        sheet_xml_.clear();
    }

    void flush_rels() {
        rels_.write(rels_xml_);
        rels_xml_.clear();
    }

    // The default font is Calibri 11; each format is one cell style with a font of its own and,
    // when it fills the cell, a fill of its own. Fills 0 and 1 are the two Excel reserves.
    std::string styles_xml() const {
        std::string fonts = R"(<font><sz val="11"/><name val="Calibri"/><family val="2"/></font>)";
        std::string fills =
            R"(<fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)";
        std::string xfs = R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)";
        std::size_t fill_count = 2;
        for (std::size_t i = 1; i < formats_.size(); ++i) {
            const CellFormat& f = formats_[i];
            fonts += "<font>";
            if (f.bold)
                fonts += "<b/>";
            if (f.underline)
                fonts += "<u/>";
            fonts += R"(<sz val=")";
            append_decimal(fonts, f.font_size);
            fonts += R"("/>)";
            if (f.font_color) {
                fonts += R"(<color rgb=")";
                append_argb(fonts, *f.font_color);
                fonts += R"("/>)";
            }
            fonts += R"(<name val="Calibri"/><family val="2"/></font>)";

            std::size_t fill_id = 0;
            if (f.fill) {
                fill_id = fill_count++;
                fills += R"(<fill><patternFill patternType="solid"><fgColor rgb=")";
                append_argb(fills, *f.fill);
                fills += R"("/><bgColor rgb=")";
                append_argb(fills, *f.fill);
                fills += R"("/></patternFill></fill>)";
            }

            xfs += R"(<xf numFmtId="0" fontId=")";
            append_number(xfs, i);
            xfs += R"(" fillId=")";
            append_number(xfs, fill_id);
            xfs += R"(" borderId="0" xfId="0" applyFont="1")";
            if (f.fill)
                xfs += R"( applyFill="1")";
            xfs += f.centred ? R"( applyAlignment="1"><alignment horizontal="center"/></xf>)" : "/>";
        }

        std::string xml = with_declaration(STYLES_START);
        const auto section = [&xml](std::string_view tag, std::size_t count, const std::string& body) {
            xml += '<';
            xml += tag;
            xml += R"( count=")";
            append_number(xml, count);
            xml += R"(">)";
            xml += body;
            xml += "</";
            xml += tag;
            xml += '>';
        };
        section("fonts", formats_.size(), fonts);
        section("fills", fill_count, fills);
        section("borders", 1, "<border><left/><right/><top/><bottom/><diagonal/></border>");
        section("cellStyleXfs", 1, R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)");
        section("cellXfs", formats_.size(), xfs);
        section("cellStyles", 1, R"(<cellStyle name="Normal" xfId="0" builtinId="0"/>)");
        xml += "</styleSheet>";
        return xml;
    }

    QFileDevice& file_;
    ZipOutput zip_;
    std::vector<CellFormat> formats_;
    std::vector<Columns> columns_;
    bool sheet_started_ = false;
    bool row_open_ = false;
    bool finished_ = false;
    std::uint32_t row_ = 0;
    std::size_t cut_cells_ = 0;
    std::string row_xml_;
    std::vector<CellSpan> row_cells_;
    bool row_in_order_ = true;
    std::string sheet_xml_;
    // The links' cells wait for the end of the sheet, where <hyperlinks> goes; their addresses go
    // straight into the compressed relationship part, which can be large (65,530 addresses of up
    // to 2,079 characters) but compresses well.
    std::vector<LinkedCell> links_;
    Deflater rels_;
    std::string rels_xml_;
};

XlsxWriter::XlsxWriter(QFileDevice& file, std::string_view sheet_title)
    : impl_(std::make_unique<Impl>(file, sheet_title)) {}

XlsxWriter::~XlsxWriter() = default;

XlsxWriter::FormatId XlsxWriter::add_format(const CellFormat& format) {
    return impl_->add_format(format);
}

void XlsxWriter::set_column_width(int first, int last, double width) {
    impl_->set_column_width(first, last, width);
}

void XlsxWriter::text(std::uint32_t row, int col, std::string_view value, FormatId format) {
    impl_->text(row, col, value, format);
}

bool XlsxWriter::link(std::uint32_t row, int col, std::string_view value, std::string_view target, FormatId format) {
    return impl_->link(row, col, value, target, format);
}

void XlsxWriter::finish() {
    impl_->finish();
}

std::size_t XlsxWriter::cut_cells() const {
    return impl_->cut_cells();
}

}  // namespace korvante
