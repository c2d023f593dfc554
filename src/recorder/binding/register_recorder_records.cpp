// Recorder: its record files.
#include "stream/record_file.h"
#include "binding/registrations.h"

namespace varbo::recorder_binding {

namespace {

// Binds the calls that start, close and finish a Recorder's record files, and lists their paths.
// record_files leaves out a thread whose log has no record file, so its list can be shorter than
// threads and a position in it is not a thread's index; finish_record_files gives one entry by
// thread instead.
py::list record_files(Recorder &recorder) {
    py::list out;
    for (auto &t : recorder.state->threads)
        if (const rec::RecordFile *f = t->log->record_file()) out.append(f->path());
    return out;
}

}  // namespace

// The three calls on the state only forward their arguments. The files themselves hang on the
// threads' logs, which is where record_files finds them.
void add_recorder_records(RecorderClass &recorder) {
    recorder
        .def(
            "record_into",
            [](Recorder &recorder, const std::string &dir, const std::string &program, const std::string &child_prefix) {
                recorder.state->record_into(dir, program, child_prefix);
            },
            py::arg("dir"), py::arg("program"), py::arg("child_prefix") = "",
            "Appends each thread's log to a record file in `dir` as it goes, from now on; a forked "
            "child (after after_fork) into the folder `child_prefix` + its pid.")
        .def(
            "close_record_files", [](Recorder &recorder, bool remove) { recorder.state->close_record_files(remove); },
            py::arg("remove"), "Closes the record files, removing them with `remove`.")
        .def(
            "finish_record_files", [](Recorder &recorder) { return recorder.state->finish_record_files(); },
            "Completes and closes the record files; by thread, the path of its record file "
            "(complete unless writing it failed), or \"\" when it has none.")
        .def("record_files", &record_files);
}

}  // namespace varbo::recorder_binding
