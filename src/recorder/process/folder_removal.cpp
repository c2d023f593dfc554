#include "process/folder_removal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace varbo::rec {

namespace {

// One open folder of the walk, and its name in its parent.
struct Level {
    DIR *dir;
    std::string name;
};

}  // namespace

bool remove_folder(const std::string &path) {
    int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return errno == ENOENT;
    DIR *first = ::fdopendir(top);
    if (!first) {
        ::close(top);
        return false;
    }
    bool ok = true;
    std::vector<Level> stack{{first, std::string()}};
    while (!stack.empty()) {
        Level &level = stack.back();
        errno = 0;
        dirent *entry = ::readdir(level.dir);
        if (entry) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            int at = ::dirfd(level.dir);
            if (::unlinkat(at, name, 0) == 0) continue;
            if (errno != EISDIR && errno != EPERM) {
                ok = false;
                continue;
            }
            int inner = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR *dir = inner >= 0 ? ::fdopendir(inner) : nullptr;
            if (!dir) {
                if (inner >= 0) ::close(inner);
                ok = false;
                continue;
            }
            stack.push_back(Level{dir, name});
            continue;
        }
        // The folder is empty now (or could not be read further): it goes too.
        std::string name = std::move(level.name);
        ::closedir(level.dir);
        stack.pop_back();
        if (!stack.empty()) {
            if (::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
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
