#pragma once

namespace korvante {

// Batch pacing defaults, shown in the search form and used when its fields do not parse.
inline constexpr int BATCH_CHAT_LIMIT_DEFAULT = 50;
inline constexpr double CHAT_DELAY_SECONDS_DEFAULT = 5.0;

}  // namespace korvante
