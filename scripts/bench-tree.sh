#!/usr/bin/env bash
# Measures the whole-tree operations on a bundle-like tree: 10,000 files in
# nested folders, sizes from 0 to 8 MiB (about 300 MB in all), some
# symbolic links to files and folders. Builds the benchmarks optimised,
# makes the tree once in the build folder, then runs bench_FolderTree
# (VFolder::CopyTo against cp -a, the copy's pool of 1 to 8 threads against
# cp -a, Delete(true) against rm -rf, MoveToTrash against gio trash) with the
# page cache warm on every processor, warm on two (taskset), and, when run
# as root, cold (the cache dropped before each run); then the file iterator
# against std::filesystem::directory_iterator. Each table ends with the
# ratios ours / peer of the same run. Other work on the machine disturbs
# the figures: compare ratios, and run again when they disagree.
#
# QORV_BENCH_TREE_ITERATIONS: runs per case (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

build_dir=${QORV_BENCH_DIR:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQORV_SANITIZE=OFF -DBUILD_TESTING=OFF -DQORV_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_FolderTree bench_FolderIterator

data="$(cd "$build_dir" && pwd)/tree-data"
tree="$data/Bundle.app"
if [ ! -f "$data/complete" ]; then
  echo "making the tree in $tree"
  rm -rf "$data"
  mkdir -p "$data"
  perl - "$tree" <<'PERL'
use strict;
use warnings;
my $root = shift;
# A fixed pseudo-random sequence, so that every run measures the same tree.
my $seed = 12345;
sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed / 2147483648; }
open(my $random, '<', '/dev/urandom') or die;
my $bytes = '';
read($random, $bytes, 8 << 20) == (8 << 20) or die;
close($random);
sub folder { my $p = shift; mkdir $p or die "$p: $!"; }
folder($root);
folder("$root/Contents");
my @folders = ("$root/Contents");
for my $i (1 .. 399) {
  my $parent = $folders[int(rnd() * @folders)];
  my $path = "$parent/dir$i";
  folder($path);
  push @folders, $path;
}
sub write_file {
  my ($path, $size) = @_;
  open(my $out, '>', $path) or die "$path: $!";
  binmode $out;
  my $at = int(rnd() * ((8 << 20) - $size + 1));
  syswrite($out, $bytes, $size, $at) == $size or die "$path: $!" if $size > 0;
  close($out);
}
my $total = 0;
for my $i (0 .. 9999) {
  my $folder = $folders[int(rnd() * @folders)];
  my $size;
  if ($i < 24) {
    $size = (4 << 20) + int(rnd() * (4 << 20));            # 4 to 8 MiB
  } elsif ($i < 124) {
    $size = int(exp(log(65536) + rnd() * log(64)));        # 64 KiB to 4 MiB
  } else {
    $size = int(exp(rnd() * log(65536))) - 1;              # 0 to 64 KiB
  }
  my $name = ($i % 17 == 0 ? "." : "") . "file$i" . ($i % 3 == 0 ? ".dat" : ".txt");
  write_file("$folder/$name", $size);
  $total += $size;
  symlink("$name", "$folder/link$i") if $i % 100 == 50;
}
for my $i (1 .. 20) {
  my $folder = $folders[$i * 19];
  symlink("../" . (split m{/}, $folder)[-1], "$folder/../Current$i") unless -e "$folder/../Current$i";
}
printf "%d files, %d folders, %.0f MB\n", 10000, scalar(@folders), $total / 1e6;
PERL
  touch "$data/complete"
fi

run() {
  echo
  echo "== $1"
  shift
  QORV_BENCH_TREE="$tree" "$@"
}

# The tree read once, so that the first case does not pay for the cache.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
run "warm, $(nproc) processors" "$build_dir/bench_FolderTree"
run "warm, 2 processors (taskset -c 0,1)" taskset -c 0,1 "$build_dir/bench_FolderTree"
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  run "cold (page cache dropped before each run)" env QORV_BENCH_TREE_COLD=1 "$build_dir/bench_FolderTree" \
    --benchmark_filter='TreeCopy/|TreeDelete'
else
  echo
  echo "== cold: skipped (needs root and a writable /proc/sys/vm/drop_caches)"
fi
echo
echo "== file iterator"
"$build_dir/bench_FolderIterator"
