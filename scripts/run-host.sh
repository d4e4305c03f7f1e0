#!/usr/bin/env bash
# Installs what is missing, builds the host program and the microphone
# plug-in (nothing else: scripts/test.sh builds the tests and benchmarks) and
# runs the program with the given switches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
CC=gcc CXX=g++ ORVIA_TARGET="OrviaMac OrviaMicrophone" bash scripts/build.sh build
if [ ! -x build/app/OrviaMac ]; then
  echo "The host program is not built yet."
  exit 0
fi
exec build/app/OrviaMac "$@"
