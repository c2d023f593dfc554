/*
 * Keeps spilled bytes in a temporary file, created at the first append and reachable only through
 * its descriptor. append returns the offset that read needs later, and refuses more data while
 * failed() holds.
 */
#include "log/spill_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varbo::rec {

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

// In a forked child this closes only the child's descriptor; the parent's keeps the unlinked file
// alive.
void SpillFile::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    error_.clear();
}

bool SpillFile::open() {
    std::string path = dir_ + "/.varbo-spill-XXXXXX";
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot create a spill file in " + dir_ + ": " + std::strerror(errno);
        return false;
    }
    // Nothing to clean up later, whatever way the process ends.
    ::unlink(path.c_str());
    return true;
}

int64_t SpillFile::append(const void *data, size_t n) {
    if (failed() || (fd_ < 0 && !open())) return -1;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd_, p + done, n - done, size_ + static_cast<int64_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            error_ = std::string("cannot write to the spill file in ") + dir_ + ": " +
                     std::strerror(w < 0 ? errno : ENOSPC);
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    int64_t at = size_;
    // Moves only once all n bytes are written, so a partial write is never counted.
    size_ += static_cast<int64_t>(n);
    return at;
}

bool SpillFile::read(int64_t offset, void *data, size_t n) const {
    char *p = static_cast<char *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, p + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0 && errno == EINTR) continue;
        // 0 means the file ends before n bytes were read.
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace varbo::rec
