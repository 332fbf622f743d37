// The shell's end-to-end fixture, shared with the shell's own tests.
#include "../shell_e2e/shellrig.cpp"
