# Cross-compiling for 64-bit Windows with mingw-w64's posix thread model, which Qt 6 needs
# (std::thread and std::mutex); the programs then ship libwinpthread-1.dll.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)

# Qt and libpq for Windows live in a cache outside the clone (scripts/windows-deps.sh); packages
# are searched there as well as in the sysroot.
if(DEFINED HYTEK_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${HYTEK_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
