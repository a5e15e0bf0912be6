#pragma once

// What every fuzz program shares: a failed invariant stops the run with a message, a private
// folder for the files the product reads, and a strict UTF-8 check to compare against.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

// abort() is what libFuzzer treats as a crash: it saves the input and reports the stack.
#define FUZZ_CHECK(condition, what)                                                                              \
    do {                                                                                                         \
        if (!(condition)) {                                                                                      \
            std::fprintf(stderr, "invariant failed: %s\n  (%s, %s:%d)\n", what, #condition, __FILE__, __LINE__); \
            std::abort();                                                                                        \
        }                                                                                                        \
    } while (false)

namespace korvante::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One folder per process, removed at a normal exit; every input overwrites the same files.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ =
            std::filesystem::temp_directory_path() / ("korvante-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), "the scratch file could be written");
}

// Length of the UTF-8 sequence at `at` (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the bytes there are no valid sequence.
inline std::size_t utf8_sequence(std::string_view s, std::size_t at, char32_t* code_point = nullptr) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    std::size_t length = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        length = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // The lead byte keeps 7, 5, 4 or 3 payload bits.
    auto cp = static_cast<char32_t>(b0 & (length == 1 ? 0x7F : 0x7F >> length));
    if (at + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | static_cast<char32_t>(byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    if (code_point != nullptr)
        *code_point = cp;
    return length;
}

inline bool is_valid_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8_sequence(s, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace korvante::fuzz
