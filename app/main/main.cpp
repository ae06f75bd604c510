// touchcal: the program headless, on its own event loop, with no toolkit loaded. With a
// display and no --headless it runs the window program (touchcal-window) instead.
#include "app/run/Program.h"

int main(int argc, char** argv) {
    return tc::run::programMain(argc, argv, nullptr);
}
