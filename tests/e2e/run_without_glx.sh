#!/bin/sh
# Runs a Windows test program on an Xvfb without GLX, where no OpenGL context can be made (as
# on a remote desktop or a virtual machine without a GL driver), in a Wine prefix and session of
# its own. TOLV_NO_GLX tells the program where it runs.
# Usage: run_without_glx.sh PREFIX PROGRAM ARGS...
prefix=$1
shift
. "$(dirname "$0")/../support/own_wine_session.sh"
own_wine_session "$prefix" 1280x800x24 -extension GLX
export TOLV_NO_GLX=1
wine "$@"
