/*
 * Reads the rows of the first worksheet of an XLSX workbook, streaming each XML part through expat
 * straight out of the zip with minizip. Workbook owns the open zip and one byte budget shared by
 * all the parts it unpacks; each XmlHandler subclass gathers the facts of one part.
 * read_xlsx_first_sheet follows relationship parts from the package root to the workbook and its
 * first sheet. It parses styles and shared strings before streaming the sheet, whose handler needs
 * both. A handler ends a parse early by setting done, and damage is reported as TableFileError
 * with Spanish text.
 */
#include "base/xlsx_reader.h"

#include <expat.h>
#include <minizip/unzip.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace korvante {

namespace {

// Parts are unpacked and fed to expat 64 kB at a time, so memory stays flat however large a sheet
// is.
constexpr std::size_t CHUNK_BYTES = std::size_t{64} * 1024;
// SheetHandler drops a column index at or past this value. column_of also stops counting here, so
// a long run of letters cannot overflow an int.
constexpr int MAX_COLUMNS = 16'384;

const char* const DAMAGED = "El archivo XLSX está dañado o incompleto y no se pudo leer.";

// Shows the limit in GB when it is a whole number of them, otherwise in kB rounded down: 2^31
// gives "2 GB" and 1,500,000 gives "1464 kB".
std::string bomb_text(std::uint64_t limit) {
    const std::string size =
        limit % (1ULL << 30) == 0 ? std::to_string(limit >> 30) + " GB" : std::to_string(limit >> 10) + " kB";
    return "El archivo XLSX se expandiría a más de " + size +
           " al abrirlo: parece dañado o armado para trabar programas, y no se lee.";
}

// An element's name without its namespace prefix ("x:c" is "c").
std::string_view local_name(const XML_Char* name) {
    const std::string_view full(name);
    // The parser is created without namespace processing, so names arrive with whatever prefix the
    // file used; handlers compare only the part after the last colon.
    const std::size_t colon = full.rfind(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// expat passes attributes as a null-terminated array of name/value pairs. The first attribute
// whose local name matches wins, so both "r:id" and "id" answer to "id". Returns null when there
// is none.
const char* attribute(const XML_Char** attrs, std::string_view wanted) {
    for (std::size_t i = 0; attrs[i] != nullptr; i += 2)
        if (local_name(attrs[i]) == wanted)
            return attrs[i + 1];
    return nullptr;
}

// Receives the events of one XML part.
class XmlHandler {
public:
    XmlHandler() = default;
    XmlHandler(const XmlHandler&) = delete;
    XmlHandler& operator=(const XmlHandler&) = delete;
    virtual ~XmlHandler() = default;
    // Workbook::parse calls start, end and text in document order. Only start and end are followed
    // by a check of done, so a handler must set done in one of those two.
    virtual void start(std::string_view name, const XML_Char** attrs) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view /*chars*/) {}
    // Set by a handler that needs nothing more of the part.
    bool done = false;
};

// Owns the open zip for its whole lifetime. expanded_ counts each byte unpacked from any part, so
// one limit covers the whole workbook however its bytes are split among the parts.
class Workbook {
public:
    Workbook(const std::filesystem::path& file, std::uint64_t limit) : limit_(limit) {
        zip_ = unzOpen64(file.c_str());
        if (zip_ == nullptr)
            throw TableFileError(DAMAGED);
        try {
            // The destructor does not run when a constructor throws, so the zip is closed here
            // before the exception is passed on.
            check_declared_sizes();
        } catch (...) {
            unzClose(zip_);
            throw;
        }
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    ~Workbook() { unzClose(zip_); }

    [[noreturn]] static void fail() { throw TableFileError(DAMAGED); }

    // A case-insensitive lookup (minizip's mode 2). It moves the zip's current entry; parse
    // locates its part again for itself.
    bool has(const std::string& part) const { return unzLocateFile(zip_, part.c_str(), 2) == UNZ_OK; }

    // Parses the part `name` with `handler` as it is unpacked; `progress` hears how much of it
    // is done.
    void parse(const std::string& name, XmlHandler& handler, const ReadProgress& progress = {}) {
        if (unzLocateFile(zip_, name.c_str(), 2) != UNZ_OK)
            fail();
        // The declared uncompressed size only serves as the denominator for progress. The byte
        // limit is checked against what is actually unpacked.
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip_) != UNZ_OK)
            fail();
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                  &XML_ParserFree);
        // The entry is already open, so it is closed before the failure leaves.
        if (!parser) {
            unzCloseCurrentFile(zip_);
            throw std::bad_alloc();
        }
        // state lives in this stack frame and the callbacks reach it through the user-data
        // pointer, so it must outlive every XML_Parse call below.
        Parse state{&handler, parser.get(), false};
        XML_SetUserData(parser.get(), &state);
        XML_SetElementHandler(parser.get(), &Workbook::on_start, &Workbook::on_end);
        XML_SetCharacterDataHandler(parser.get(), &Workbook::on_text);
        // The parts of a workbook never declare a document type; one that does is no workbook
        // (and its entities could multiply the text).
        XML_SetStartDoctypeDeclHandler(parser.get(), &Workbook::on_doctype);

        std::vector<char> buffer(CHUNK_BYTES);
        std::uint64_t unpacked = 0;
        bool ok = true;
        while (ok && !handler.done) {
            // A negative count is a read or decompression error; zero means the part has no more
            // bytes.
            const int n = unzReadCurrentFile(zip_, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0) {
                ok = false;
                break;
            }
            unpacked += static_cast<unsigned>(n);
            // unpacked counts only this part, for progress. expanded_ keeps counting across parts,
            // so each later part starts from what the earlier ones used.
            expanded_ += static_cast<unsigned>(n);
            // Checked against real bytes, so a directory that understates a part's size is still
            // stopped once the budget is passed.
            if (expanded_ > limit_) {
                unzCloseCurrentFile(zip_);
                throw TableFileError(bomb_text(limit_));
            }
            // The final empty read is passed with isFinal set so that expat reports an unclosed
            // document. A stop requested by a handler also makes XML_Parse return an error, which
            // is why done excuses it; a doctype stop leaves done false and so fails.
            if (XML_Parse(parser.get(), buffer.data(), n, n == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK &&
                !handler.done)
                ok = false;
            if (n == 0)
                break;
            // Skipped when the declared size is zero, to avoid dividing by zero. For example, 128
            // kB unpacked out of 512 kB reports 0.25.
            if (progress && info.uncompressed_size > 0)
                progress(static_cast<double>(unpacked) / static_cast<double>(info.uncompressed_size));
        }
        // A part read to its end must match its checksum; one left early need not.
        const int closed = unzCloseCurrentFile(zip_);
        // unzCloseCurrentFile reports a checksum mismatch only for an entry read to its end, so
        // its result counts only when the handler did not stop early.
        if (!ok || state.doctype || (!handler.done && closed != UNZ_OK))
            fail();
    }

private:
    // What the directory says the parts unpack to, before any is unpacked.
    void check_declared_sizes() {
        // Sums the sizes that the zip directory declares, so an archive that claims too much is
        // refused before a single byte is inflated.
        std::uint64_t declared = 0;
        for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
                fail();
            declared += info.uncompressed_size;
            if (declared > limit_)
                throw TableFileError(bomb_text(limit_));
        }
    }

