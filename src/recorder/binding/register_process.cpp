// What concerns the whole process: the signal kicks and folder removal.
#include "process/signal_kick.h"
#include "process/folder_removal.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

// Binds the helpers that act on the whole process: a folder removal that runs on its own thread,
// and the functions that interrupt a thread so that a Python signal handler gets to run.
// kick_main_thread_on arms the interruptions, kick_this_process redirects them in a forked child
// and stop_kicking ends them.
void register_process(py::module_ &m) {
    py::class_<rec::FolderRemoval>(m, "FolderRemoval", "Removes a folder and everything in it on a thread of its own.")
        .def(py::init<std::string>(), py::arg("path"))
        .def(
            "wait",
            [](rec::FolderRemoval &removal) {
                // The GIL is given up for the wait, so that other Python threads run meanwhile; it
                // is taken back when the lambda returns, before the result becomes a Python bool.
                py::gil_scoped_release unlocked;
                return removal.wait();
            },
            "Waits for the removal; True when everything went.");
    m.def("kick_main_thread_on", &hook::kick_main_thread_on, py::arg("signum"),
          "Makes the arrival of `signum` also interrupt this thread every 100 ms until "
          "stop_kicking(), so that a blocking call returns and its Python handler runs.");
    m.def("kick_this_process", &hook::kick_this_process,
          "In a forked child: the interruptions go to this thread of this process.");
    m.def("stop_kicking", &hook::stop_kicking, "Ends the interruptions: the handler has begun.");
}

}  // namespace varbo::recorder_binding
