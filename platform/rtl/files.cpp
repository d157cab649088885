#include "platform/rtl/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace rtl {

bool IsReadOnlyMode(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool ProcessMayWrite(const struct stat& st) {
    const uid_t uid = ::geteuid();
    if (uid == 0) return !IsReadOnlyMode(st);
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    bool inGroup = st.st_gid == ::getegid();
    if (!inGroup) {
        const int n = ::getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> groups(static_cast<size_t>(n));
            const int got = ::getgroups(n, groups.data());
            for (int i = 0; i < got && !inGroup; ++i) inGroup = groups[static_cast<size_t>(i)] == st.st_gid;
        }
    }
    return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

int WriteFileAtomically(const std::string& given, std::string_view bytes, int64_t failAfter) {
    // A link is followed: the file it names gets the new contents and the link stays.
    std::string path = given;
    struct stat link {};
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(given.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && !ProcessMayWrite(old)) return EACCES;

    const auto writeAll = [&](int fd) -> int {
        if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return errno;
        size_t done = 0;
        while (done < bytes.size()) {
            size_t wanted = bytes.size() - done;
            if (failAfter >= 0) {
                const size_t allowed =
                    static_cast<size_t>(failAfter) > done ? static_cast<size_t>(failAfter) - done : 0;
                if (allowed == 0) return ENOSPC;
                wanted = std::min(wanted, allowed);
            }
            const ssize_t n = ::write(fd, bytes.data() + done, wanted);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            done += static_cast<size_t>(n);
        }
        return ::fsync(fd) != 0 ? errno : 0;
    };
    // Names of our own beside the file; another writer's leftover is not touched. The file's own
    // name as far as a name's length allows: a legal name is never refused for its temporary's.
    const auto temporaryName = [&](int attempt) {
        const std::string suffix = "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        constexpr size_t kNameMax = 255;
        return folder + "/." + name.substr(0, kNameMax - 1 - suffix.size()) + suffix;
    };
    const auto closeFile = [](int fd) { return ::close(fd) != 0 ? errno : 0; };

    // The new contents go to a file without a name first, which a process killed while it writes
    // leaves nothing of; it gets a name only once it is whole on the disk. A file system without
    // unnamed files (or a system without /proc to name one through) takes a named temporary file.
    std::string temporary;
    if (const int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666); fd >= 0) {
        int error = writeAll(fd);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        bool noProc = false;
        for (int attempt = 0; error == 0 && temporary.empty() && !noProc; ++attempt) {
            const std::string candidate = temporaryName(attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = candidate;
                continue;
            }
            const int linkError = errno;
            struct stat proc {};
            if (linkError == ENOENT && ::stat("/proc/self/fd", &proc) != 0) {
                noProc = true;
            } else if (linkError != EEXIST || attempt == 99) {
                error = linkError;
            }
        }
        if (const int closed = closeFile(fd); error == 0 && !noProc) error = closed;
        if (error != 0) {
            if (!temporary.empty()) ::unlink(temporary.c_str());
            return error;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno;
    }
    if (temporary.empty()) {
        int fd = -1;
        for (int attempt = 0; fd < 0; ++attempt) {
            temporary = temporaryName(attempt);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && (errno != EEXIST || attempt == 99)) return errno;
        }
        int error = writeAll(fd);
        if (const int closed = closeFile(fd); error == 0) error = closed;
        if (error != 0) {
            ::unlink(temporary.c_str());
            return error;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }

    // The rename itself reaches the disk with the folder; a file system that cannot flush a
    // folder has the file already.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    return ProgramFolderOf(error ? std::string() : program.string());
}

std::string ProgramFolderOf(std::string_view programFile) {
    const size_t slash = programFile.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(programFile.substr(0, slash + 1));
}

}  // namespace rtl
