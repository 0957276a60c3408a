/*
 * Replaces a file by writing the new content beside it and renaming. write() lets target() settle
 * which path is meant, takes the permission bits from the file there or from the umask, fills a
 * temporary file, and checks the path once more before the rename. regular_or_nothing() is the
 * gate at these checks, and the temporary struct cleans up when a step throws.
 */
#include "common/Safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/Errors.h"
#include "log/Escape.h"

namespace Safe_file {

namespace {

std::string shown(const std::string& path) { return Escape::shown(path); }

[[noreturn]] void fail_with_errno(const std::string& path, int error) {
    throw errors::Failure("cannot write " + shown(path) + ": " + std::strerror(error));
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a file";
}

/// Whether something is at `path` (lstat), raising for what may not be
/// written.
bool regular_or_nothing(const std::string& path, struct stat& st) {
    // lstat does not follow links, so a symbolic link fails the regular-file test instead of being
    // judged by what it points to. Callers may use `st` only when the result is true.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        fail_with_errno(path, errno);
    }
    if (!S_ISREG(st.st_mode))
        throw errors::Failure(shown(path) + " is not a regular file (" + kind_of(st.st_mode) + ")");
    return true;
}

// "out/map.svg" gives "out", "map.svg" gives "." and "/map.svg" gives "/", where cutting at the
// slash would leave an empty name.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode() {
    // umask() can read the mask only by setting it, so the old value is put back at once. A mask
    // of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// The temporary file removed unless it was renamed.
struct temporary {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~temporary() {
        if (fd >= 0)
            ::close(fd);
        if (!kept && !path.empty())
            ::unlink(path.c_str());
    }
};

void write_all(const std::string& path, int fd, std::string_view content) {
    while (!content.empty()) {
        // One call may take fewer bytes than offered; the loop drops those taken and offers the
        // rest again.
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_with_errno(path, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string target(const std::string& path, links how) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (how == links::refuse)
            throw errors::Failure(shown(path) + " is a symbolic link (--follow writes where it points)");
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            if (errno == ENOENT)
                throw errors::Failure(shown(path) + " is a symbolic link to nothing");
            fail_with_errno(path, errno);
        }
        std::string pointed(resolved);
        regular_or_nothing(pointed, st);
        return pointed;
    }
    regular_or_nothing(path, st);
    return path;
}

void write(const std::string& path, std::string_view content, links how) {
    const std::string to = target(path, how);
    struct stat st {};
    const mode_t mode = regular_or_nothing(to, st) ? (st.st_mode & 07777) : new_file_mode();
    temporary t;
    // The folder is the target's own because rename works only within one file system.
    // "out/map.svg" gives "out/.map.svg.XXXXXX"; mkstemp fills in the X's in place, hence the
    // writable copy.
    std::string pattern = folder_of(to) + "/." + name_of(to) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    t.fd = ::mkstemp(name.data());
    if (t.fd < 0)
        fail_with_errno(to, errno);
    t.path = name.data();
    write_all(to, t.fd, content);
    // mkstemp opens the file to its owner only. fchmod does not apply the umask, which is why
    // new_file_mode() has already taken it off.
    if (::fchmod(t.fd, mode) != 0)
        fail_with_errno(to, errno);
    const int fd = t.fd;
    // Cleared before the close, so that when close fails the destructor does not close the same
    // descriptor again.
    t.fd = -1;
    if (::close(fd) != 0)
        fail_with_errno(to, errno);
    // Looked at again just before: what was checked may have changed.
    regular_or_nothing(to, st);
    if (::rename(t.path.c_str(), to.c_str()) != 0)
        fail_with_errno(to, errno);
    t.kept = true;
}

}  // namespace Safe_file
