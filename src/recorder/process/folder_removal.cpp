#include "process/folder_removal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace varbo::rec {

namespace {

// Freeing a file's blocks can make its unlink wait on the device (a file
// system mounted with online discard takes milliseconds a file, whatever
// its size): a folder's files are unlinked by several threads at once, so
// that the waits overlap.
constexpr size_t kUnlinkThreads = 8;
constexpr size_t kFilesPerThread = 8;  // fewer files than this are not worth a thread

enum Outcome : uint8_t { kGone, kFolder, kFailed };

// The names in the folder open as `fd` (the descriptor stays open).
bool list_names(int fd, std::vector<std::string> &names) {
    int own = ::dup(fd);
    DIR *dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0) ::close(own);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    }
    ::closedir(dir);
    return ok;
}

Outcome unlink_one(int fd, const std::string &name) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) return kGone;
    return errno == EISDIR || errno == EPERM ? kFolder : kFailed;
}

// Unlinks every name in the folder open as `fd`; the folders among them
// are added to `folders`. False when something else could not go.
bool unlink_files(int fd, const std::vector<std::string> &names, std::vector<std::string> &folders) {
    std::vector<uint8_t> outcome(names.size(), kGone);
    const size_t threads = std::min(kUnlinkThreads, names.size() / kFilesPerThread);
    if (threads < 2) {
        for (size_t i = 0; i < names.size(); ++i) outcome[i] = unlink_one(fd, names[i]);
    } else {
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();)
                outcome[i] = unlink_one(fd, names[i]);
        };
        std::vector<std::thread> helpers;
        helpers.reserve(threads - 1);
        try {
            for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
        } catch (const std::system_error &) {
            // No more threads to be had: those started and this one do it all.
        }
        work();
        for (std::thread &t : helpers) t.join();
    }
    bool ok = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (outcome[i] == kFolder) folders.push_back(names[i]);
        if (outcome[i] == kFailed) ok = false;
    }
    return ok;
}

// One folder of the walk, its files gone: its name in its parent, and the
// folders in it still to remove.
struct Level {
    int fd;
    std::string name;
    std::vector<std::string> folders;
    size_t next = 0;
};

}  // namespace

bool remove_folder(const std::string &path) {
    int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return errno == ENOENT;
    bool ok = true;
    std::vector<std::string> names;
    std::vector<Level> stack;
    auto enter = [&](int fd, std::string name) {
        names.clear();
        if (!list_names(fd, names)) ok = false;
        Level level{fd, std::move(name), {}};
        if (!unlink_files(fd, names, level.folders)) ok = false;
        stack.push_back(std::move(level));
    };
    enter(top, std::string());
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next < level.folders.size()) {
            const std::string &name = level.folders[level.next++];
            int inner = ::openat(level.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                ok = false;
                continue;
            }
            enter(inner, name);
            continue;
        }
        // The folder is empty now (or could not be emptied): it goes too.
        std::string name = std::move(level.name);
        ::close(level.fd);
        stack.pop_back();
        if (!stack.empty()) {
            if (::unlinkat(stack.back().fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (::rmdir(path.c_str()) != 0) {
            ok = false;
        }
    }
    return ok;
}

FolderRemoval::FolderRemoval(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { removed_ = remove_folder(path_); });
}

bool FolderRemoval::wait() {
    if (thread_.joinable()) thread_.join();
    return removed_;
}

}  // namespace varbo::rec
