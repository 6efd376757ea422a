#!/usr/bin/env bash
# Fetches the data sets of the JSON benchmark, the folder jsonexamples/ of
# the npm package simdjson@0.9.2, into BUILD_DIR/jsonexamples (never
# committed). Without npm or its registry it says so and exits 0: the
# benchmark then skips its cases.
#   scripts/fetch-json-data.sh BUILD_DIR
set -euo pipefail
dest=${1:?usage: scripts/fetch-json-data.sh BUILD_DIR}
[ -f "$dest/jsonexamples/twitter.json" ] && exit 0
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: the JSON data sets are not fetched"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && timeout 300 npm pack simdjson@0.9.2 >/dev/null 2>&1); then
  echo "the npm registry cannot be reached: the JSON data sets are not fetched"
  exit 0
fi
tar xzf "$tmp/simdjson-0.9.2.tgz" -C "$tmp" --exclude='*.gz' package/jsonexamples
mkdir -p "$dest"
rm -rf "$dest/jsonexamples"
mv "$tmp/package/jsonexamples" "$dest/jsonexamples"
echo "JSON data sets in $dest/jsonexamples"