    // The user data given to expat: the handler to call, the parser so that a callback can stop
    // it, and whether a document type was met.
    struct Parse {
        XmlHandler* handler;
        XML_Parser parser;
        bool doctype;
    };

    // A non-resumable stop makes XML_Parse return at once, and parse then treats the part as
    // finished.
    static void stop_if_done(Parse& state) {
        if (state.handler->done)
            XML_StopParser(state.parser, XML_FALSE);
    }
    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto& state = *static_cast<Parse*>(data);
        state.handler->start(local_name(name), attrs);
        stop_if_done(state);
    }
    static void XMLCALL on_end(void* data, const XML_Char* name) {
        auto& state = *static_cast<Parse*>(data);
        state.handler->end(local_name(name));
        stop_if_done(state);
    }
    // expat may split the text of one element across several calls, so handlers append rather than
    // assign.
    static void XMLCALL on_text(void* data, const XML_Char* chars, int length) {
        static_cast<Parse*>(data)->handler->text(std::string_view(chars, static_cast<std::size_t>(length)));
    }
    // Any document type declaration aborts the part, whatever it contains; parse then fails it
    // through state.doctype.
    static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& state = *static_cast<Parse*>(data);
        state.doctype = true;
        XML_StopParser(state.parser, XML_FALSE);
    }

    unzFile zip_ = nullptr;
    // The most bytes that all parts together may unpack, counted both from the declared sizes and
    // from the real ones.
    std::uint64_t limit_;
    std::uint64_t expanded_ = 0;
};

