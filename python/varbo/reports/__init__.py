"""Reports built from aggregated call paths (`calltree.CallTree`): the
profile as data (`profile`), its text tables (`tables`), and which
functions are the import machinery (`imports`).

Nothing is imported here: import the module you need, e.g.
``from varbo.reports.profile import build_profile``."""
