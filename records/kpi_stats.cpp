#include "records/kpi_stats.h"

#include <QByteArray>
#include <QDate>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace korvante {

namespace {

// The log only grows and is counted on the UI thread, so it is streamed through one
// buffer that stays in cache instead of being loaded whole.
constexpr std::size_t BLOCK_SIZE = std::size_t{256} << 10;

constexpr std::string_view SINGLE_SEND = "enviado_sel";
constexpr std::string_view BATCH_SEND = "lote_open";
constexpr std::string_view SINGLE_FAILED = "fallo_open_sel";
constexpr std::string_view BATCH_FAILED = "lote_fallo";
constexpr std::string_view FOUND = "buscado";

enum class Action { Other, SingleSend, BatchSend, Failed, Found };

// Told apart by length first: most rows are searches, and a foreign action costs one compare.
Action action_of(std::string_view accion) {
    switch (accion.size()) {
        case FOUND.size():
            return accion == FOUND ? Action::Found : Action::Other;
        case BATCH_SEND.size():
            return accion == BATCH_SEND ? Action::BatchSend : Action::Other;
        case BATCH_FAILED.size():
            return accion == BATCH_FAILED ? Action::Failed : Action::Other;
        case SINGLE_SEND.size():
            return accion == SINGLE_SEND ? Action::SingleSend : Action::Other;
        case SINGLE_FAILED.size():
            return accion == SINGLE_FAILED ? Action::Failed : Action::Other;
        default:
            return Action::Other;
    }
}

constexpr std::size_t DATE_LENGTH = 10;

// The days counted, found by the text of a date: each month they touch by its "YYYY-MM-"
// and, within it, the day of the month. A row's date is then two compares and a table look-up,
// not a calendar computation, a million times per refresh; a text that is no real date
// (2025-02-30, 2025-13-01) matches none of them.
class DayWindow {
public:
    DayWindow(std::string_view today, int day_count) {
        const QDate last = QDate::fromString(QString::fromLatin1(today.data(), static_cast<qsizetype>(today.size())),
                                             QStringLiteral("yyyy-MM-dd"));
        if (!last.isValid() || day_count <= 0)
            return;
        size_ = day_count;
        for (int slot = 0; slot < day_count; ++slot) {
            const QDate day = last.addDays(slot - day_count + 1);
            const QByteArray text = day.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
            if (text.size() != static_cast<qsizetype>(DATE_LENGTH))
                continue;  // a year past 9999
            std::uint64_t head = 0;
            std::memcpy(&head, text.data(), 8);
            Month* month = nullptr;
            for (Month& m : months_) {
                if (m.head == head)
                    month = &m;
            }
            if (month == nullptr) {
                months_.push_back(Month{head, {}});
                month = &months_.back();
                month->day_slots.fill(-1);
            }
            month->day_slots[static_cast<std::size_t>(day.day())] = slot;
        }
    }

    int size() const { return size_; }

    // The slot of the date a text begins with, -1 when it begins with none of the days.
    int slot_of(const char* p, const char* e) const {
        if (months_.empty() || static_cast<std::size_t>(e - p) < DATE_LENGTH)
            return -1;
        std::uint64_t head = 0;
        std::memcpy(&head, p, 8);
        for (const Month& m : months_) {
            if (m.head != head)
                continue;
            const int tens = p[8] - '0';
            const int units = p[9] - '0';
            if (tens < 0 || tens > 3 || units < 0 || units > 9)
                return -1;
            const int day = tens * 10 + units;
            return day < static_cast<int>(m.day_slots.size()) ? m.day_slots[static_cast<std::size_t>(day)] : -1;
        }
        return -1;
    }

private:
    struct Month {
        std::uint64_t head;
        std::array<int, 32> day_slots;
    };
    std::vector<Month> months_;
    int size_ = 0;
};

// Walks the rows of a buffer: commas separate fields, a field that starts with a quote runs
// to its closing quote (a doubled quote stands for one, commas and line breaks are data),
// and a row ends at LF or CR LF outside quotes; a CR that ends the file is taken for a line
// end cut short. A quote inside a bare field, or text after a closing quote, is kept as data
// rather than rejected: a hand-edited log still counts. Bytes are compared, never decoded, so
// a row that is not UTF-8 counts by its "ts" and "accion" like any other.
//
// A row torn by a crash or a full disk inside a quoted name leaves a quote open; the logger
// ends the torn line before it appends again, but the open quote would still run on through
// the rows after it, to the end of the file or to the next quote, and their sends would go
// uncounted. The log's own quoted fields that run past a line end close right before a comma
// or a line end; one that closes anywhere else, or never, was torn open, and its row ends at
// its first line end instead, the quote read as data.
class RowCounter {
public:
    RowCounter(std::string_view today, int day_count)
        : today_(today),
          window_(today, day_count),
          kept_max_(std::max({today.size(), DATE_LENGTH, ACTION_MAX + 1})),
          days_(static_cast<std::size_t>(window_.size())) {
        if (today.size() >= 8)
            std::memcpy(&today_head_, today.data(), 8);
    }

