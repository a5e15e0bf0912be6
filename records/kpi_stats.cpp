#include "records/kpi_stats.h"

#include <QDate>
#include <QUtf8StringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>

namespace korvante {

namespace {

// The log only grows and is counted on the UI thread, so it is streamed through one
// buffer that stays in cache instead of being loaded whole.
constexpr std::size_t BLOCK_SIZE = std::size_t{256} << 10;

constexpr std::string_view SINGLE_SEND = "enviado_sel";
constexpr std::string_view BATCH_SEND = "lote_open";

bool is_send_action(std::string_view accion) {
    return accion == SINGLE_SEND || accion == BATCH_SEND;
}

// Walks the rows of a buffer: commas separate fields, a field that starts with a quote runs
// to its closing quote (a doubled quote stands for one, commas and line breaks are data),
// and a row ends at LF or CR LF outside quotes; a CR that ends the file is taken for a line
// end cut short. A quote inside a bare field, or text after a closing quote, is kept as data
// rather than rejected: a hand-edited log still counts.
class RowCounter {
public:
    explicit RowCounter(std::string_view today) : today_(today), kept_max_(std::max(today.size(), ACTION_MAX + 1)) {
        if (today.size() >= 8)
            std::memcpy(&today_head_, today.data(), 8);
    }

    int count() const { return count_; }

    // Counts every complete row in [begin, end) and returns where the first incomplete one
    // starts (`end` when none is). At the end of the file the last row is complete even
    // without its line end.
    const char* scan(const char* begin, const char* end, bool at_eof) {
        const char* p = begin;
        const char* next_quote = nullptr;
        while (p < end) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (lf == nullptr && !at_eof)
                return p;
            const char* line_end = lf != nullptr ? lf : end;

            if (next_quote == nullptr || next_quote < p) {
                next_quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (next_quote == nullptr)
                    next_quote = end;
            }
            if (next_quote >= line_end) {
                count_plain_row(p, line_end);
                p = lf != nullptr ? lf + 1 : end;
                continue;
            }
            // Most rows are not today's: those only need their end found, not their fields kept.
            const bool may_count = *p == '"' || starts_with_today(p, line_end);
            const char* next = read_quoted_row(p, end, at_eof, may_count);
            if (next == nullptr)
                return p;
            p = next;
        }
        return end;
    }

private:
    bool ts_is_today(std::string_view ts) const { return starts_with_today(ts.data(), ts.data() + ts.size()); }

    // Runs once per row, so the usual ten-byte date is compared inline rather than by a
    // call to memcmp.
    bool starts_with_today(const char* p, const char* e) const {
        const std::size_t n = today_.size();
        if (static_cast<std::size_t>(e - p) < n)
            return false;
        std::size_t i = 0;
        if (n >= 8) {
            std::uint64_t head = 0;
            std::memcpy(&head, p, 8);
            if (head != today_head_)
                return false;
            i = 8;
        }
        for (; i < n; ++i) {
            if (p[i] != today_[i])
                return false;
        }
        return true;
    }

    // A row without quotes: fields are the plain spans between commas.
    void count_plain_row(const char* p, const char* e) {
        if (e > p && e[-1] == '\r')
            --e;
        const auto n = static_cast<std::size_t>(e - p);
        if (!starts_with_today(p, e))
            return;
        const auto* c1 = static_cast<const char*>(std::memchr(p, ',', n));
        if (c1 == nullptr || static_cast<std::size_t>(c1 - p) < today_.size())
            return;
        const auto* c2 = static_cast<const char*>(std::memchr(c1 + 1, ',', static_cast<std::size_t>(e - c1 - 1)));
        if (c2 == nullptr)
            return;
        const auto* c3 = static_cast<const char*>(std::memchr(c2 + 1, ',', static_cast<std::size_t>(e - c2 - 1)));
        if (c3 == nullptr)
            c3 = e;
        if (is_send_action({c2 + 1, static_cast<std::size_t>(c3 - c2 - 1)}))
            ++count_;
    }

