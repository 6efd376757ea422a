# Shared by scripts/demo.sh, scripts/bench-update.sh and
# scripts/kill-update.sh (sourced): the optimised build of the updater,
# bundles of the sample application, a scratch folder with its own trash,
# and a manifest of a tree to compare two trees file by file.

# Builds the updater's bundle, the sample and the library in $build
# (build/release unless QORV_BUILD_DIR says otherwise), installing what
# building and running them needs. The build shows its progress and its
# errors; the configuration's log is shown only when it fails.
build_updater() {
  scripts/install-deps.sh build
  build=${QORV_BUILD_DIR:-build/release}
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  fi
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" \
    >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log" >&2
    echo "configuring $build failed: $build/configure.log" >&2
    return 1
  fi
  cmake --build "$build"
  updater="$PWD/$build/Updater.app/Contents/MacOS/updater"
  sample="$PWD/$build/sample/qorv_sample_app"
}

# work_folder NAME: a new scratch folder $work (under $QORV_BENCH_DIR, else
# build/), removed at exit, with its own trash ($XDG_DATA_HOME) and an
# Applications folder; the sample application records in $work/record.txt
# and quits at once.
work_folder() {
  work=$(mktemp -d "${QORV_BENCH_DIR:-$PWD/build}/$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  export XDG_DATA_HOME=$work/data SAMPLE_APP_LIFETIME_MS=0 SAMPLE_APP_RECORD=$work/record.txt
  mkdir -p "$XDG_DATA_HOME" "$work/Applications"
}

# make_bundle DIR VERSION: a bundle of the sample application: its
# Info.plist, its program and a resource.
make_bundle() {
  local bundle=$1 version=$2
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cat >"$bundle/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>sample</string>
<key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
EOF
  cp "$sample" "$bundle/Contents/MacOS/sample"
  echo "resources of version $version" >"$bundle/Contents/Resources/readme.txt"
}

# make_large_bundle DIR VERSION FILES KIB: the same, with FILES more files
# of KIB KiB each (random bytes), 100 a folder.
make_large_bundle() {
  local bundle=$1 version=$2 files=$3 kib=$4
  make_bundle "$bundle" "$version"
  local data="$bundle/Contents/Resources/data"
  mkdir -p "$data"
  head -c $((files * kib * 1024)) /dev/urandom | split -b $((kib * 1024)) -d -a 5 - "$data/part"
  local group
  for ((group = 0; group * 100 < files; group++)); do
    mkdir -p "$data/$group"
    mv "$data"/part$(printf '%03d' "$group")?? "$data/$group/" 2>/dev/null || true
  done
  ln -s data/0 "$bundle/Contents/Resources/first"
}

# The tree as one text: each entry's relative path, kind, mode and link
# target, then each file's digest.
tree_manifest() {
  local root=$1
  (cd "$root" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
