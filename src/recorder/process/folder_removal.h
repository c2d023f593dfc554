// Removes a folder and everything in it on a thread of its own: a traced
// run moves the files of the run before it out of the way at its start, and
// the file system frees them while the program runs instead of while the
// new files are written.
#pragma once

#include <string>
#include <thread>

namespace varbo::rec {

class FolderRemoval {
public:
    explicit FolderRemoval(std::string path);
    FolderRemoval(const FolderRemoval &) = delete;
    FolderRemoval &operator=(const FolderRemoval &) = delete;
    ~FolderRemoval() { wait(); }

    // Waits for the removal; true when everything went.
    bool wait();

private:
    std::string path_;
    std::thread thread_;
    bool removed_ = false;
};

// Removes `path` and what it holds, without following symbolic links; true
// when everything went.
bool remove_folder(const std::string &path);

}  // namespace varbo::rec
