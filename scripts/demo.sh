#!/usr/bin/env bash
# The package's main job on built-in defaults. Builds the package when needed and runs it
# against a sample installation directory under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -d build ]; then cmake -S . -B build >/dev/null; fi
cmake --build build -j "$(nproc)"
echo "Built programs:"; ls build/bin
