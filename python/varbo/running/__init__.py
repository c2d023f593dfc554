"""Running: a program recorded from start to end and what is written of it.

`tracer` is the `Tracer` API; `launch` runs a program as ``__main__`` in the
fresh interpreter that ``varbo trace`` starts (with its processes and
signals); `results` writes and prints what a run leaves,
and `exports` the files asked for at trace time. They stand above
`varbo.recording`, `varbo.reports` and `varbo.views`, and use all three.

Loaded into the traced program before it starts: imports nothing."""