    int count() const { return count_; }
    std::vector<KpiDay> take_days() { return std::move(days_); }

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
            // Rows of other days only need their end found, not their fields kept.
            const bool may_count = *p == '"' || starts_with_today(p, line_end) || slot_of(p, line_end) >= 0;
            const QuotedRow row = read_quoted_row(p, end, at_eof, may_count);
            if (row.next == nullptr)
                return p;
            if (row.torn) {
                count_plain_row(p, line_end);
                p = line_end + 1;
                continue;
            }
            p = row.next;
        }
        return end;
    }

private:
    bool ts_is_today(std::string_view ts) const { return starts_with_today(ts.data(), ts.data() + ts.size()); }

    // Where the day a "ts" begins with stands in the days counted, -1 when outside them.
    int slot_of(const char* p, const char* e) const { return window_.slot_of(p, e); }

    void count_row(bool today, int slot, std::string_view accion) {
        const Action action = action_of(accion);
        if (action == Action::Other)
            return;
        if (today && (action == Action::SingleSend || action == Action::BatchSend))
            ++count_;
        if (slot < 0)
            return;
        KpiDay& day = days_[static_cast<std::size_t>(slot)];
        switch (action) {
            case Action::SingleSend:
                ++day.single_sends;
                break;
            case Action::BatchSend:
                ++day.batch_sends;
                break;
            case Action::Failed:
                ++day.failed_opens;
                break;
            case Action::Found:
                ++day.leads_found;
                break;
            case Action::Other:
                break;
        }
    }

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
        const bool maybe_today = starts_with_today(p, e);
        const int maybe_slot = slot_of(p, e);
        if (!maybe_today && maybe_slot < 0)
            return;
        // The first three fields are short: a plain loop finds their commas sooner than a
        // call to memchr for each.
        const auto comma_after = [e](const char* q) {
            while (q < e && *q != ',') ++q;
            return q;
        };
        const char* c1 = comma_after(p);
        if (c1 == e)
            return;
        // The date tests above looked past the end of "ts" when it is shorter than the date.
        const auto ts_length = static_cast<std::size_t>(c1 - p);
        const bool today = maybe_today && ts_length >= today_.size();
        const int slot = ts_length >= DATE_LENGTH ? maybe_slot : -1;
        if (!today && slot < 0)
            return;
        const char* c2 = comma_after(c1 + 1);
        if (c2 == e)
            return;
        const char* c3 = comma_after(c2 + 1);
        count_row(today, slot, {c2 + 1, static_cast<std::size_t>(c3 - c2 - 1)});
    }

    struct QuotedRow {
        // The start of the next row; nullptr when the row runs past the data and more is to come.
        const char* next;
        // A quoted field of the row was torn open: nothing of it was counted.
        bool torn;
    };

    // A row with at least one quote, possibly spanning several lines. When `count` is set,
    // "ts" and "accion" are kept (only as much of them as the comparison needs) and the row
    // is counted, unless it turns out torn.
    QuotedRow read_quoted_row(const char* p, const char* end, bool at_eof, bool count) {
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
        const auto runs_past_line = [](const char* from, const char* to) {
            return std::memchr(from, '\n', static_cast<std::size_t>(to - from)) != nullptr;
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
                            return {nullptr, false};
                        if (runs_past_line(p, end))
                            return {end, true};
                        keep(q, end);
                        if (count)
                            finish_row(field);
                        return {end, false};
                    }
                    if (close + 1 < end && close[1] == '"') {
                        keep(q, close + 1);
                        q = close + 2;
                        continue;
                    }
                    if (close + 1 < end && close[1] != ',' && close[1] != '\n' && close[1] != '\r' &&
                        runs_past_line(p, close))
                        return {close, true};
                    keep(q, close);
                    p = close + 1;
                    break;
                }
            }
            // A bare field, or what follows a closing quote: data up to the next comma or
            // the end of the line.
            if (lf == nullptr || lf < p) {
                lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (lf == nullptr) {
                    if (!at_eof)
                        return {nullptr, false};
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
            return {lf == end ? end : lf + 1, false};
        }
    }

    void finish_row(int fields_seen) {
        if (fields_seen >= 2)
            count_row(ts_is_today(ts_), slot_of(ts_.data(), ts_.data() + ts_.size()), accion_);
    }

    static constexpr std::size_t ACTION_MAX = SINGLE_FAILED.size();

    std::string_view today_;
    DayWindow window_;
    std::uint64_t today_head_ = 0;
    // Enough of a field to compare it: a longer "accion" is cut to one character more than
    // any action name, so it still compares unequal.
    std::size_t kept_max_;
    int count_ = 0;
    std::vector<KpiDay> days_;
    std::string ts_;
    std::string accion_;
};

