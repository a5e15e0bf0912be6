#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvante {

// Replaces the content of `file` with `content` so that a crash, a power cut or a full disk
// never leaves less than one of the two whole: the bytes go to a new file beside it, which is
// flushed to the disk (fsync) and its size checked before it is renamed over the old one.
// On any failure the old file stays as it was and the new one is removed. A file reached
// through a symbolic link is replaced where the link points. Never throws; true when `file`
// now holds `content`, otherwise the reason (Spanish for the common ones) in `error`.
bool replace_file_durably(const std::filesystem::path& file, std::string_view content, std::string* error = nullptr);

// Hands what the system holds of the open file `fd` to the disk (fsync), for a writer of its
// own that renames its file into place afterwards. False with the reason in `error` when the
// disk did not take it.
bool sync_to_disk(int fd, std::string* error = nullptr);

}  // namespace korvante
