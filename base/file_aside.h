#pragma once

#include <filesystem>
#include <string>

namespace korvante {

// Moves a file that could not be read to "<name>.unreadable-YYYYMMDD-HHMMSS" (with "-N" added
// when that name is taken), so that the first save of a run never destroys what the user had.
// True when the file is out of the way (moved now, or absent); false when it must not be
// replaced. `moved_to` receives the new name when a file was moved.
bool set_aside_unreadable(const std::filesystem::path& file, std::filesystem::path* moved_to = nullptr);

}  // namespace korvante