// Why the log could not be read, for the user: kpi_log writes the same way "No se pudo
// escribir kpis.csv: ...".
std::string unreadable(const std::filesystem::path& kpi_file, int err) {
    const std::error_code error(err, std::generic_category());
    std::string reason;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        reason = "permiso denegado";
    else if (error == std::errc::is_a_directory)
        reason = "es una carpeta";
    else if (error == std::errc::io_error)
        reason = "error de lectura del disco";
    else
        reason = error.message();
    return "No se pudo leer " + kpi_file.filename().string() + ": " + reason;
}

}  // namespace

int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today) {
    return count_sent_today(kpi_file, today, BLOCK_SIZE);
}

int count_sent_today(const std::filesystem::path& kpi_file, std::string_view today, std::size_t block_size) {
    KpiActivity activity = read_kpi_activity(kpi_file, today, 0, block_size);
    if (!activity.read_error.empty())
        throw KpiLogUnreadable(activity.read_error);
    return activity.sent_today;
}

KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today, int day_count) {
    return read_kpi_activity(kpi_file, today, day_count, BLOCK_SIZE);
}

KpiActivity read_kpi_activity(const std::filesystem::path& kpi_file, std::string_view today, int day_count,
                              std::size_t block_size) {
    RowCounter counter(today, day_count);
    KpiActivity activity;
    try {
        // stdio rather than a stream: a failed open or read leaves its reason in errno.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(kpi_file.string().c_str(), "rb"),
                                                                 &std::fclose);
        if (in == nullptr) {
            // No log yet, or no folder that could hold one, is no activity yet.
            if (errno != ENOENT && errno != ENOTDIR)
                activity.read_error = unreadable(kpi_file, errno);
        } else {
            std::size_t capacity = std::max<std::size_t>(block_size, 1);
            auto buffer = std::make_unique<char[]>(capacity);
            std::size_t filled = 0;
            for (;;) {
                // A single row longer than the buffer (a huge quoted field) makes it grow.
                if (filled == capacity) {
                    auto bigger = std::make_unique<char[]>(capacity * 2);
                    std::memcpy(bigger.get(), buffer.get(), filled);
                    buffer = std::move(bigger);
                    capacity *= 2;
                }
                const std::size_t wanted = capacity - filled;
                const std::size_t got = std::fread(buffer.get() + filled, 1, wanted, in.get());
                if (got < wanted && std::ferror(in.get()) != 0) {
                    activity.read_error = unreadable(kpi_file, errno);
                    break;
                }
                const bool at_eof = got < wanted;
                filled += got;
                // A row being appended while we read (we do not take the KPI lock) counts by
                // what it holds already; once whole it is the same row.
                const char* done = counter.scan(buffer.get(), buffer.get() + filled, at_eof);
                if (at_eof)
                    break;
                const auto consumed = static_cast<std::size_t>(done - buffer.get());
                std::memmove(buffer.get(), buffer.get() + consumed, filled - consumed);
                filled -= consumed;
            }
        }
    } catch (const std::bad_alloc&) {
        activity.read_error = "No se pudo leer " + kpi_file.filename().string() + ": no hay memoria suficiente";
    }
    activity.sent_today = counter.count();
    activity.days = counter.take_days();
    if (activity.days.empty() && day_count > 0)
        activity.days.resize(static_cast<std::size_t>(day_count));
    return activity;
}

std::string today_local_date() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

}  // namespace korvante
