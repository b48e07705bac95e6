# A disk whose data writes fail at writeback: ext4 on a loop device over a
# sparse image in a small tmpfs that is then filled. The file system's
# metadata was written when it was made (so it stands), but every data block
# written afterwards is a hole of the image that the full tmpfs cannot fill:
# the write succeeds into the page cache and fails when it is written back.
#
# Over 300 good per-family files, exports at --jobs 1, 8 and 15, several
# rounds (a little room freed before each, so that some files fit and some
# fail): after each round, read back from the disk, every file is the good document (old or new, which are the same)
# and no temporary file is left. Needs root and loop devices: without them
# it says so and exits 77, which ctest reports as skipped.
set -u
bin=$ZPWKW_BIN_DIR
refs=$ZPWKW_SAMPLE_REFS
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (mount, losetup)"
command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null || skip "needs losetup and mkfs.ext4"
[ -e /dev/loop-control ] || skip "no loop devices"

tmp=$(mktemp -d)
space=$tmp/space   # the small tmpfs that holds the image
disk=$tmp/disk     # the ext4 file system on the loop device
loop=
cleanup() {
  mountpoint -q "$disk" && umount "$disk"
  [ -n "$loop" ] && losetup -d "$loop"
  mountpoint -q "$space" && umount "$space"
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$space" "$disk"
mount -t tmpfs -o size=40m tmpfs "$space" 2>/dev/null || skip "cannot mount a tmpfs"
truncate -s 256m "$space/image"
mkfs.ext4 -q -F -E lazy_itable_init=0 -O ^has_journal "$space/image" >/dev/null 2>&1 ||
  skip "mkfs.ext4 failed"
loop=$(losetup -f --show "$space/image" 2>/dev/null) || skip "no free loop device"
mount -t ext4 -o errors=continue "$loop" "$disk" 2>/dev/null || skip "cannot mount ext4 on $loop"

"$bin/zpwkw-gendb" --quiet --families 300 --seed 5 --year 2023 --out "$tmp/db" || exit 1
cat >"$tmp/request.xml" <<'XML'
<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><CLIENTTEMPLATE><KEYWORDS/><STATUSES/></CLIENTTEMPLATE><FAMILIES type="zepralist"/></R>
XML
# The good files, written while the disk still has room, and their copies
# elsewhere to compare with.
"$bin/zpwkw-export" -q --db "$tmp/db" --refs "$refs" --per-family "$tmp/good" "$tmp/request.xml" || exit 1
mkdir "$disk/pf"
cp "$tmp/good"/*.XML "$disk/pf/"
sync

# The tmpfs filled in pieces of 256 KiB, so that a round can free a few.
i=0
while dd if=/dev/zero of="$space/fill.$i" bs=256k count=1 status=none 2>/dev/null; do i=$((i + 1)); done
rm -f "$space/fill.$i"
dd if=/dev/zero of="$space/rest" bs=4k status=none 2>/dev/null
pieces=$i

# Each file read from the disk itself (O_DIRECT: whatever the page cache
# still holds, a file whose blocks never reached the disk reads as what the
# disk has, or fails) and compared with the good document.
check() {
  local what=$1 bad=0 f
  for f in "$tmp/good"/*.XML; do
    dd if="$disk/pf/${f##*/}" iflag=direct bs=1M status=none 2>/dev/null | cmp -s - "$f" || bad=$((bad + 1))
  done
  [ "$bad" = 0 ] || fail "$what: $bad of 300 files are not the good document"
  [ "$(ls -A "$disk/pf" | wc -l)" = 300 ] || fail "$what: $(ls -A "$disk/pf" | wc -l) names in the folder"
}

round=0
for r in 1 2 3; do
  for jobs in 1 8 15; do
    round=$((round + 1))
    # A little room: some files of the round fit, the later ones fail.
    [ "$round" -le "$pieces" ] && rm -f "$space/fill.$((round - 1))"
    "$bin/zpwkw-export" -q --jobs "$jobs" --db "$tmp/db" --refs "$refs" --per-family "$disk/pf" \
      "$tmp/request.xml" >"$tmp/out" 2>"$tmp/err"
    status=$?
    [ "$status" = 0 ] || [ "$status" = 1 ] || fail "round $round, --jobs $jobs: exit $status"
    echo "round $round --jobs $jobs exit $status: $(grep -c "" "$tmp/err") lines: $(tail -2 "$tmp/err" | tr "\n" " ")"
    check "round $round, --jobs $jobs (exit $status)"
  done
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
