#!/usr/bin/env bash
# Installs what is missing, builds, initialises and seeds ./data when it is new,
# and serves plain HTTP on 127.0.0.1:18096.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ ! -e data/state.json ]; then
  build/velko-server init -data ./data
  build/velko-server seed -data ./data
fi
exec build/velko-server serve -data ./data -listen 127.0.0.1:18096
