/*
 * Collects text in a buffer and writes it to a file descriptor, or leaves it in the buffer when
 * the path is empty. The first error is kept: later flushes write nothing, and close() reports it.
 */
#include "recorder/out_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varbo::rec {

OutText::OutText(const std::string &path) : to_file_(!path.empty()), path_(path) {
    if (!to_file_) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) error_ = "cannot write " + path + ": " + std::strerror(errno);
}

OutText::~OutText() {
    if (fd_ >= 0) ::close(fd_);
}

void OutText::flush() {
    const char *p = buf_.data();
    size_t n = buf_.size();
    while (n > 0 && error_.empty()) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = "cannot write " + path_ + ": " + std::strerror(w < 0 ? errno : ENOSPC);
            break;
        }
        // A write may take only part: of 10 bytes with 4 taken, 6 remain.
        p += w;
        n -= static_cast<size_t>(w);
    }
    buf_.clear();
}

bool OutText::close() {
    // The buffer is left as it is for text().
    if (!to_file_) return true;
    if (fd_ >= 0) {
        flush();
        if (::close(fd_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        fd_ = -1;
    }
    return error_.empty();
}

}  // namespace varbo::rec
