#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvante {

inline constexpr double MIN_BATCH_DELAY_SECONDS = 1.0;
// A day between two chats is already far beyond any sensible pacing; the cap keeps every
// wait and every shown delay finite and in plain decimal form.
inline constexpr double MAX_BATCH_DELAY_SECONDS = 24.0 * 60.0 * 60.0;
inline constexpr std::size_t FAILURE_SUMMARY_MAX_NAMES = 15;

// The delay field: a decimal number (optional sign, digits with an optional point and
// fraction, optional exponent; no decimal comma), blanks around allowed. Unreadable text,
// infinity and not-a-number give CHAT_DELAY_SECONDS_DEFAULT; the result lies between
// MIN_BATCH_DELAY_SECONDS and MAX_BATCH_DELAY_SECONDS.
double parse_batch_delay(const std::string& text);

// The batch limit field: an optional sign and decimal digits, blanks around allowed.
// Unreadable text gives BATCH_CHAT_LIMIT_DEFAULT; the result is at least 1, at most INT_MAX.
int parse_batch_limit(const std::string& text);

// The delay as the start status shows it: shortest decimal form with at least one digit
// after the point (5 -> "5.0", 2.5 -> "2.5").
std::string format_delay(double seconds);

inline constexpr const char* NOT_OPENED_HEADING = "Pendientes (Fallaron al abrir WhatsApp):";

// One part of the warning shown after a batch: the heading, then the first
// FAILURE_SUMMARY_MAX_NAMES names and how many more; "" when `names` is empty.
std::string failure_summary(const std::vector<std::string>& names, const char* heading = NOT_OPENED_HEADING);

}  // namespace korvante
