#pragma once

// A Windows GUI program has no console of its own: what --help, --version, --headless and
// --resend-journal print must reach the console the program was started from. Elsewhere the
// standard streams are there already and this does nothing.
#ifdef _WIN32
void attachParentConsole();
#else
inline void attachParentConsole() {}
#endif
