"""Files people open, built from aggregated call paths
(`varbo.reports.calltree.CallTree`): the call graph (`callgraph`, DOT and
SVG), merged folded stacks (`folded`), pprof's profile.proto (`pprof`) and the
interactive flame graph page (`html`).

Nothing is imported here: import the module you need, e.g.
``from varbo.views.html import write_html``."""
