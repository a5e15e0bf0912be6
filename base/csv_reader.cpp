#include "base/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

namespace korvante {

namespace {

constexpr std::size_t HEAD_BYTES = std::size_t{64} * 1024;
constexpr std::size_t CHUNK_BYTES = std::size_t{256} * 1024;
constexpr char32_t REPLACEMENT = 0xFFFD;

// Windows-1252's characters for 0x80..0x9F; its five unassigned bytes keep their Latin-1
// code points, as Windows itself does.
constexpr std::array<char16_t, 32> CP1252_HIGH = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_cp1252(unsigned char byte, std::string& out) {
    if (byte >= 0x80 && byte < 0xA0)
        append_utf8(CP1252_HIGH[byte - 0x80], out);
    else
        append_utf8(byte, out);
}

// Length of the valid UTF-8 sequence at the start of `s` (no overlong forms, surrogates or
// code points above U+10FFFF); 0 when the bytes begin none; SIZE_MAX when `s` ends inside what
// may still become one.
std::size_t utf8_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size())
            return SIZE_MAX;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

}  // namespace

TextEncoding detect_text_encoding(std::string_view head) {
    if (head.starts_with("\xFF\xFE"))
        return TextEncoding::Utf16Le;
    if (head.starts_with("\xFE\xFF"))
        return TextEncoding::Utf16Be;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t length = utf8_length(head.substr(at));
        if (length == SIZE_MAX)
            break;
        if (length == 0)
            return TextEncoding::Windows1252;
        at += length;
    }
    return TextEncoding::Utf8;
}

void TextDecoder::decode(std::string_view bytes, std::string& out) {
    if (encoding_ == TextEncoding::Windows1252) {
        for (const char c : bytes) append_cp1252(static_cast<unsigned char>(c), out);
    } else if (encoding_ == TextEncoding::Utf8) {
        decode_utf8(bytes, out);
    } else {
        decode_utf16(bytes, out);
    }
}

void TextDecoder::decode_utf8(std::string_view bytes, std::string& out) {
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(bytes);
        pending_.clear();
        bytes = joined;
    }
    if (!started_) {
        if (bytes.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(bytes)) {
            pending_ = bytes;
            return;
        }
        started_ = true;
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        // ASCII runs are the bulk of any list: copied in one go.
        std::size_t run = at;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.substr(at, run - at));
        at = run;
        if (at == bytes.size())
            break;
        const std::size_t length = utf8_length(bytes.substr(at));
        if (length == SIZE_MAX) {
            pending_ = bytes.substr(at);
            return;
        }
        if (length == 0) {
            append_cp1252(static_cast<unsigned char>(bytes[at]), out);
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
}

void TextDecoder::decode_utf16(std::string_view bytes, std::string& out) {
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(bytes);
        pending_.clear();
        bytes = joined;
    }
    const bool little = encoding_ == TextEncoding::Utf16Le;
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        const auto unit = static_cast<char32_t>(little ? (b1 << 8) | b0 : (b0 << 8) | b1);
        if (!started_) {
            started_ = true;
            if (unit == 0xFEFF)
                continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (high_surrogate_ != 0)
                append_utf8(REPLACEMENT, out);
            high_surrogate_ = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high_surrogate_ != 0)
                append_utf8(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00), out);
            else
                append_utf8(REPLACEMENT, out);
            high_surrogate_ = 0;
            continue;
        }
        if (high_surrogate_ != 0) {
            append_utf8(REPLACEMENT, out);
            high_surrogate_ = 0;
        }
        append_utf8(unit, out);
    }
    if (at < bytes.size())
        pending_ = bytes.substr(at);
}

void TextDecoder::finish(std::string& out) {
    if (encoding_ == TextEncoding::Utf8) {
        // A sequence cut by the end of the file: its bytes as Windows-1252, as any stray byte.
        const std::string rest = std::move(pending_);
        pending_.clear();
        if (!started_ && rest == "\xEF\xBB\xBF")
            return;
        for (const char c : rest) append_cp1252(static_cast<unsigned char>(c), out);
        return;
    }
    if (!pending_.empty() || high_surrogate_ != 0)
        append_utf8(REPLACEMENT, out);
    pending_.clear();
    high_surrogate_ = 0;
}

void CsvParser::end_field() {
    record_.push_back(std::move(field_));
    field_.clear();
}

