#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/table_file.h"

namespace korvante {

// How the bytes of a text file are characters. A file without a byte-order mark that is not
// UTF-8 is taken for Windows-1252, what Excel writes on a Spanish Windows.
enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// Turns bytes of one encoding into UTF-8 as they arrive: a character split between two chunks
// is kept for the next. A byte-order mark at the start is dropped. In UTF-8, a byte that
// begins no valid sequence is read as Windows-1252 (a file that is UTF-8 in its first part
// only), so no text is ever lost; an unpaired UTF-16 surrogate becomes U+FFFD.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding) : encoding_(encoding) {}
    void decode(std::string_view bytes, std::string& out);
    // The end of the input: what was kept waits no longer.
    void finish(std::string& out);

private:
    void decode_utf8(std::string_view bytes, std::string& out);
    void decode_utf16(std::string_view bytes, std::string& out);

    TextEncoding encoding_;
    std::string pending_;
    bool started_ = false;
    char32_t high_surrogate_ = 0;
};

// The encoding of a file whose first bytes are `head` (a byte-order mark, else whether the
// bytes are UTF-8; a sequence cut at the end of `head` does not count against it).
TextEncoding detect_text_encoding(std::string_view head);

// The delimiter (',', ';' or tab) of CSV text, from its first records: the one that splits
// the first record in the most columns and the records after it in as many. ',' when none
// splits anything (a file of one column).
char detect_csv_delimiter(std::string_view utf8_head);

// Splits UTF-8 text into records as it arrives. Quoted fields may hold the delimiter, line
// breaks and doubled quotes; records end at LF, CR LF or CR; blank lines are no records. A
// quote inside an unquoted field, or text after a closing quote, is kept as written rather
// than refused: lists typed by hand hold both.
class CsvParser {
public:
    explicit CsvParser(char delimiter) : delimiter_(delimiter) {}
    // False when `sink` asked to stop.
    bool feed(std::string_view utf8, const RowSink& sink);
    // The end of the text: a last record without a line break is given too.
    bool finish(const RowSink& sink);

private:
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    void end_field();
    bool end_record(const RowSink& sink);

    char delimiter_;
    State state_ = State::FieldStart;
    bool skip_lf_ = false;
    std::string field_;
    std::vector<std::string> record_;
};

// Reads a CSV (or text) file as read_table_file does: encoding and delimiter from its first
// 64 kB, then the whole file streamed in chunks.
void read_csv_file(const std::filesystem::path& file, const RowSink& sink, const ReadProgress& progress = {});

// All records of CSV bytes held in memory, encoding and delimiter detected as for a file.
std::vector<std::vector<std::string>> parse_csv_bytes(std::string_view bytes);

}  // namespace korvante
