#include "filecopy.h"

#include <cerrno>
#include <memory>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t BlockSize = 1 << 20;

FileCopyError byReadsAndWrites(int from, int to)
{
    const std::unique_ptr<char[]> block(new char[BlockSize]);
    for (;;) {
        const ssize_t n = ::read(from, block.get(), BlockSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, true};
        if (n == 0)
            return {};
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, block.get() + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return {w < 0 ? errno : ENOSPC, false};
            written += w;
        }
    }
}

} // namespace

FileCopyError copyFileData(int from, int to)
{
    // Only a whole file is cloned; a failed clone leaves the target as it was.
    if (::lseek(from, 0, SEEK_CUR) == 0 && ::ioctl(to, FICLONE, from) == 0)
        return {};
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break; // the end, or a file whose size the kernel does not know: read on to be sure
        if (errno == EINTR)
            continue;
        // Not across these file systems, or not here, or an error whose side
        // only the reads and writes can tell: they go on from where the
        // kernel stopped.
        break;
    }
    return byReadsAndWrites(from, to);
}

} // namespace platform
