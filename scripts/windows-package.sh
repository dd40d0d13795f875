#!/usr/bin/env bash
# Builds the Windows programs (hytekbridge.exe, echoferry.exe, hytek-linecheck.exe) with
# mingw-w64 against the Qt and libpq that scripts/windows-deps.sh builds (or finds in its cache),
# and packs them with every DLL they load into hytekbridge-<version>-windows-x64.zip, with an NSIS
# installer and their SHA-256 sums beside it, in build-windows/package/ (or the given folder).
#
# The DLLs are found by reading the programs' imports, and those of every DLL found, so a DLL
# that a new dependency brings in cannot be forgotten: an import that is neither shipped nor a
# part of Windows stops the script.
#
# Prints the package folder (the unpacked zip's contents) on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$here/build-windows/package"}
build="$here/build-windows/build"
triplet=x86_64-w64-mingw32

log() { echo "windows-package: $*" >&2; }

prefix=$("$here/scripts/windows-deps.sh" | tail -n 1)
httplib=$("$here/scripts/windows-deps.sh" --httplib | tail -n 1)
for p in nsis zip; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
    fi
done

log "building the Windows programs"
cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-posix.cmake" \
    -DHYTEK_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix/qt;$prefix/libpq" \
    -DHYTEK_CPP_HTTPLIB_DIR="$httplib" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DHYTEK_WERROR=ON -DHYTEK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target hytekbridge hytek-linecheck echoferry >&2

version=$(sed -n 's/^project(hytekbridge VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
name=hytekbridge-$version-windows-x64
stage="$out/$name"
rm -rf "$out"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/bin/hytekbridge.exe" "$build/bin/hytek-linecheck.exe" "$stage/"
cp "$(find "$build" -name echoferry.exe -type f | head -n 1)" "$stage/"
# cpp-httplib is compiled into hytekbridge.exe; its licence asks for its notice beside it.
mkdir -p "$stage/licenses"
cp "$httplib/LICENSE" "$stage/licenses/cpp-httplib.txt"
cp "$prefix/qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [[ -f "$prefix/qt/plugins/styles/qwindowsvistastyle.dll" ]]; then
    cp "$prefix/qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
fi

# Where a DLL may come from: the Windows Qt and libpq, then the compiler's runtime.
gcc_dir=$(dirname "$("$triplet-g++-posix" -print-libgcc-file-name)")
search=("$prefix/qt/bin" "$prefix/libpq/bin" "$prefix/libpq/lib" "$gcc_dir"
    "/usr/$triplet/lib" "/usr/lib/gcc/$triplet/$(basename "$gcc_dir")")

# DLLs that every Windows (and Wine) has: never shipped.
is_system_dll() {
    local lower=${1,,}
    case $lower in
    api-ms-win-* | ext-ms-*) return 0 ;;
    esac
    local system_dlls=(kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 ws2_32 iphlpapi
        msvcrt ucrtbase comdlg32 imm32 winmm version netapi32 userenv uxtheme dwmapi shlwapi
        setupapi mpr secur32 crypt32 wtsapi32 d3d9 d3d11 d3d12 dxgi d2d1 dwrite dnsapi authz ntdll
        comctl32 rpcrt4 bcrypt shcore wldap32 normaliz winhttp ncrypt mswsock)
    local name
    for name in "${system_dlls[@]}"; do
        [[ $lower == "$name.dll" ]] && return 0
    done
    [[ $lower == winspool.drv ]]
}

imports() {
    "$triplet-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r'
}

declare -A shipped=()
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        [[ -z $dll ]] && continue
        is_system_dll "$dll" && continue
        key=${dll,,}
        [[ -n ${shipped[$key]:-} ]] && continue
        found=
        for dir in "${search[@]}"; do
            match=$(find "$dir" -maxdepth 1 -iname "$dll" -type f 2>/dev/null | head -n 1)
            if [[ -n $match ]]; then
                found=$match
                break
            fi
        done
        if [[ -z $found ]]; then
            log "$(basename "$file") loads $dll, which is neither shipped nor part of Windows"
            exit 1
        fi
        shipped[$key]=1
        cp "$found" "$stage/"
        queue+=("$stage/$(basename "$found")")
    done < <(imports "$file")
done

(cd "$out" && rm -f "$name.zip" && zip -qr "$name.zip" "$name")

# The installer installs exactly the zip's files; its script is written from the same folder.
nsi="$out/hytekbridge.nsi"
{
    echo "!define NAME \"$name\""
    echo "!define VERSION \"$version\""
    echo "!define STAGE \"$stage\""
    echo "!define OUTFILE \"$out/$name-setup.exe\""
    echo "!macro InstallFiles"
    (cd "$stage" && find . -type d ! -name . | sed 's#^\./##' | sort) | while read -r dir; do
        echo "  CreateDirectory \"\$INSTDIR\\${dir//\//\\}\""
    done
    (cd "$stage" && find . -type f | sed 's#^\./##' | sort) | while read -r file; do
        win=${file//\//\\}
        echo "  File \"/oname=\$INSTDIR\\$win\" \"\${STAGE}/$file\""
    done
    echo "!macroend"
    echo "!macro RemoveFiles"
    (cd "$stage" && find . -type f | sed 's#^\./##' | sort) | while read -r file; do
        echo "  Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$stage" && find . -type d ! -name . | sed 's#^\./##' | sort -r) | while read -r dir; do
        echo "  RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
    echo "!macroend"
    cat "$here/packaging/windows/hytekbridge.nsi"
} >"$nsi"
makensis -V2 "$nsi" >&2

# The downloads are not signed, so Windows warns about them: their SHA-256 sums beside them let an
# operator check what they got (Get-FileHash, see the README).
(cd "$out" && sha256sum "$name.zip" "$name-setup.exe" >"$name-SHA256SUMS.txt")

log "$out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KiB), $out/$name-setup.exe," \
    "$out/$name-SHA256SUMS.txt"
echo "$stage"
