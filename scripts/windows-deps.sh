#!/usr/bin/env bash
# Builds what the Windows programs link and Debian does not ship for Windows: Qt's base modules
# (Core, Gui, Widgets, Network and the windows platform plugin) and libpq, both cross-compiled with
# mingw-w64 from Debian's own source packages. The result goes into a cache outside the clone,
# keyed by the source versions and the configure lines, so a second run (and CI on the same
# machine) reuses it; Qt's build takes about 40 minutes on two cores.
#
# Prints the cache folder (holding qt/ and libpq/) on its last line. With --packages it only
# installs the Debian packages it needs and ends; with --httplib it prints the folder holding
# cpp-httplib's header (the status page's HTTP server, header-only for Windows) instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${HYTEK_WINDOWS_CACHE:-/var/cache/hytekbridge-windows}
jobs=${HYTEK_WINDOWS_JOBS:-$(nproc)}

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

log() { echo "windows-deps: $*" >&2; }

# Source packages are served once a deb-src entry mirrors the archive's deb entry.
ensure_sources() {
    local src=/etc/apt/sources.list.d/hytek-deb-src.sources
    if [[ ! -f $src ]]; then
        log "adding a deb-src entry for Debian's archive"
        awk -v RS= -v ORS='\n\n' '/deb\.debian\.org\/debian\n/' /etc/apt/sources.list.d/debian.sources |
            sed 's/^Types: deb$/Types: deb-src/' | "${sudo[@]}" tee "$src" >/dev/null
        "${sudo[@]}" apt-get update -qq
    fi
}

ensure_packages() {
    local missing=() p status
    for p in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
        [[ "$status" == "install ok installed" ]] || missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing ${missing[*]}"
        "${sudo[@]}" apt-get update -qq
        "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

ensure_packages dpkg-dev cmake ninja-build mingw-w64 qt6-base-dev-tools qt6-base-dev perl python3 \
    bison flex make
ensure_sources
# --packages: only what apt-get installs, so that the long build can run beside other work
# without two package installs at once.
if [[ ${1:-} == --packages ]]; then
    exit 0
fi

# cpp-httplib's header from Debian's source package, with Debian's patches applied: the same
# release (and fixes) as libcpp-httplib-dev, which the Linux build links. A folder of its own
# beside the Qt and libpq prefix, keyed by its version alone, so that it never changes their key
# (Qt's build takes hours) and they never make it be fetched again.
httplib_version=$(apt-cache showsrc cpp-httplib | sed -n 's/^Version: //p' | sort -V | tail -n 1)
httplib_dir=$cache_root/cpp-httplib-$httplib_version
if [[ ! -f $httplib_dir/.complete ]]; then
    log "cpp-httplib $httplib_version's header for Windows"
    fetch=$(mktemp -d)
    (cd "$fetch" && apt-get source -qq cpp-httplib >/dev/null 2>&1)
    source_dir=$(find "$fetch" -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n 1)
    if [[ -z $source_dir || ! -f $source_dir/httplib.h ]]; then
        log "apt-get source cpp-httplib gave no httplib.h"
        rm -rf "$fetch"
        exit 1
    fi
    mkdir -p "$httplib_dir"
    cp "$source_dir/httplib.h" "$source_dir/LICENSE" "$httplib_dir/"
    rm -rf "$fetch"
    touch "$httplib_dir/.complete"
fi
if [[ ${1:-} == --httplib ]]; then
    echo "$httplib_dir"
    exit 0
fi

qt_version=$(apt-cache showsrc qt6-base | sed -n 's/^Version: //p' | sort -V | tail -n 1)
pg_version=$(apt-cache showsrc postgresql-15 | sed -n 's/^Version: //p' | sort -V | tail -n 1)
tools_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
if [[ "$qt_version" != "$tools_version" ]]; then
    log "qt6-base source $qt_version differs from the host tools $tools_version"
    exit 1
fi

toolchain=$here/cmake/mingw-w64-posix.cmake
qt_features=(
    -release -shared -nomake examples -nomake tests -opengl no -no-feature-vulkan -no-dbus
    -no-icu -no-openssl -no-zstd -no-pkg-config -no-feature-sql -no-feature-printsupport
    -no-feature-testlib -no-feature-xml -no-feature-concurrent -no-feature-tabletevent
    -no-feature-androiddeployqt -no-feature-qmake -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg
    -qt-harfbuzz -qt-freetype -qt-doubleconversion
)
pg_features=(--without-readline --without-zlib --without-icu --without-openssl)
key=$( (
    echo "qt $qt_version ${qt_features[*]}"
    echo "pg $pg_version ${pg_features[*]}"
    cat "$toolchain" "$here/cmake/mingw-w64.cmake"
) | sha256sum | cut -c1-16)
prefix=$cache_root/$key
work=$cache_root/work-$key

if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$work" "$prefix"

if [[ ! -f $prefix/libpq/.complete ]]; then
    log "libpq $pg_version for Windows"
    (
        cd "$work"
        [[ -d postgresql-15-src ]] || {
            rm -rf pg && mkdir pg && cd pg && apt-get source -qq postgresql-15 >/dev/null &&
                mv "$(find . -maxdepth 1 -type d -name 'postgresql-15-*' | head -n 1)" ../postgresql-15-src
        }
    )
    (
        cd "$work/postgresql-15-src"
        CC=x86_64-w64-mingw32-gcc-posix ./configure --host=x86_64-w64-mingw32 \
            --prefix="$prefix/libpq" "${pg_features[@]}" >configure.log 2>&1
        make -C src/interfaces/libpq -j"$jobs" >make.log 2>&1
        make -C src/interfaces/libpq install >>make.log 2>&1
        cp src/include/postgres_ext.h src/include/pg_config_ext.h "$prefix/libpq/include/"
    )
    touch "$prefix/libpq/.complete"
fi

if [[ ! -f $prefix/qt/.complete ]]; then
    log "Qt $qt_version for Windows (about 40 minutes on two cores)"
    (
        cd "$work"
        [[ -d qtbase-src ]] || {
            rm -rf qt && mkdir qt && cd qt && apt-get source -qq qt6-base >/dev/null &&
                mv "$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)" ../qtbase-src
        }
    )
    # A build that was cut off (a session that ended, a CI run stopped) goes on where it stood:
    # ninja redoes only what is missing, which saves most of the 40 minutes.
    if [[ ! -f $work/qtbase-build/.configured ]]; then
        rm -rf "$work/qtbase-build"
        mkdir -p "$work/qtbase-build"
        (
            cd "$work/qtbase-build"
            "$work/qtbase-src/configure" -prefix "$prefix/qt" -qt-host-path /usr \
                -xplatform win32-g++ "${qt_features[@]}" -- -G Ninja \
                -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
                -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1
        )
        touch "$work/qtbase-build/.configured"
    else
        log "going on with the Qt build that was cut off in $work/qtbase-build"
    fi
    (
        cd "$work/qtbase-build"
        cmake --build . --parallel "$jobs" >>build.log 2>&1
        cmake --install . >install.log 2>&1
    )
    touch "$prefix/qt/.complete"
fi

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
