#pragma once

// A folder on a disk of its own that is full: a small tmpfs mounted for one test and filled
// with zeros until the system says ENOSPC, unmounted at the end. Mounting needs root (CI runs
// as root); without it the test skips, saying why.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvante::testing {

class FullDisk {
public:
    explicit FullDisk(const std::string& size = "256k") : path_(dir_ / "disk") {
        if (::geteuid() != 0) {
            skip_reason_ = "mounting a tmpfs needs root";
            return;
        }
        std::filesystem::create_directories(path_);
        const std::string options = "size=" + size;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            skip_reason_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }

    // Empty when the disk is there.
    const std::string& skip_reason() const { return skip_reason_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes zeros until no byte more fits; true when the disk ended full.
    bool fill() {
        const int fd = ::open((path_ / "relleno").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const std::vector<char> zeros(4096, 0);
        std::size_t chunk = zeros.size();
        int last_error = 0;
        while (chunk > 0) {
            const ssize_t written = ::write(fd, zeros.data(), chunk);
            if (written < 0) {
                last_error = errno;
                if (last_error != ENOSPC) break;
                chunk /= 2;  // the last page may take a few bytes more
            }
        }
        ::close(fd);
        return last_error == ENOSPC;
    }

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::string skip_reason_;
    bool mounted_ = false;
};

}  // namespace korvante::testing
