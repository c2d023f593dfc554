"""Reports built from aggregated call paths (`calltree.CallTree`): the
profile as data (`profile`), and its text tables (`tables`).

Nothing is imported here: import the module you need, e.g.
``from varbo.reports.profile import build_profile``."""
