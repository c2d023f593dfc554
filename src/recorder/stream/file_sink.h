// Where a writer's bytes go: a file it opens by path, a file it creates
// for itself alone (a record file), or a file descriptor the caller opened.
// All report failures the same way, and write the whole of what they are
// given or fail.
#pragma once

#include <cstddef>
#include <string>

namespace varbo::rec {

class FileSink {
public:
    // No destination: nothing can be written.
    FileSink() = default;
    // `path`, created or truncated; closed by the sink.
    static FileSink open(const std::string &path);
    // The open descriptor `fd`, left open: the caller owns it.
    static FileSink borrow(int fd);
    // `path`, created new (failing if it exists) and appended to, locked
    // for as long as this process holds it open: a reader that can take the
    // lock knows the writer is gone. Writes from a forked child do nothing:
    // the file is its parent's. `what` names the file in messages ("the
    // record file").
    static FileSink create_locked(const std::string &path, const std::string &what);

    FileSink(FileSink &&other) noexcept;
    FileSink &operator=(FileSink &&other) noexcept;
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;
    ~FileSink();

    bool has_destination() const noexcept { return !name_.empty(); }
    bool is_open() const noexcept { return fd_ >= 0; }
    // No write has failed, and the file could be opened.
    bool ok() const noexcept { return error_.empty(); }
    // All of `n` bytes; false (with error()) when they could not be written.
    bool write(const char *p, size_t n);
    // Closes the descriptor when the sink opened it; false (with error())
    // if that or any earlier step failed.
    bool close();
    const std::string &error() const noexcept { return error_; }

private:
    void fail(int errnum);

    int fd_ = -1;
    bool owned_ = false;
    int owner_ = 0;     // the process the writes are for; 0 for any
    std::string name_;  // the path, or the descriptor's number, for messages
    std::string error_;
};

}  // namespace varbo::rec
