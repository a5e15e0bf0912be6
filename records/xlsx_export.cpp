#include "records/xlsx_export.h"

#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/durable_file.h"
#include "base/xlsx_writer.h"

namespace korvante {

namespace {

namespace fs = std::filesystem;

constexpr const char* SHEET_TITLE = "Prospectos Korvante";
constexpr std::array<const char*, 12> HEADERS = {"⭐ Scoring", "Nombre del Negocio", "Teléfono",      "Email",
                                                 "Instagram", "Facebook",           "Web / Landing", "Estado",
                                                 "WhatsApp",  "Etapa",              "Notas",         "Seguimiento"};
enum Column : int {
    COL_SCORING,
    COL_NOMBRE,
    COL_TELEFONO,
    COL_EMAIL,
    COL_INSTAGRAM,
    COL_FACEBOOK,
    COL_WEB,
    COL_ESTADO,
    COL_WHATSAPP,
    COL_ETAPA,
    COL_NOTAS,
    COL_SEGUIMIENTO,
};

constexpr std::uint32_t HEADER_FILL = 0x1F538D;
constexpr std::uint32_t HEADER_FONT = 0xFFFFFF;
constexpr std::uint32_t LINK_FONT = 0x0000EE;
constexpr double COLUMN_WIDTH = 25;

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

// What a URL may hold unencoded (RFC 3986) less '[' and ']', which belong only around an IPv6
// host. Bytes from 0x80 up are the UTF-8 of an internationalised address and are kept as they are.
bool is_url_byte(unsigned char c) {
    if (c >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~:/?#@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// Links are written only for http(s) addresses with a host, made of what a URL may hold as it is
// (no spaces or quotes, a '%' only to start an escape), so that the link opens exactly the
// address shown; anything else (javascript:, file paths, text with spaces) stays plain text, as
// does an address the sheet cannot hold (XlsxWriter::link). Addresses holding "internal:" or
// "external:" stay text too: the export's earlier writer took those for links into a workbook,
// and the same leads keep giving the same links.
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

std::string folder_of(const fs::path& target) {
    const fs::path folder = target.parent_path();
    return folder.empty() ? "actual" : folder.string();
}

// A fresh file beside the target, open for writing: the same folder keeps the final rename on one
// file system, so it replaces the target in one step. Removed again unless put in place.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        std::random_device seed;
        std::mt19937_64 rng(seed());
        for (int attempt = 0; attempt < 16; ++attempt) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
            fs::path candidate = target;
            candidate += suffix;
            file_.setFileName(candidate);
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                path_ = std::move(candidate);
                return;
            }
            std::error_code ec;
            if (!fs::exists(candidate, ec))
                throw std::runtime_error("No se pudo crear un archivo en la carpeta " + folder_of(target) + ": " +
                                         file_.errorString().toStdString());
        }
        throw std::runtime_error("No se encontró un nombre libre para el archivo temporal en la carpeta " +
                                 folder_of(target) + ".");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Closed first: an open file cannot be removed everywhere.
    ~TempFile() {
        if (path_.empty())
            return;
        file_.close();
        std::error_code ec;
        fs::remove(path_, ec);
    }

    QFile& file() { return file_; }

    void put_in_place_of(const fs::path& target) {
        // On the disk before the rename, so that a power cut leaves the earlier workbook or this
        // one whole. A flush that fails is told by the close below.
        std::string reason;
        if (file_.flush() && !sync_to_disk(file_.handle(), &reason))
            throw std::runtime_error("No se pudo escribir el archivo: " + reason);
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            throw std::runtime_error("No se pudo escribir el archivo: " + file_.errorString().toStdString());
        std::error_code ec;
        fs::rename(path_, target, ec);
        if (ec)
            throw std::runtime_error("No se pudo reemplazar " + target.string() + ": " + ec.message());
        path_.clear();
    }

private:
    QFile file_;
    fs::path path_;
};

class SheetWriter {
public:
    SheetWriter(XlsxWriter& book, XlsxWriter::FormatId link_font) : book_(book), link_font_(link_font) {}

    void text(std::uint32_t row, int col, const std::string& value,
              XlsxWriter::FormatId format = XlsxWriter::DEFAULT_FORMAT) {
        if (!value.empty())
            book_.text(row, col, value, format);
    }

    // Shows `value`, linked to `target` when the sheet can hold that link; otherwise plain text.
    void link(std::uint32_t row, int col, const std::string& value, const std::string& target) {
        if (value.empty())
            return;
        if (!is_linkable(target) || !book_.link(row, col, value, target, link_font_))
            text(row, col, value);
    }

private:
    XlsxWriter& book_;
    XlsxWriter::FormatId link_font_;
};

ExportSummary write_workbook(QFileDevice& file, const std::vector<ExportRow>& rows) {
    XlsxWriter book(file, SHEET_TITLE);
    const XlsxWriter::FormatId header = book.add_format(
        {.fill = HEADER_FILL, .font_color = HEADER_FONT, .font_size = 12, .bold = true, .centred = true});
    const XlsxWriter::FormatId link_font = book.add_format({.font_color = LINK_FONT, .underline = true});
    book.set_column_width(COL_SCORING, COL_SEGUIMIENTO, COLUMN_WIDTH);

    SheetWriter out(book, link_font);
    for (int col = 0; col < static_cast<int>(HEADERS.size()); ++col) out.text(0, col, HEADERS[col], header);

    std::uint32_t row = 1;
    for (const ExportRow& lead : rows) {
        const Contact& c = lead.contact;
        out.text(row, COL_SCORING, c.is_oro() ? "LEAD ORO ⭐" : "Estándar");
        out.text(row, COL_NOMBRE, c.nombre);
        out.text(row, COL_TELEFONO, c.telefono);
        out.text(row, COL_EMAIL, c.email);
        out.text(row, COL_FACEBOOK, c.facebook);
        out.text(row, COL_ESTADO, lead.contacted ? "Recontactado" : "Nuevo");
        out.text(row, COL_WHATSAPP, c.whatsapp);
        out.text(row, COL_ETAPA, stage_name(lead.status.stage));
        out.text(row, COL_NOTAS, lead.status.notas);
        out.text(row, COL_SEGUIMIENTO, lead.status.seguimiento);
        // The web-site link comes before the Instagram one, which matters only when the sheet's
        // link limit is reached inside a row.
        out.link(row, COL_WEB, c.website, c.website);
        out.link(row, COL_INSTAGRAM, c.instagram, instagram_profile_url(c.instagram));
        ++row;
    }
    book.finish();
    return {book.cut_cells()};
}

}  // namespace

ExportSummary write_leads_workbook(const std::vector<ExportRow>& rows, const std::filesystem::path& path) {
    try {
        TempFile temp(path);
        const ExportSummary summary = write_workbook(temp.file(), rows);
        temp.put_in_place_of(path);
        return summary;
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("No hay memoria suficiente para crear el libro.");
    }
}

}  // namespace korvante