// A relationships part: id to target, and the target of the first relationship of each type
// ending.
class RelsHandler : public XmlHandler {
public:
    // Only Relationship elements that carry both Id and Target are kept; a repeated Id takes the
    // later target.
    void start(std::string_view name, const XML_Char** attrs) override {
        if (name != "Relationship")
            return;
        const char* id = attribute(attrs, "Id");
        const char* target = attribute(attrs, "Target");
        const char* type = attribute(attrs, "Type");
        if (id == nullptr || target == nullptr)
            return;
        targets[id] = target;
        if (type != nullptr) {
            const std::string_view t(type);
            // Keyed by the last path segment of Type, so ".../relationships/styles" is found as
            // "styles". A Type without a slash is kept whole, because npos + 1 wraps to 0.
            // try_emplace keeps the first target of each type.
            by_type.try_emplace(std::string(t.substr(t.rfind('/') + 1)), target);
        }
    }
    void end(std::string_view) override {}

    std::map<std::string, std::string> targets;
    std::map<std::string, std::string> by_type;
};

// Reads only the first sheet element of the workbook part and stops the parse there. rel_id stays
// empty when that element has no prefixed id, and the caller then falls back to sheet1.xml.
class FirstSheetHandler : public XmlHandler {
public:
    void start(std::string_view name, const XML_Char** attrs) override {
        if (name != "sheet")
            return;
        // The relationship id is the attribute in the relationships namespace ("r:id").
        for (std::size_t i = 0; attrs[i] != nullptr; i += 2)
            if (local_name(attrs[i]) == "id" && std::string_view(attrs[i]).find(':') != std::string_view::npos)
                rel_id = attrs[i + 1];
        // Set even when no id was found, so the caller can tell a workbook with a sheet from one
        // without.
        done = true;
    }
    void end(std::string_view) override {}
    std::optional<std::string> rel_id;
};

