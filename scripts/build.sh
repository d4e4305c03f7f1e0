#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures (once) and builds
# everything, or only the targets named in ORVIA_TARGET (separated by spaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=${ORVIA_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  # Builds in other folders of the same sources share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # What ccache needs to cache precompiled headers and the files that use them
  # (its manual, "Precompiled headers"); the build includes them with -include.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${ORVIA_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@" >/dev/null
targets=()
read -r -a targets <<<"${ORVIA_TARGET:-}"
cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