    // A row with at least one quote, possibly spanning several lines. Returns the start of
    // the next row, or nullptr when the row runs past `end` and more data is to come. When
    // `count` is set, "ts" and "accion" are kept (only as much of them as the comparison
    // needs) and the row is counted.
    const char* read_quoted_row(const char* p, const char* end, bool at_eof, bool count) {
        int field = 0;
        ts_.clear();
        accion_.clear();
        auto keep = [&](const char* from, const char* to) {
            if (!count)
                return;
            std::string* target = field == 0 ? &ts_ : field == 2 ? &accion_ : nullptr;
            if (target == nullptr)
                return;
            const std::size_t room = kept_max_ - std::min(target->size(), kept_max_);
            target->append(from, std::min(static_cast<std::size_t>(to - from), room));
        };
        const char* lf = nullptr;
        for (;;) {
            if (p < end && *p == '"') {
                const char* q = p + 1;
                for (;;) {
                    const auto* close =
                        static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
                    if (close == nullptr || (close + 1 == end && !at_eof)) {
                        if (!at_eof)
                            return nullptr;
                        keep(q, end);
                        if (count)
                            finish_row(field);
                        return end;
                    }
                    keep(q, close);
                    if (close + 1 < end && close[1] == '"') {
                        keep(close, close + 1);
                        q = close + 2;
                    } else {
                        p = close + 1;
                        break;
                    }
                }
            }
            // A bare field, or what follows a closing quote: data up to the next comma or
            // the end of the line.
            if (lf == nullptr || lf < p) {
                lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (lf == nullptr) {
                    if (!at_eof)
                        return nullptr;
                    lf = end;
                }
            }
            const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(lf - p)));
            if (comma != nullptr) {
                keep(p, comma);
                ++field;
                p = comma + 1;
                continue;
            }
            const char* e = lf;
            if (e > p && e[-1] == '\r')
                --e;
            keep(p, e);
            if (count)
                finish_row(field);
            return lf == end ? end : lf + 1;
        }
    }

    void finish_row(int fields_seen) {
        if (fields_seen >= 2 && ts_is_today(ts_) && is_send_action(accion_))
            ++count_;
    }

    static constexpr std::size_t ACTION_MAX = std::max(SINGLE_SEND.size(), BATCH_SEND.size());

    std::string_view today_;
    std::uint64_t today_head_ = 0;
    // Enough of a field to compare it: a longer "accion" is cut to one character more than
    // any action name, so it still compares unequal.
    std::size_t kept_max_;
    int count_ = 0;
    std::string ts_;
    std::string accion_;
};

// How many bytes of a character the data ends part-way through: a lead byte that may start a
// valid sequence, followed by fewer continuation bytes than it announces; 0 when it does not.
// Bytes that can never become a valid character (0xFF, an overlong or surrogate start) do not
// count as cut off.
std::size_t cut_character_length(const char* data, std::size_t size) {
    const auto byte = [data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::size_t continuation = 0;
    while (continuation < 3 && continuation < size && (byte(size - 1 - continuation) & 0xC0) == 0x80)
        ++continuation;
    if (continuation == size)
        return 0;
    const unsigned char lead = byte(size - 1 - continuation);
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (continuation + 1 >= length)
        return 0;
    if (continuation > 0) {
        const unsigned char second = byte(size - continuation);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return 0;
    }
    return continuation + 1;
}

}  // namespace

int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today) {
    return count_sent_today(kpi_file, today, BLOCK_SIZE);
}

int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today, std::size_t block_size) {
    try {
        std::ifstream in(kpi_file, std::ios::binary);
        if (!in)
            return 0;

        std::size_t capacity = std::max<std::size_t>(block_size, 1);
        auto buffer = std::make_unique<char[]>(capacity);
        std::size_t filled = 0;
        RowCounter counter(today);
        for (;;) {
            // A single row longer than the buffer (a huge quoted field) makes it grow.
            if (filled == capacity) {
                auto bigger = std::make_unique<char[]>(capacity * 2);
                std::memcpy(bigger.get(), buffer.get(), filled);
                buffer = std::move(bigger);
                capacity *= 2;
            }
            in.read(buffer.get() + filled, static_cast<std::streamsize>(capacity - filled));
            if (in.bad())
                return 0;
            const bool at_eof = in.eof();
            if (in.fail() && !at_eof)
                return 0;
            filled += static_cast<std::size_t>(in.gcount());

            // A worker may be appending a row while we read (we do not take the KPI lock), and
            // the file can then end part-way through one of its characters (Córdoba, Peña).
            // That row is not finished rather than the file not being UTF-8: it is left out
            // like any half-written row, and counts at the next refresh. Counting nothing, as a
            // file that is not UTF-8 does, would show 0 sends while a search logs its leads.
            const std::size_t cut = at_eof ? cut_character_length(buffer.get(), filled) : 0;
            const char* done = counter.scan(buffer.get(), buffer.get() + filled, at_eof && cut == 0);
            const auto consumed = static_cast<std::size_t>(done - buffer.get());
            // Rows end after an LF, never inside a multi-byte character, so each consumed
            // span is checked on its own. The unfinished row left at the end is checked too,
            // but for its cut-off last character: anything else wrong in it is no half-write.
            const std::size_t checked = cut > 0 ? filled - cut : consumed;
            if (!QUtf8StringView(buffer.get(), static_cast<qsizetype>(checked)).isValidUtf8())
                return 0;
            if (at_eof)
                break;
            std::memmove(buffer.get(), buffer.get() + consumed, filled - consumed);
            filled -= consumed;
        }
        return counter.count();
    } catch (const std::exception&) {
        return 0;
    }
}

std::string today_local_date() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

}  // namespace korvante
