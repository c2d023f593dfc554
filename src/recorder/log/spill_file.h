// Where completed chunks of the log go once memory is over budget: one
// anonymous file (unlinked as soon as it is made), shared by every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varbo::rec {

class SpillFile {
public:
    explicit SpillFile(std::string dir) : dir_(std::move(dir)) {}
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;
    ~SpillFile();

    // Appends `n` bytes; returns their offset, or -1 once writing has failed
    // (error() says why; no later append is tried).
    int64_t append(const void *data, size_t n);
    // Reads back `n` bytes written at `offset`; false on failure.
    bool read(int64_t offset, void *data, size_t n) const;

    // Lets go of the file (a forked child must not write into its parent's):
    // the next append makes a new one.
    void reset();

    // Marks writing as failed for `why` (a record file that could not be
    // written): the recorder stops as for a failed spill.
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    bool failed() const noexcept { return !error_.empty(); }
    const std::string &error() const noexcept { return error_; }
    int64_t bytes() const noexcept { return size_; }
    const std::string &dir() const noexcept { return dir_; }

private:
    bool open();

    std::string dir_;
    int fd_ = -1;
    int64_t size_ = 0;
    std::string error_;
};

}  // namespace varbo::rec
