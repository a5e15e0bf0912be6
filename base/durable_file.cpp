#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

namespace korvante {

namespace {

#ifdef _WIN32
using native_stat = struct _stat64;
int open_new(const std::filesystem::path& p) {
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t size) {
    // _write takes an unsigned int count.
    const std::size_t chunk = size > (1u << 30) ? (1u << 30) : size;
    return _write(fd, data, static_cast<unsigned int>(chunk));
}
int flush_to_disk(int fd) { return _commit(fd); }
int stat_of(int fd, native_stat* st) { return _fstat64(fd, st); }
int close_fd(int fd) { return _close(fd); }
int process_id() { return _getpid(); }
#else
using native_stat = struct stat;
int open_new(const std::filesystem::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int stat_of(int fd, native_stat* st) { return ::fstat(fd, st); }
int close_fd(int fd) { return ::close(fd); }
int process_id() { return static_cast<int>(::getpid()); }
#endif

// The user reads these; the system's own text (English) only for the rare ones.
std::string reason_of(int code) {
    switch (code) {
    case ENOSPC: return "no queda espacio en el disco";
#ifdef EDQUOT
    case EDQUOT: return "se agotó la cuota de disco del usuario";
#endif
    case EACCES:
    case EPERM: return "no hay permiso para escribir en la carpeta";
#ifdef EROFS
    case EROFS: return "el disco es de solo lectura";
#endif
    case EIO: return "error de lectura o escritura del disco";
    case ENOENT: return "la carpeta no existe";
    case EISDIR: return "hay una carpeta con ese nombre";
    default: break;
    }
    return std::generic_category().message(code);
}

class NewFile {
public:
    explicit NewFile(const std::filesystem::path& target) {
        for (int n = 0; n < 100; ++n) {
            path_ = target;
            path_ += ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(n);
            fd_ = open_new(path_);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) error_ = errno;
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (fd_ >= 0) close_fd(fd_);
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }

    // 0, or the errno of the step that failed.
    int write_all(std::string_view content) {
        if (fd_ < 0) return error_;
        const char* at = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            const long long written = write_some(fd_, at, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            // No progress and no error: nothing more fits.
            if (written == 0) return ENOSPC;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        // Some file systems report a full disk only when the data reach it.
        if (flush_to_disk(fd_) != 0) return errno;
        native_stat st{};
        if (stat_of(fd_, &st) != 0) return errno;
        if (static_cast<unsigned long long>(st.st_size) != content.size()) return ENOSPC;
        const int fd = fd_;
        fd_ = -1;
        if (close_fd(fd) != 0) return errno;
        return 0;
    }

    const std::filesystem::path& path() const { return path_; }
    // The file is in its place: nothing to remove any more.
    void placed() { path_.clear(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    int error_ = 0;
};

// So that the rename itself is on the disk too; a folder that cannot be synced leaves the
// new content in place all the same, which is all the caller needs to know.
void sync_folder(const std::filesystem::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)folder;
#endif
}

}  // namespace

bool sync_to_disk(int fd, std::string* error) {
    if (flush_to_disk(fd) == 0) return true;
    if (error != nullptr) *error = reason_of(errno);
    return false;
}

bool replace_file_durably(const std::filesystem::path& file, std::string_view content, std::string* error) {
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) *error = reason;
        return false;
    };
    try {
        std::error_code ec;
        std::filesystem::path target = file;
        if (std::filesystem::is_symlink(file, ec)) {
            target = std::filesystem::weakly_canonical(file, ec);
            if (ec) return fail(reason_of(ec.value()));
        }
        if (std::filesystem::is_directory(target, ec)) return fail(reason_of(EISDIR));
        NewFile fresh(target);
        if (const int code = fresh.write_all(content); code != 0) return fail(reason_of(code));
        // The new file keeps the old one's permissions (a file the user made private stays so).
        const std::filesystem::file_status old = std::filesystem::status(target, ec);
        if (!ec && std::filesystem::exists(old))
            std::filesystem::permissions(fresh.path(), old.permissions(), std::filesystem::perm_options::replace, ec);
        std::filesystem::rename(fresh.path(), target, ec);
        if (ec) return fail(reason_of(ec.value()));
        fresh.placed();
        sync_folder(target.parent_path());
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace korvante
