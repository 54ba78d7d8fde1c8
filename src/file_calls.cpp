/*
 * Wraps the platform's stdio and descriptor functions behind one set of signatures and gathers
 * them in a table of function pointers, through which callers reach them. The stdio wrappers are
 * shared, while the descriptor wrappers exist twice, for Windows and for POSIX, and just one set
 * is compiled. Both sets report failure as -1 with the reason in errno, and both fill FileStatus
 * from a stat call. On Windows the file's identity comes from a second query on a handle.
 */
#include "file_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace jumble {

namespace {

std::FILE* open_standard(const char* path, const char* mode)
{
    // Buffering has to be set before the first read or write on the stream, hence right after
    // opening. A null from fopen is passed on.
    std::FILE* file = std::fopen(path, mode);
    // The word loop reads and writes whole blocks; a stdio buffer would only
    // copy them once more.
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::size_t read_standard(std::FILE* file, unsigned char* into, std::size_t size, bool& failed)
{
    // A short count alone can't tell the end of the file from a failure, so the stream's error
    // flag decides. That flag stays set until cleared, so later calls report failure too.
    const std::size_t count = std::fread(into, 1, size, file);
    failed = std::ferror(file) != 0;
    return count;
}

std::size_t write_standard(std::FILE* file, const unsigned char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, file);
}

// fclose gives up the stream even when it fails, so it must not be closed again.
int close_standard(std::FILE* file) { return std::fclose(file); }

// A template because the platforms give st_mode different types. The mask drops the permission
// bits: on Linux, 0100644 & 0170000 is 0100000, a regular file.
template <class Mode>
FileKind kind_of(Mode mode)
{
    if ((mode & S_IFMT) == S_IFREG)
        return FileKind::regular;
    if ((mode & S_IFMT) == S_IFDIR)
        return FileKind::directory;
    if ((mode & S_IFMT) == S_IFIFO)
        return FileKind::fifo;
    return FileKind::other;
}

#ifdef _WIN32

int open_descriptor(const std::filesystem::path& path, OpenFor purpose)
{
    // Without _O_BINARY the runtime would translate line ends and change the bytes.
    const int descriptor =
        purpose == OpenFor::reading
            ? _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)
            : _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    // Windows denies the opening of a folder as a file: say what it is.
    std::error_code ignored;
    if (descriptor < 0 && errno == EACCES && std::filesystem::is_directory(path, ignored))
        errno = EISDIR;
    return descriptor;
}

// The C runtime gives no file numbers; a handle gives them, for files on
// disk.
void identify(HANDLE handle, FileStatus& status)
{
    BY_HANDLE_FILE_INFORMATION information;
    // If this fails, `identified` stays false and same_identity matches nothing.
    if (GetFileInformationByHandle(handle, &information)) {
        status.identified = true;
        status.device = information.dwVolumeSerialNumber;
        // Widened before the shift, which would be undefined on 32 bits: high 1 and low 5 give
        // 4294967301.
        status.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    }
}

int descriptor_status(int descriptor, FileStatus& status)
{
    struct _stat64 system_status {};
    if (_fstat64(descriptor, &system_status) != 0)
        return -1;
    status = FileStatus{};
    status.kind = kind_of(system_status.st_mode);
    status.size = static_cast<std::uint64_t>(system_status.st_size);
    // The descriptor still owns this handle, so it is not closed here.
    identify(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), status);
    return 0;
}

int path_status(const std::filesystem::path& path, FileStatus& status)
{
    struct _stat64 system_status {};
    if (_wstat64(path.c_str(), &system_status) != 0)
        return -1;
    status = FileStatus{};
    status.kind = kind_of(system_status.st_mode);
    status.size = static_cast<std::uint64_t>(system_status.st_size);
    // Opened without access, which reads and writes nothing; only files and
    // folders, since opening a device or a pipe can act.
    if (status.kind == FileKind::regular || status.kind == FileKind::directory) {
        // Backup semantics are what lets a folder be opened; full sharing avoids conflicts with
        // others who have the file open.
        const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            identify(handle, status);
            CloseHandle(handle);
        }
    }
    // Success even without a handle: kind and size are known, only the identity is missing.
    return 0;
}

// _chsize_s returns an error number, not -1, so its result is converted.
int truncate_descriptor(int descriptor) { return _chsize_s(descriptor, 0) == 0 ? 0 : -1; }

std::ptrdiff_t read_descriptor(int descriptor, unsigned char* into, std::size_t size)
{
    // _read takes a 32-bit count and returns an int: a request for 3 GiB asks for 2147483647
    // bytes, and the caller must come back for the rest.
    return _read(descriptor, into, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::ptrdiff_t write_descriptor(int descriptor, const unsigned char* bytes, std::size_t size)
{
    return _write(descriptor, bytes, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

int close_descriptor(int descriptor) { return _close(descriptor); }

#else

int open_descriptor(const std::filesystem::path& path, OpenFor purpose)
{
    // The umask trims 0666: with 022 a new file gets 0644. O_NOCTTY keeps a terminal opened by
    // path from becoming the controlling one.
    return purpose == OpenFor::reading ? ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)
                                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

FileStatus status_of(const struct stat& system_status)
{
    // Filled by position, so the order must follow FileStatus's fields.
    return {kind_of(system_status.st_mode), static_cast<std::uint64_t>(system_status.st_size), true,
            static_cast<std::uint64_t>(system_status.st_dev), static_cast<std::uint64_t>(system_status.st_ino)};
}

int descriptor_status(int descriptor, FileStatus& status)
{
    struct stat system_status {};
    if (::fstat(descriptor, &system_status) != 0)
        return -1;
    status = status_of(system_status);
    return 0;
}

int path_status(const std::filesystem::path& path, FileStatus& status)
{
    struct stat system_status {};
    if (::stat(path.c_str(), &system_status) != 0)
        return -1;
    status = status_of(system_status);
    return 0;
}

int truncate_descriptor(int descriptor) { return ::ftruncate(descriptor, 0); }

std::ptrdiff_t read_descriptor(int descriptor, unsigned char* into, std::size_t size)
{
    return ::read(descriptor, into, size);
}

std::ptrdiff_t write_descriptor(int descriptor, const unsigned char* bytes, std::size_t size)
{
    return ::write(descriptor, bytes, size);
}

int close_descriptor(int descriptor) { return ::close(descriptor); }

#endif

} // namespace

// Also matched by position; members with different signatures fail to compile when swapped, but
// `truncate` and `close` share one.
const FileCalls standard_file_calls{
    open_standard,
    read_standard,
    write_standard,
    close_standard,
    {open_descriptor, descriptor_status, path_status, truncate_descriptor, read_descriptor, write_descriptor,
     close_descriptor},
};

// A changeable copy, restored by assigning standard_file_calls. It has no lock, so replace it only
// while no other thread is using it.
FileCalls file_calls = standard_file_calls;

} // namespace jumble
