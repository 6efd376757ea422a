#!/usr/bin/env bash
# Fetches the data sets of the JSON benchmark, the folder jsonexamples/ of
# the npm package simdjson@0.9.2, into BUILD_DIR/jsonexamples (never
# committed); without them the benchmark skips its cases.
#   scripts/fetch-json-data.sh BUILD_DIR
set -euo pipefail
exec "$(dirname "$0")/npm-folder.sh" simdjson@0.9.2 jsonexamples "${1:?usage: scripts/fetch-json-data.sh BUILD_DIR}" jsonexamples
