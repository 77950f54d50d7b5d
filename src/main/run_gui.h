#pragma once

namespace zb {

// Opens the window and runs it until the user closes it; the exit status.
int runGUI(int argc, char** argv);

}  // namespace zb
