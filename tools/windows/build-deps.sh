#!/usr/bin/env bash
# Puts the program's Windows dependencies (x86_64-w64-mingw32, POSIX threads, DLLs) into
# one prefix outside the work tree and prints its path on the last line of stdout.
#
#   usage: build-deps.sh [--build] [--check]
#
# The prefix is MARLIX_WIN64_PREFIX (default ~/.cache/marlix-win64). It is used as it is
# when its build stamps match tools/windows/versions. Otherwise a packed prefix
# (MARLIX_WIN64_TARBALL, default shared/windows/marlix-win64-sysroot.tar.xz beside the
# work tree or beside one of the three folders above it) is unpacked when its checksum and stamps match. Otherwise, with --build,
# build-sysroot.sh builds every component from Debian's source packages (about 95 minutes
# on two cores); without it the script says why on one line and exits 3.
# --check only reports whether a usable prefix is there (exit 0) or not (exit 3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=${MARLIX_WIN64_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/marlix-win64}
# The packed prefix lies in shared/windows beside the tree or beside a folder above it.
tarball=${MARLIX_WIN64_TARBALL:-}
if [ -z "$tarball" ]; then
  tarball=$root/../shared/windows/marlix-win64-sysroot.tar.xz
  for up in "$root/.." "$root/../.." "$root/../../.."; do
    if [ -f "$up/shared/windows/marlix-win64-sysroot.tar.xz" ]; then
      tarball=$(cd "$up/shared/windows" && pwd)/marlix-win64-sysroot.tar.xz
      break
    fi
  done
fi
build=0
check=0
for a in "$@"; do
  case "$a" in
    --build) build=1 ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--build] [--check]" >&2; exit 2 ;;
  esac
done

# The versions each component must have been built from, as "component source version".
wanted() { grep -v '^#' "$here/versions" | sed '/^$/d' | sort; }

# What a stamps folder records, in the same form (a stamp reads "time seconds source...").
recorded() {
  local dir=$1 f
  for f in "$dir"/*.done; do
    [ -f "$f" ] || continue
    printf '%s %s\n' "$(basename "$f" .done)" "$(cut -d' ' -f3- "$f")"
  done | sort
}

matches() { [ "$(recorded "$1")" = "$(wanted)" ]; }

stamps=$prefix/share/marlix-sysroot/stamps
if [ -d "$stamps" ] && matches "$stamps" && [ -f "$prefix/toolchain-mingw64.cmake" ]; then
  echo "$prefix"
  exit 0
fi

if [ -f "$tarball" ]; then
  sum_file=$tarball.sha256
  if [ -f "$sum_file" ] && ! (cd "$(dirname "$tarball")" && sha256sum --status -c "$sum_file"); then
    echo "windows: $tarball does not match its checksum, not used" >&2
  else
    peek=$(mktemp -d)
    trap 'rm -rf "$peek"' EXIT
    tar -C "$peek" -xJf "$tarball" ./share/marlix-sysroot/stamps
    if matches "$peek/share/marlix-sysroot/stamps"; then
      if [ "$check" = 1 ]; then echo "$prefix"; exit 0; fi
      echo "windows: unpacking $tarball into $prefix" >&2
      rm -rf "$prefix.new"
      mkdir -p "$prefix.new"
      tar -C "$prefix.new" -xJf "$tarball"
      rm -rf "$prefix"
      mv "$prefix.new" "$prefix"
      echo "$prefix"
      exit 0
    fi
    echo "windows: $tarball was built from other versions than tools/windows/versions, not used" >&2
  fi
fi

if [ "$build" = 0 ] || [ "$check" = 1 ]; then
  echo "windows: no Windows dependencies in $prefix and none packed at $tarball (tools/windows/build-deps.sh --build makes them in about 95 minutes)" >&2
  exit 3
fi

# The source packages bring the upstream Qt tarballs the archive lacks from beside the packed prefix.
WINBUILD_TARBALLS=${WINBUILD_TARBALLS:-$(dirname "$tarball")/sources} \
  "$here/build-sysroot.sh" "$prefix"
if ! matches "$stamps"; then
  echo "windows: built, but from other versions than tools/windows/versions:" >&2
  diff <(wanted) <(recorded "$stamps") >&2 || true
  exit 1
fi
echo "$prefix"
