#include "records/xlsx_export.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QString>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace korvante {

namespace {

namespace fs = std::filesystem;

constexpr const char* SHEET_TITLE = "Prospectos Korvante";
constexpr std::array<const char*, 8> HEADERS = {"⭐ Scoring", "Nombre del Negocio", "Teléfono",      "Email",
                                                "Instagram", "Facebook",           "Web / Landing", "Estado"};
enum Column : lxw_col_t {
    COL_SCORING,
    COL_NOMBRE,
    COL_TELEFONO,
    COL_EMAIL,
    COL_INSTAGRAM,
    COL_FACEBOOK,
    COL_WEB,
    COL_ESTADO,
};

constexpr lxw_color_t HEADER_FILL = 0x1F538D;
constexpr lxw_color_t HEADER_FONT = 0xFFFFFF;
constexpr lxw_color_t LINK_FONT = 0x0000EE;

// The file stores widths with Excel's cell padding included, and libxlsxwriter adds that padding
// (5 px at 7 px per digit) to what it is given: 170/7 comes out as exactly 25 in the file.
constexpr double COLUMN_WIDTH = 170.0 / 7.0;

// Excel's own limits: characters in one link address, links on one worksheet. libxlsxwriter
// lets one link more than Excel accepts through, so the count is kept here.
constexpr std::size_t MAX_URL_CHARS = 2079;
constexpr int MAX_LINKS_PER_SHEET = 65530;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != prefix[i])
            return false;
    return true;
}

bool contains_ascii_ci(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (starts_with_ascii_ci(text.substr(i), needle))
            return true;
    return false;
}

