#pragma once

// cpp-httplib, from one place: on Linux Debian's libcpp-httplib-dev (a compiled library), for
// Windows the same release's header alone (scripts/windows-deps.sh). Its Windows part brings in
// <windows.h>, which must not define min and max over the standard library's.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Connections a busy moment leaves waiting are queued by the system, not refused and retried by
// the client seconds later. Linux's compiled library keeps its own 5, and the socket is listened
// on again with this (pagesocket::setBacklog).
#ifndef CPPHTTPLIB_LISTEN_BACKLOG
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#endif
#endif

#include <httplib.h>
