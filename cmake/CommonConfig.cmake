# One place for the language level, the warnings and the Qt strictness that every target shares.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_library(hytek_common INTERFACE)
target_compile_options(hytek_common INTERFACE -Wall -Wextra)
# Protocol text is Latin-1 on the wire: every conversion between bytes and text is written out.
target_compile_definitions(hytek_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_KEYWORDS
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)

option(HYTEK_WERROR "Treat warnings as errors" OFF)
if(HYTEK_WERROR)
    target_compile_options(hytek_common INTERFACE -Werror)
endif()

option(HYTEK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(HYTEK_SANITIZE)
    target_compile_options(hytek_common INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(hytek_common INTERFACE -fsanitize=address,undefined)
endif()

# libFuzzer targets in fuzz/ (scripts/fuzz.sh). Every library is instrumented for coverage and
# sanitized; only the fuzz targets link libFuzzer's main.
option(HYTEK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(HYTEK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "HYTEK_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    target_compile_options(hytek_common INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(hytek_common INTERFACE -fsanitize=address,undefined)
endif()
