#include "records/kpi_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvante {

namespace {

// The file's last byte; nothing when it is empty or cannot be read.
std::optional<char> last_byte(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return std::nullopt;
    char c = 0;
    if (!in.seekg(-1, std::ios::end) || !in.get(c)) return std::nullopt;
    return c;
}

}  // namespace

std::mutex& kpi_lock() {
    static std::mutex lock;
    return lock;
}

std::string csv_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char ch : value) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

std::optional<std::time_t> local_time_from_kpi_timestamp(std::string_view ts) {
    // YYYY-MM-DDTHH:MM:SS, every digit where it belongs.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (ts.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = ts[i] >= '0' && ts[i] <= '9';
        if (shape[i] == 'd' ? !digit : ts[i] != shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (ts[i] - '0');
        return n;
    };
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(5, 2) - 1;
    local.tm_mday = number(8, 2);
    local.tm_hour = number(11, 2);
    local.tm_min = number(14, 2);
    local.tm_sec = number(17, 2);
    local.tm_isdst = -1;
    if (local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 60)
        return std::nullopt;
    const std::time_t at = std::mktime(&local);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    return at;
}

std::string kpi_timestamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

void log_kpi(const std::string& accion, const std::string& ciudad, const std::string& nombre,
             const std::string& telefono, const std::string& extra, const std::filesystem::path& file) {
    std::lock_guard lock(kpi_lock());
    std::error_code ec;
    const bool existed = std::filesystem::exists(file, ec);

    std::string text;
    if (!existed) text += "ts,ciudad,accion,nombre,telefono,extra\r\n";
    // A row cut short (a crash, a full disk, another program's half line) must not swallow
    // this one: the dashboard would read both as one row and miss the send. The cut row
    // stays as it is; a lone CR already ends its row and only lacks its LF.
    if (const std::optional<char> last = existed ? last_byte(file) : std::nullopt; last && *last != '\n')
        text += *last == '\r' ? "\n" : "\r\n";
    text += kpi_timestamp_now();
    for (const std::string* field : {&ciudad, &accion, &nombre, &telefono, &extra}) {
        text += ',';
        text += csv_field(*field);
    }
    text += "\r\n";

    auto fail = [&](int err) {
        throw std::runtime_error("No se pudo escribir " + file.filename().string() + ": " + std::strerror(err));
    };
    // Binary mode: the CR LF row ends are written as they are on every platform.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.string().c_str(), "ab"), &std::fclose);
    if (!out) fail(errno);
    // One write call per row keeps rows whole even when another program appends too.
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) fail(errno);
    std::FILE* raw = out.release();
    if (std::fclose(raw) != 0) fail(errno);
}

}  // namespace korvante
