#pragma once

#include <optional>
#include <random>
#include <string>

namespace korvante {

// Hours of the day, local time, in which batches may start: [start, end) in minutes after
// midnight. An end before the start runs across midnight (22:00-06:00).
struct SendingHours {
    int start_minute = 9 * 60;
    int end_minute = 20 * 60;

    bool contains(int minute_of_day) const;
    // "09:00 a 20:00".
    std::string text() const;

    bool operator==(const SendingHours&) const = default;
};

// How a batch keeps from looking like a machine to WhatsApp, which bans senders that open
// chats at a regular beat or by the hundred.
struct PacingSettings {
    // The pause between two chats varies at random by up to this fraction of the entered
    // delay, either way; 0 keeps it fixed.
    double jitter = 0.30;
    // Chats opened in a day, single and batch together (today's rows of the activity log);
    // 0 is no cap.
    int daily_cap = 150;
    // Off by default: batches may start at any hour.
    std::optional<SendingHours> hours;

    bool operator==(const PacingSettings&) const = default;
};

// A pause of `delay_s` varied by up to `jitter` of it either way, `unit` in [0, 1) picking
// where; never under the batch's minimum of 1 s.
double jittered_delay(double delay_s, double jitter, double unit);

// Draws the pauses of one batch.
class PauseDrawer {
public:
    PauseDrawer(double delay_s, double jitter);
    double next();

private:
    double delay_s_;
    double jitter_;
    std::mt19937 engine_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

// Minutes after midnight of "HH:MM" (00:00 to 23:59); nullopt for anything else.
std::optional<int> parse_clock_time(const std::string& text);

// The local time of day now, in minutes after midnight.
int local_minute_of_day();

// The local date and time of day, read together, as the pacing rules see them.
struct LocalMoment {
    std::string date;  // YYYY-MM-DD
    int minute_of_day = 0;
};

LocalMoment local_moment_now();

}  // namespace korvante