// Which cell styles show a date, from the number formats of the styles part.
class StylesHandler : public XmlHandler {
public:
    void start(std::string_view name, const XML_Char** attrs) override {
        if (name == "numFmt") {
            const char* id = attribute(attrs, "numFmtId");
            const char* code = attribute(attrs, "formatCode");
            // Custom formats are recorded by id. is_date_format consults this map as each xf
            // arrives, so a custom format counts only if it was met before that xf.
            if (id != nullptr && code != nullptr)
                date_formats_[std::atoi(id)] = is_date_code(code);
        } else if (name == "cellXfs") {
            // A cell's s attribute counts positions in this list, so only xf entries inside
            // cellXfs are indexed; xf elements elsewhere are ignored.
            in_cell_xfs_ = true;
        } else if (name == "xf" && in_cell_xfs_) {
            const char* id = attribute(attrs, "numFmtId");
            // One entry per xf, in order, so date_styles[3] is the fourth cell style. A missing or
            // non-numeric numFmtId reads as 0 through atoi, which is not a date format.
            date_styles.push_back(id != nullptr && is_date_format(std::atoi(id)));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs")
            in_cell_xfs_ = false;
    }

    std::vector<bool> date_styles;

private:
    bool is_date_format(int id) const {
        const auto custom = date_formats_.find(id);
        // A custom definition overrides the built-in meaning of the same id.
        if (custom != date_formats_.end())
            return custom->second;
        // Excel's built-in date and time formats.
        return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
    }
    // A format shows a date or time when, outside quoted text, escapes and [colour] or
    // [$-locale] sections, it has a day, month, year, hour or second.
    static bool is_date_code(std::string_view code) {
        // "dd/mm/yyyy" is a date. "0.00" is not. "[Red]0" is not, because the bracket is skipped.
        // "[h]:mm" is, because of its m. A quote or bracket left open gives false.
        for (std::size_t i = 0; i < code.size(); ++i) {
            const char c = code[i];
            if (c == '"') {
                const std::size_t close = code.find('"', i + 1);
                if (close == std::string_view::npos)
                    return false;
                i = close;
            } else if (c == '[') {
                const std::size_t close = code.find(']', i + 1);
                if (close == std::string_view::npos)
                    return false;
                i = close;
            } else if (c == '\\' || c == '_' || c == '*') {
                // A backslash, underscore or asterisk consumes the following character as well, so
                // "\d" shows a literal d and is not a day.
                ++i;
            } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    }

    std::map<int, bool> date_formats_;
    bool in_cell_xfs_ = false;
};

// The text of rich and plain runs, without the phonetic guides of East Asian text.
class SharedStringsHandler : public XmlHandler {
public:
    void start(std::string_view name, const XML_Char**) override {
        // Each si is one shared string. Its index in strings is the order of the si elements,
        // which is the number a cell of type s refers to.
        if (name == "si") {
            current_.clear();
        } else if (name == "rPh") {
            in_phonetic_ = true;
        } else if (name == "t" && !in_phonetic_) {
            in_text_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            strings.push_back(std::move(current_));
            // A moved-from string has no guaranteed content, so it is cleared before the next si.
            current_.clear();
        } else if (name == "rPh") {
            in_phonetic_ = false;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void text(std::string_view chars) override {
        if (in_text_)
            current_.append(chars);
    }

    std::vector<std::string> strings;

private:
    std::string current_;
    bool in_text_ = false;
    bool in_phonetic_ = false;
};

// The column of a cell reference ("B3" is 1), or -1 when it has none.
int column_of(const char* ref) {
    // Letters count in bijective base 26: "B3" gives 2 and so 1; "AA1" gives 1*26+1 = 27 and so
    // 26. Counting stops at the first character that is not an upper-case letter.
    int column = 0;
    bool any = false;
    for (const char* p = ref; *p >= 'A' && *p <= 'Z'; ++p) {
        column = column * 26 + (*p - 'A' + 1);
        any = true;
        // Clamped instead of rejected: SheetHandler drops a cell at MAX_COLUMNS, so such a
        // reference yields no cell.
        if (column > MAX_COLUMNS)
            return MAX_COLUMNS;
    }
    return any ? column - 1 : -1;
}

// Streams a worksheet. Cell values gather in cells_ while a row is open, and the row goes to the
// sink when it ends, so only one row is held at a time. shared_, date_styles_ and sink_ are
// references and must outlive the parse.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(const std::vector<std::string>& shared, const std::vector<bool>& date_styles, const RowSink& sink)
        : shared_(shared), date_styles_(date_styles), sink_(sink) {}

    void start(std::string_view name, const XML_Char** attrs) override {
        if (name == "row") {
            cells_.clear();
            next_column_ = 0;
        } else if (name == "c") {
            const char* ref = attribute(attrs, "r");
            const int column = ref != nullptr ? column_of(ref) : -1;
            // A cell without a usable r takes the column after the previous cell of the row; the
            // first such cell in a row lands in column 0.
            column_ = column >= 0 ? column : next_column_;
            const char* type = attribute(attrs, "t");
            // A cell with no t attribute is a number.
            type_ = type != nullptr ? type : "n";
            const char* style = attribute(attrs, "s");
            const int s = style != nullptr ? std::atoi(style) : 0;
            // A missing s means style 0. A negative index, or one past the end of date_styles,
            // counts as not a date.
            is_date_ = s >= 0 && static_cast<std::size_t>(s) < date_styles_.size() && date_styles_[s];
            value_.clear();
            in_cell_ = true;
        } else if (in_cell_ && name == "rPh") {
            in_phonetic_ = true;
        } else if (in_cell_ && (name == "v" || (name == "t" && type_ == "inlineStr" && !in_phonetic_))) {
            in_value_ = true;
        }
    }

    void end(std::string_view name) override {
        if (name == "v" || name == "t") {
            in_value_ = false;
        } else if (name == "rPh") {
            in_phonetic_ = false;
        } else if (name == "c" && in_cell_) {
            in_cell_ = false;
            // Advanced before any early return, so cells after a dropped or empty one still get
            // the right column when they lack r.
            next_column_ = column_ + 1;
            if (column_ >= MAX_COLUMNS)
                return;
            std::string text = cell_text();
            if (text.empty())
                return;
            // Gaps become empty strings: cells in A and C give {"a", "", "c"}. Empty cells never
            // lengthen the row.
            if (cells_.size() <= static_cast<std::size_t>(column_))
                cells_.resize(static_cast<std::size_t>(column_) + 1);
            cells_[static_cast<std::size_t>(column_)] = std::move(text);
        } else if (name == "row") {
            // A row with no non-empty cell is not passed on. A false from the sink sets done, and
            // the parse stops right after this end tag.
            if (!cells_.empty() && !sink_(cells_))
                done = true;
            cells_.clear();
        }
    }

    void text(std::string_view chars) override {
        if (in_value_)
            value_.append(chars);
    }

private:
    std::string cell_text() {
        // A shared-string reference must be all digits and inside the table; otherwise the text is
        // empty and the cell is left out.
        if (type_ == "s") {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
            if (ec != std::errc() || end != value_.data() + value_.size() || index >= shared_.size())
                return {};
            return shared_[index];
        }
        if (type_ == "inlineStr" || type_ == "str")
            return std::move(value_);
        if (type_ == "n" && !is_date_)
            return xlsx_number_text(value_);
        // Booleans, errors, date-styled numbers and any other type give empty text, so those cells
        // are left out of the row.
        return {};
    }

    const std::vector<std::string>& shared_;
    const std::vector<bool>& date_styles_;
    const RowSink& sink_;
    std::vector<std::string> cells_;
    int next_column_ = 0;
    int column_ = 0;
    std::string type_;
    bool is_date_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool in_phonetic_ = false;
    std::string value_;
};

// A part named by a relationship of the part in `folder`.
std::string part_path(const std::string& folder, const std::string& target) {
    // A leading slash means the target is relative to the package root. Otherwise it is relative
    // to the folder of the part that named it: "xl/" with "worksheets/sheet1.xml" gives
    // "xl/worksheets/sheet1.xml".
    if (target.starts_with('/'))
        return target.substr(1);
    return folder + target;
}

std::string folder_of(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    // Keeps the trailing slash: "xl/workbook.xml" gives "xl/", and a name without a slash gives
    // "".
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". Without a slash, npos + 1 wraps to 0
    // and the whole name is used.
    return folder_of(part) + "_rels/" + part.substr(part.rfind('/') + 1) + ".rels";
}

}  // namespace

// Rewrites a number stored in floating form as plain digits when it is whole and exact; otherwise
// returns the text unchanged.
std::string xlsx_number_text(std::string_view value) {
    // Text with no exponent and no decimal point, such as "42" or "-7", is already in plain form.
    if (value.find_first_of("eE.") == std::string_view::npos)
        return std::string(value);
    double number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Up to 2^53 every whole number is exact in a double; past that its digits are Excel's guess.
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(number) ||
        number != std::trunc(number) || std::fabs(number) > 9'007'199'254'740'992.0)
        return std::string(value);
    // 32 characters hold any whole number up to 2^53, which is 16 digits plus a sign. For example,
    // "1E+3" becomes "1000" and "4.0" becomes "4", while "0.5" is returned unchanged by the check
    // above.
    std::array<char, 32> digits{};
    const auto written =
        std::to_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::fixed, 0);
    return {digits.data(), written.ptr};
}

void read_xlsx_first_sheet(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress,
                           std::uint64_t max_expanded_bytes) {
    // max_expanded_bytes bounds both the declared and the unpacked size of all parts together.
    Workbook book(file, max_expanded_bytes);

    // This default is kept when the root relationships are absent or name no officeDocument.
    std::string workbook_part = "xl/workbook.xml";
    if (book.has("_rels/.rels")) {
        RelsHandler root;
        book.parse("_rels/.rels", root);
        const auto office = root.by_type.find("officeDocument");
        if (office != root.by_type.end())
            workbook_part = part_path("", office->second);
    }
    // A LibreOffice document is a zip too, and begins with its "mimetype" part; any other zip
    // without its workbook was cut short or damaged.
    if (!book.has(workbook_part) && book.has("mimetype"))
        throw TableFileError(
            "El archivo es de LibreOffice, no una planilla XLSX: guardala como .xlsx o .csv y "
            "volvé a importarla.");
    if (!book.has(workbook_part))
        Workbook::fail();
    FirstSheetHandler first;
    book.parse(workbook_part, first);
    // Only a sheet element sets done, so false means the workbook part lists no sheet.
    if (!first.done)
        throw TableFileError("El archivo XLSX no tiene ninguna hoja.");

    const std::string folder = folder_of(workbook_part);
    RelsHandler rels;
    // Without workbook relationships, the sheet and the other parts take their default names in
    // the workbook's folder.
    if (book.has(rels_of(workbook_part)))
        book.parse(rels_of(workbook_part), rels);
    std::string sheet_part = folder + "worksheets/sheet1.xml";
    if (first.rel_id) {
        const auto target = rels.targets.find(*first.rel_id);
        if (target != rels.targets.end())
            sheet_part = part_path(folder, target->second);
    }
    // Finds a part by relationship type, falling back to a conventional name in the workbook's
    // folder.
    const auto named = [&](const std::string& type, const std::string& fallback) {
        const auto it = rels.by_type.find(type);
        return it != rels.by_type.end() ? part_path(folder, it->second) : folder + fallback;
    };

    StylesHandler styles;
    // Styles and shared strings are parsed before the sheet because the sheet handler looks up
    // both as each cell ends. A missing styles part means no cell is a date; a missing
    // shared-strings part leaves each s cell out.
    if (const std::string part = named("styles", "styles.xml"); book.has(part))
        book.parse(part, styles);
    SharedStringsHandler shared;
    if (const std::string part = named("sharedStrings", "sharedStrings.xml"); book.has(part))
        book.parse(part, shared);
    if (!book.has(sheet_part))
        Workbook::fail();
    SheetHandler sheet(shared.strings, styles.date_styles, sink);
    // Only the sheet reports progress, and it draws on what remains of the byte budget after the
    // earlier parts.
    book.parse(sheet_part, sheet, progress);
}

}  // namespace korvante
