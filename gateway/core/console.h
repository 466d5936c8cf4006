// The program's console: texts converted from windows-1251 to the terminal's charset, and
// the Esc key read without waiting when standard input is a terminal.
#pragma once
#include <string_view>

namespace gw {

// Prints windows-1251 text to standard output in the terminal's charset, unbuffered.
void ConsolePrint(std::string_view cp1251);

// Puts a terminal on standard input into non-canonical mode without echo (restored by
// ConsoleRestore or at exit). Does nothing when standard input is not a terminal.
void ConsoleRawMode();
void ConsoleRestore();

// A key waiting on a terminal: its code (27 for Esc), or -1 when none is waiting or standard
// input is not a terminal.
int ConsoleReadKey();

// SIGINT and SIGTERM set the stop flag of the common module.
void InstallStopSignals();

}  // namespace gw
