"""What ``varbo trace`` runs in the fresh interpreter, as its script:
``python [flags] _start.py OPTIONS KIND TARGET ARGS...`` (a script rather
than ``-c``, which makes some interpreters load more modules)."""

from varbo.running.launch import main

main()