bool CsvParser::end_record(const RowSink& sink) {
    end_field();
    state_ = State::FieldStart;
    const bool blank = record_.size() == 1 && record_[0].empty();
    bool go_on = true;
    if (!blank)
        go_on = sink(record_);
    record_.clear();
    return go_on;
}

bool CsvParser::feed(std::string_view utf8, const RowSink& sink) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (skip_lf_) {
            skip_lf_ = false;
            if (c == '\n')
                continue;
        }
        switch (state_) {
            case State::Quoted: {
                // The bulk of a quoted field in one go.
                const std::size_t quote = utf8.find('"', i);
                const std::size_t end = quote == std::string_view::npos ? utf8.size() : quote;
                field_.append(utf8.substr(i, end - i));
                i = end;
                if (quote != std::string_view::npos)
                    state_ = State::QuoteInQuoted;
                continue;
            }
            case State::QuoteInQuoted:
                if (c == '"') {
                    field_ += '"';
                    state_ = State::Quoted;
                    continue;
                }
                state_ = State::Unquoted;
                break;
            case State::FieldStart:
                if (c == '"') {
                    state_ = State::Quoted;
                    continue;
                }
                state_ = State::Unquoted;
                break;
            case State::Unquoted:
                break;
        }
        // Unquoted text, or what follows a closing quote.
        if (c == delimiter_) {
            end_field();
            state_ = State::FieldStart;
        } else if (c == '\n' || c == '\r') {
            skip_lf_ = c == '\r';
            if (!end_record(sink))
                return false;
        } else {
            field_ += c;
        }
    }
    return true;
}

bool CsvParser::finish(const RowSink& sink) {
    skip_lf_ = false;
    if (state_ == State::FieldStart && record_.empty() && field_.empty())
        return true;
    return end_record(sink);
}

char detect_csv_delimiter(std::string_view utf8_head) {
    constexpr std::size_t RECORDS = 20;
    char best = ',';
    std::size_t best_columns = 1;
    std::size_t best_agreeing = 0;
    for (const char candidate : {',', ';', '\t'}) {
        std::vector<std::size_t> columns;
        CsvParser parser(candidate);
        const RowSink count = [&](const std::vector<std::string>& cells) {
            columns.push_back(cells.size());
            return columns.size() < RECORDS + 1;
        };
        if (parser.feed(utf8_head, count))
            parser.finish(count);
        columns.resize(std::min(columns.size(), RECORDS));
        if (columns.empty() || columns[0] < 2)
            continue;
        const auto agreeing = static_cast<std::size_t>(std::count(columns.begin(), columns.end(), columns[0]));
        if (agreeing > best_agreeing || (agreeing == best_agreeing && columns[0] > best_columns)) {
            best = candidate;
            best_columns = columns[0];
            best_agreeing = agreeing;
        }
    }
    return best;
}

void read_csv_file(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw TableFileError("No se pudo abrir el archivo.");
    std::error_code ec;
    const std::uintmax_t total = std::filesystem::file_size(file, ec);

    std::string bytes(HEAD_BYTES, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const TextEncoding encoding = detect_text_encoding(bytes);
    TextDecoder decoder(encoding);
    std::string text;
    decoder.decode(bytes, text);
    if (in.eof())
        decoder.finish(text);
    CsvParser parser(detect_csv_delimiter(text));

    std::uintmax_t done = bytes.size();
    while (true) {
        if (!parser.feed(text, sink))
            return;
        text.clear();
        if (progress && total > 0)
            progress(static_cast<double>(done) / static_cast<double>(total));
        if (in.eof())
            break;
        bytes.resize(CHUNK_BYTES);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad())
            throw TableFileError("No se pudo leer el archivo hasta el final.");
        done += bytes.size();
        decoder.decode(bytes, text);
        if (in.eof())
            decoder.finish(text);
    }
    parser.finish(sink);
}

std::vector<std::vector<std::string>> parse_csv_bytes(std::string_view bytes) {
    std::string text;
    TextDecoder decoder(detect_text_encoding(bytes.substr(0, HEAD_BYTES)));
    decoder.decode(bytes, text);
    decoder.finish(text);
    std::vector<std::vector<std::string>> records;
    const RowSink keep = [&](const std::vector<std::string>& cells) {
        records.push_back(cells);
        return true;
    };
    CsvParser parser(detect_csv_delimiter(std::string_view(text).substr(0, HEAD_BYTES)));
    parser.feed(text, keep);
    parser.finish(keep);
    return records;
}

}  // namespace korvante
