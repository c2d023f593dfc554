/*
 * Writes bytes to a POSIX descriptor and remembers the first failure. The factories set whether
 * the sink closes the descriptor and which process may write, and write() and close() act on that.
 * Once an error is set, later writes return false at once.
 */
#include "stream/file_sink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace varbo::rec {

FileSink FileSink::open(const std::string &path) {
    FileSink sink;
    sink.name_ = path;
    sink.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (sink.fd_ < 0)
        sink.fail(errno);
    else
        sink.owned_ = true;
    return sink;
}

// owned_ stays false, so close() only forgets the descriptor.
FileSink FileSink::borrow(int fd) {
    FileSink sink;
    sink.name_ = "file descriptor " + std::to_string(fd);
    sink.fd_ = fd;
    return sink;
}

FileSink FileSink::create_locked(const std::string &path, const std::string &what) {
    FileSink sink;
    sink.name_ = what + " " + path;
    sink.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0644);
    if (sink.fd_ < 0) {
        sink.error_ = "cannot create " + sink.name_ + ": " + std::strerror(errno);
        return sink;
    }
    sink.owned_ = true;
    sink.owner_ = ::getpid();
    ::flock(sink.fd_, LOCK_EX | LOCK_NB);
    return sink;
}

// The source is left without a descriptor or ownership, so its destructor closes nothing.
FileSink::FileSink(FileSink &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)),
      owner_(std::exchange(other.owner_, 0)), name_(std::move(other.name_)), error_(std::move(other.error_)) {}

FileSink &FileSink::operator=(FileSink &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        owner_ = std::exchange(other.owner_, 0);
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
    }
    return *this;
}

FileSink::~FileSink() {
    close();
}

void FileSink::fail(int errnum) {
    // Later failures are often consequences of the first, so the first message stays.
    if (error_.empty()) error_ = "cannot write " + name_ + ": " + std::strerror(errnum);
}

bool FileSink::write(const char *p, size_t n) {
    if (!ok()) return false;
    if (owner_ != 0 && ::getpid() != owner_) return true;  // a forked child's: not its file
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        // Interrupted before any byte was written, so the same range is tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A return of 0 sets no errno; it is reported as a full disk rather than retried
            // forever.
            fail(w < 0 ? errno : ENOSPC);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool FileSink::close() {
    if (owned_ && ::close(fd_) != 0) fail(errno);
    // Cleared so that a second close(), such as the destructor's, cannot close a descriptor number
    // that has since been reused.
    owned_ = false;
    fd_ = -1;
    return ok();
}

}  // namespace varbo::rec
