#include "stream/file_sink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

FileSink FileSink::borrow(int fd) {
    FileSink sink;
    sink.name_ = "file descriptor " + std::to_string(fd);
    sink.fd_ = fd;
    return sink;
}

FileSink::FileSink(FileSink &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)),
      name_(std::move(other.name_)), error_(std::move(other.error_)) {}

FileSink &FileSink::operator=(FileSink &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
    }
    return *this;
}

FileSink::~FileSink() {
    close();
}

void FileSink::fail(int errnum) {
    if (error_.empty()) error_ = "cannot write " + name_ + ": " + std::strerror(errnum);
}

bool FileSink::write(const char *p, size_t n) {
    if (!ok()) return false;
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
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
    owned_ = false;
    fd_ = -1;
    return ok();
}

}  // namespace varbo::rec
