"""The onefile tool, installed by pip: `onefile` and `python -m onefile`
run the program in this package with the same arguments, standard handles
and environment, and end with its exit status."""

import os
import signal
import subprocess
import sys

__version__ = "@VERSION@"


def executable_path():
    """The full path of the onefile program this package holds."""
    name = "onefile.exe" if os.name == "nt" else "onefile"
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)


def main():
    program = executable_path()
    argv = [program] + sys.argv[1:]
    if os.name != "nt":
        # The program takes this process's place: its handles, its signals,
        # its exit status.
        os.execv(program, argv)
    # Windows has no exec: the program runs in this console, and Ctrl+C,
    # which reaches both, is left to it to handle.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    return subprocess.call(argv)