bool is_hex_digit(char c) {
    const char l = ascii_lower(c);
    return (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
}

// What a URL may hold unencoded (RFC 3986) less '[' and ']', which libxlsxwriter would encode.
// Bytes from 0x80 up are the UTF-8 of an internationalised address and are kept as they are.
bool is_url_byte(unsigned char c) {
    if (c >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~:/?#@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Links are written only for http(s) addresses that reach the file exactly as given; anything
// else (javascript:, file paths, text with spaces) stays plain text. Besides encoding spaces,
// quotes and a '%' that starts no escape, libxlsxwriter takes "internal:" or "external:"
// anywhere in an address for a link into a workbook, so those are refused as well.
bool is_linkable(std::string_view url) {
    std::size_t scheme_length = 0;
    if (starts_with_ascii_ci(url, "http://"))
        scheme_length = 7;
    else if (starts_with_ascii_ci(url, "https://"))
        scheme_length = 8;
    else
        return false;
    const std::string_view rest = url.substr(scheme_length);
    if (rest.empty() || rest.find_first_of("/?#") == 0)
        return false;
    if (utf8_length(url) > MAX_URL_CHARS)
        return false;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (!is_url_byte(static_cast<unsigned char>(url[i])))
            return false;
        if (url[i] == '%' && (i + 2 >= url.size() || !is_hex_digit(url[i + 1]) || !is_hex_digit(url[i + 2])))
            return false;
    }
    return !contains_ascii_ci(url, "internal:") && !contains_ascii_ci(url, "external:");
}

std::string instagram_profile_url(const std::string& handle) {
    std::string url = INSTAGRAM_PROFILE_BASE;
    for (const char c : handle)
        if (c != '@')
            url += c;
    return url;
}

void check(lxw_error err) {
    if (err != LXW_NO_ERROR)
        throw std::runtime_error(lxw_strerror(err));
}

// libxlsxwriter opens files by a narrow name, which it reads as UTF-8 on Windows.
std::string name_for_library(const fs::path& p) {
#ifdef _WIN32
    const std::u8string utf8 = p.u8string();
    return {utf8.begin(), utf8.end()};
#else
    return p.string();
#endif
}

// Reserves a fresh name beside the target: the same folder keeps the final rename on one file
// system, so it replaces the target in one step.
fs::path reserve_temp_beside(const fs::path& target) {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
        fs::path candidate = target;
        candidate += suffix;
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            throw std::runtime_error(file.errorString().toStdString());
    }
    throw std::runtime_error("No free temporary file name beside the target");
}

class TempFile {
public:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (path_.empty())
            return;
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void renamed() { path_.clear(); }

private:
    fs::path path_;
};

// A workbook abandoned part-way is still closed, which frees it (and writes a file that the
// TempFile owning its name then removes).
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookCloser>;

class SheetWriter {
public:
    SheetWriter(lxw_worksheet* sheet, lxw_format* link_font) : sheet_(sheet), link_font_(link_font) {}

    void text(lxw_row_t row, lxw_col_t col, const std::string& value, lxw_format* format = nullptr) {
        if (value.empty())
            return;
        check(worksheet_write_string(sheet_, row, col, value.c_str(), format));
    }

    // Shows `value`, linked to `target` when the sheet can hold that link; otherwise plain text.
    void link(lxw_row_t row, lxw_col_t col, const std::string& value, const std::string& target) {
        if (value.empty())
            return;
        if (links_ < MAX_LINKS_PER_SHEET && is_linkable(target)) {
            const lxw_error err =
                worksheet_write_url_opt(sheet_, row, col, target.c_str(), link_font_, value.c_str(), nullptr);
            if (err == LXW_NO_ERROR) {
                ++links_;
                return;
            }
            if (err != LXW_ERROR_WORKSHEET_MAX_URL_LENGTH_EXCEEDED &&
                err != LXW_ERROR_WORKSHEET_MAX_NUMBER_URLS_EXCEEDED)
                check(err);
        }
        text(row, col, value);
    }

private:
    lxw_worksheet* sheet_;
    lxw_format* link_font_;
    int links_ = 0;
};

void build_sheet(lxw_workbook* workbook, const std::vector<ExportRow>& rows) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, SHEET_TITLE);
    lxw_format* header = workbook_add_format(workbook);
    lxw_format* link_font = workbook_add_format(workbook);
    // In constant-memory mode a sheet starts with its temporary file; that is what fails first.
    if (!sheet)
        check(LXW_ERROR_CREATING_TMPFILE);
    if (!header || !link_font)
        check(LXW_ERROR_MEMORY_MALLOC_FAILED);

    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_fg_color(header, HEADER_FILL);
    format_set_bg_color(header, HEADER_FILL);
    format_set_font_color(header, HEADER_FONT);
    format_set_bold(header);
    format_set_font_size(header, 12);
    format_set_align(header, LXW_ALIGN_CENTER);

    format_set_font_color(link_font, LINK_FONT);
    format_set_underline(link_font, LXW_UNDERLINE_SINGLE);

    check(worksheet_set_column(sheet, COL_SCORING, COL_ESTADO, COLUMN_WIDTH, nullptr));

    SheetWriter out(sheet, link_font);
    for (lxw_col_t col = 0; col < HEADERS.size(); ++col) out.text(0, col, HEADERS[col], header);

    lxw_row_t row = 1;
    for (const ExportRow& lead : rows) {
        const Contact& c = lead.contact;
        out.text(row, COL_SCORING, c.is_oro() ? "LEAD ORO ⭐" : "Estándar");
        out.text(row, COL_NOMBRE, c.nombre);
        out.text(row, COL_TELEFONO, c.telefono);
        out.text(row, COL_EMAIL, c.email);
        out.text(row, COL_FACEBOOK, c.facebook);
        out.text(row, COL_ESTADO, lead.contacted ? "Recontactado" : "Nuevo");
        // The web-site link comes before the Instagram one, which matters only when the sheet's
        // link limit is reached inside a row.
        out.link(row, COL_WEB, c.website, c.website);
        out.link(row, COL_INSTAGRAM, c.instagram, instagram_profile_url(c.instagram));
        ++row;
    }
}

}  // namespace

void write_leads_workbook(const std::vector<ExportRow>& rows, const std::filesystem::path& path) {
    TempFile temp(reserve_temp_beside(path));

    // Constant-memory mode streams each finished row to a temporary file and writes strings
    // inline instead of through the shared-string table: a flat footprint however many leads.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const std::string temp_name = name_for_library(temp.path());
    WorkbookPtr workbook(workbook_new_opt(temp_name.c_str(), &options));
    if (!workbook)
        check(LXW_ERROR_MEMORY_MALLOC_FAILED);

    build_sheet(workbook.get(), rows);
    check(workbook_close(workbook.release()));

    std::error_code ec;
    fs::rename(temp.path(), path, ec);
    if (ec)
        throw std::runtime_error(ec.message());
    temp.renamed();
}

}  // namespace korvante
