// Start-up, console loop and shutdown of the gateway program.
#pragma once
#include <cstddef>
#include <cstdint>

namespace gw {

// The program: finds the main configuration file, opens the event log, runs the job and
// shows what is left on the error stacks. Returns 0 after a clean run and 1 when the start
// failed (the texts shown are the same either way).
int tmrdrq_main(int argc, char **argv);

// Loads the configuration, makes the session, prepares the store and runs the console.
// Failures stay on the calling thread's error stacks; returns 0 or the failing code.
uint32_t dothejob();

// Starts the worker threads and both listeners, waits for Esc or the stop flag, and shuts
// them down in order. Returns 0, or 0xE0640002 when something could not be started.
uint32_t run_console();

// Copies path into out and cuts it after its last "/", keeping the separator; a path
// without one gives "./". -1 (nothing written) when the path with its terminator does not fit
// size bytes (or, for a bare name, "./" does not).
int exe_folder(const char *path, char *out, size_t size);

}  // namespace gw
