// Tree texts written to files on a thread of their own, one at a time,
// while Python goes on with the reports.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace varbo::hook {

class BackgroundWriter {
public:
    BackgroundWriter() = default;
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;
    ~BackgroundWriter() { wait(); }

    // Runs `job` (which returns what went wrong, or "") once the job before
    // it has ended. Called with the interpreter lock held.
    void start(std::function<std::string()> job);
    // Waits for the job running, the interpreter lock let go meanwhile;
    // returns what went wrong since the last wait.
    std::vector<std::string> wait();

private:
    std::thread thread_;
    std::vector<std::string> errors_;  // written by the thread, read after join
};

}  // namespace varbo::hook
