// varbo._recorder: the native call recorder and the streaming writers.
#include "hook/hook.h"
#include "paths/live_view.h"
#include "session/recorder_state.h"
#include "binding/registrations.h"

// Builds the _recorder module: constants first, then the exception translator, functions and
// classes, each from its own register function. The order matters around register_recorder,
// because the three add_recorder calls extend the class object it returns. The translator turns a
// python_error thrown by bound code into the pending Python error.
PYBIND11_MODULE(_recorder, m) {
    using namespace varbo;
    using namespace varbo::recorder_binding;
    m.doc() = "The native call recorder of varbo and its streaming writers.";
    m.attr("BACKEND") = hook::kBackend;
    m.attr("LONGEST_KEPT") = rec::kLongestKept;
    m.attr("TRACKS_KEPT") = hook::RecorderState::kTracksKept;
    m.attr("DEEPER_PATHS") = hook::RecorderState::kFolded;
    register_errors();
    register_path_texts(m);
    register_results(m);
    register_export_options(m);
    RecorderClass recorder = register_recorder(m);
    add_recorder_contents(recorder);
    add_recorder_records(recorder);
    add_recorder_spans(recorder);
    register_span(m);
    register_traces(m);
    register_tree_text_scan(m);
    register_process(m);
    register_replay(m);
}
