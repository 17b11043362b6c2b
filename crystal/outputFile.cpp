#include "crystal/outputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannotOpen(const std::string& out)
{
    std::fprintf(stderr, "Can't open file '%s'\n", out.c_str());
    std::exit(1);
}

int cannotWrite(const std::string& out, int error)
{
    std::fprintf(stderr, "Can't write file '%s': %s\n", out.c_str(), std::strerror(error));
    return 1;
}

// Announces the file, writes it and closes the stream; the error of the first failure, or 0.
int writeAndClose(std::FILE* file, const std::string& out, const indexFileWriter& write)
{
    std::printf("writing output to file '%s'\n", out.c_str());
    // What the run has printed comes first where the index file goes to standard output.
    std::fflush(stdout);
    errno = 0;
    write(file);
    int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (std::fflush(file) != 0 && error == 0)
        error = errno;
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    return error;
}

int writeDirectly(const std::string& out, const indexFileWriter& write, const char* mode)
{
    std::FILE* file = std::fopen(out.c_str(), mode);
    if (!file)
        cannotOpen(out);
    const int error = writeAndClose(file, out, write);
    return error != 0 ? cannotWrite(out, error) : 0;
}

// The file that is to hold the index file and the mode it is to have.
struct replacedFile {
    fs::path path;
    mode_t mode;
};

// A name under /dev or /proc is a device or an open stream (/dev/stdout, /dev/fd/3), never an index
// file of its own, even where it leads to a regular file (standard output sent to a file): it is
// written where it stands, after what is there.
bool namesAStream(const std::string& out)
{
    std::error_code error;
    const fs::path path = fs::absolute(out, error).lexically_normal();
    if (error || std::distance(path.begin(), path.end()) < 3)
        return false;
    const fs::path top = *std::next(path.begin());
    return top == "dev" || top == "proc";
}

// An existing regular file behind the name, with its mode, or a name that does not exist yet, with
// the mode of a new file; nothing for any other target (a pipe, a device, a dangling link, or a
// name that fopen alone can judge).
std::optional<replacedFile> fileToReplace(const std::string& out)
{
    struct stat status;
    if (stat(out.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return std::nullopt;
        // An index file that may not be written must stay: fopen refuses it, so the rename must
        // not replace it.
        const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            cannotOpen(out);
        close(fd);
        std::error_code error;
        fs::path path = fs::canonical(out, error);
        if (error)
            return std::nullopt;
        return replacedFile{std::move(path), mode_t(status.st_mode & 07777)};
    }
    if (errno != ENOENT || lstat(out.c_str(), &status) == 0)
        return std::nullopt;
    const mode_t mask = umask(0);
    umask(mask);
    return replacedFile{fs::path(out), mode_t(0666 & ~mask)};
}

} // namespace

int writeIndexFileSafely(const std::string& out, const indexFileWriter& write)
{
    if (namesAStream(out))
        return writeDirectly(out, write, "a");
    const std::optional<replacedFile> target = fileToReplace(out);
    if (!target)
        return writeDirectly(out, write, "w");
    // A short name of its own, hidden beside the index file, for any length of the file's name.
    std::string temporary = (target->path.parent_path() / ("." + target->path.filename().string().substr(0, 200) + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    // A folder that takes no new file still lets fopen replace a file in it that may be written,
    // and refuses a new name as before; a full disk, though, would leave that file cut short.
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT))
        return cannotWrite(out, errno);
    if (fd < 0)
        return writeDirectly(out, write, "w");
    std::FILE* file = fchmod(fd, target->mode) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        const int error = errno;
        close(fd);
        std::remove(temporary.c_str());
        return cannotWrite(out, error);
    }
    int error = writeAndClose(file, out, write);
    if (error == 0 && std::rename(temporary.c_str(), target->path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        std::remove(temporary.c_str());
        return cannotWrite(out, error);
    }
    return 0;
}
