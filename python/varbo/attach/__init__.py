"""Recording a program that is already running: a window of its calls.

``varbo attach PID`` asks the target (through ``sys.remote_exec`` on 3.14
and later, or through the signal of a program started armed) to open a
window: every thread is recorded from then on, the calls open at that
moment entered as inherited ones, until the window closes; the target then
writes the same folder ``varbo trace`` writes and lets go of every hook.

`window` is the recording itself, run inside the target; `remote` and
`armed` open and close it there. The attaching side is `varbo.cli.attach`
(with `attach_target`, what the target is, `attach_refusals`, what it will
not do, and `attach_files`, what both sides share)."""
