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
#endif

#include <httplib.h>
