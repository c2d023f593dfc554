"""varbo inside other tools: the pytest plugin (`pytest_plugin`, the
``varbo`` entry point of ``pytest11``) and the notebook magics (`notebook`,
loaded with ``%load_ext varbo``). Nothing here is imported unless those
tools ask for it."""
