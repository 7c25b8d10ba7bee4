#!/usr/bin/env bash
# Installs a tree's application for the dictation benchmark: the application
# as `cmake --install` lays it out (or, for a tree older than its
# `velmora_application` target, as the desktop tests lay it out: the program
# in bin/, the Parakeet worker in bin/Helpers, the shared data in
# share/velmora), with the worker's test flavour of the same tree where the
# application finds its worker and that flavour's fixture models in
# fixture-models/, so that every tree dictates offline on its own fixture.
#
#   bench/install-dictation-tree.sh <source tree> <build folder> <prefix> [jobs]
#
# The prefix must be new, empty or a former installation (one that holds
# bin/Velmora), which is replaced. The build folder is configured first if
# it is not yet; the targets the installation needs are built with at most
# `jobs` (3) jobs.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 <source tree> <build folder> <prefix> [jobs]" >&2; exit 2; }
source=$(realpath "$1")
build=$(realpath -m "$2")
prefix=$(realpath -m "$3")
jobs=${4:-3}

# The prefix is emptied before the installation: only a former installation
# (or nothing) may stand there.
if [ -e "$prefix" ]; then
  if [ ! -d "$prefix" ]; then
    echo "$prefix is not a folder; name a new folder or a former installation" >&2
    exit 2
  fi
  if [ -n "$(ls -A "$prefix")" ] && [ ! -f "$prefix/bin/Velmora" ]; then
    echo "$prefix holds files but no former installation (bin/Velmora); name a new folder" >&2
    exit 2
  fi
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_DEBUG_INFO=lines >/dev/null
fi
targets=$(ninja -C "$build" -t targets all 2>/dev/null)
if grep -q '^velmora_application:' <<<"$targets"; then
  cmake --build "$build" --parallel "$jobs" --target velmora_application VelmoraParakeetWorkerTestFlavour
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" --component application >/dev/null
  worker=$(find "$prefix" -type f -name VelmoraParakeetWorker | head -n1)
  [ -n "$worker" ] || { echo "the installation holds no Parakeet worker" >&2; exit 1; }
else
  cmake --build "$build" --parallel "$jobs" --target Velmora velmora_resources VelmoraParakeetWorkerTestFlavour
  rm -rf "$prefix"
  mkdir -p "$prefix/bin/Helpers" "$prefix/share"
  cp "$build/bin/Velmora" "$prefix/bin/Velmora"
  cp -r "$build/share/velmora" "$prefix/share/velmora"
  worker=$prefix/bin/Helpers/VelmoraParakeetWorker
fi
flavour=$(find "$build" -path '*/test-flavour/VelmoraParakeetWorker' -type f | head -n1)
[ -n "$flavour" ] || { echo "no test flavour of the Parakeet worker in $build" >&2; exit 1; }
cp "$flavour" "$worker"
cp -r "$(dirname "$(dirname "$flavour")")/fixture-models" "$prefix/fixture-models"
echo "$prefix/bin/Velmora"
