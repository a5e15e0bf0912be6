/*
 * Decides when and how fast a batch may send: SendingHours tests a minute of the day against a
 * window that may wrap past midnight, jittered_delay and PauseDrawer spread pauses around the
 * entered delay, and parse_clock_time and local_moment_now turn "HH:MM" text and the local clock
 * into minutes after midnight.
 */
#include "outreach/pacing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <QDateTime>

#include "outreach/batch_params.h"

namespace korvante {

bool SendingHours::contains(int minute_of_day) const {
    // Equal ends mean the window covers the whole day.
    if (start_minute == end_minute) return true;
    if (start_minute < end_minute) return minute_of_day >= start_minute && minute_of_day < end_minute;
    // A wrapped window such as 22:00-06:00 (1320 to 360) admits minute 30, because it falls before
    // the end.
    return minute_of_day >= start_minute || minute_of_day < end_minute;
}

std::string SendingHours::text() const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d a %02d:%02d", start_minute / 60, start_minute % 60,
                  end_minute / 60, end_minute % 60);
    return buffer;
}

double jittered_delay(double delay_s, double jitter, double unit) {
    const double spread = std::clamp(jitter, 0.0, 1.0);
    // The factor runs linearly from 1 - spread at unit 0 to 1 + spread at unit 1: a 10 s delay
    // with jitter 0.3 gives 7 s, 10 s at unit 0.5 and nearly 13 s.
    const double varied = delay_s * (1.0 - spread + 2.0 * spread * std::clamp(unit, 0.0, 1.0));
    // The entered delay is already at least the minimum; only the variation is held to it.
    return std::max(varied, std::min(delay_s, MIN_BATCH_DELAY_SECONDS));
}

PauseDrawer::PauseDrawer(double delay_s, double jitter)
    : delay_s_(delay_s), jitter_(jitter), engine_(std::random_device{}()) {}

double PauseDrawer::next() { return jittered_delay(delay_s_, jitter_, unit_(engine_)); }

std::optional<int> parse_clock_time(const std::string& text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    int hours = 0;
    int minutes = 0;
    const auto [h_end, h_error] = std::from_chars(text.data(), text.data() + 2, hours);
    const auto [m_end, m_error] = std::from_chars(text.data() + 3, text.data() + 5, minutes);
    if (h_error != std::errc{} || m_error != std::errc{} || h_end != text.data() + 2 || m_end != text.data() + 5)
        return std::nullopt;
    // std::from_chars accepts a leading minus, so "-1:30" parses to -1 hours; the negative checks
    // turn it away.
    if (hours > 23 || minutes > 59 || hours < 0 || minutes < 0) return std::nullopt;
    return hours * 60 + minutes;
}

int local_minute_of_day() { return local_moment_now().minute_of_day; }

}  // namespace korvante

namespace korvante {

LocalMoment local_moment_now() {
    // One reading of the clock, so that the date and the time cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTime();
    return {now.date().toString(Qt::ISODate).toStdString(), now.time().hour() * 60 + now.time().minute()};
}

}  // namespace korvante
