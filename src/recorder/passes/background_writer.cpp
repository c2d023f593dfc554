/*
 * Runs one job at a time on its own thread and gathers the error text it returns.
 */
#include "passes/background_writer.h"

#include <Python.h>

#include <utility>

namespace varbo::hook {

void BackgroundWriter::start(std::function<std::string()> job) {
    // Joined first: assigning over a thread still joinable would end the process.
    wait();
    thread_ = std::thread([this, job = std::move(job)] {
        std::string error = job();
        if (!error.empty()) errors_.push_back(error);
    });
}

std::vector<std::string> BackgroundWriter::wait() {
    if (thread_.joinable()) {
        Py_BEGIN_ALLOW_THREADS
        thread_.join();
        Py_END_ALLOW_THREADS
    }
    return std::exchange(errors_, {});
}

}  // namespace varbo::hook
