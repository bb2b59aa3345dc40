#!/usr/bin/env bash
# The programs a user runs in a folder, run in FOLDER with inputs from SCRATCH (made by the first
# run and reused): prints one line per step that depends only on the bytes and names it left,
# so a run in a mounted drive and one in a local folder print the same, except the lines that
# begin with "wal", which say whether SQLite could take its WAL mode there.
# Usage: real-programs.sh FOLDER SCRATCH. The sizes default to a tar of 2,000 files, an rsync of
# 500 and 256 MiB through dd; KESSA_TREE_FILES (a multiple of 20), KESSA_SYNC_FILES and
# KESSA_BIG_MIB set others.
set -euo pipefail
folder=$1 scratch=$2
tree_files=${KESSA_TREE_FILES:-2000} sync_files=${KESSA_SYNC_FILES:-500} big_mib=${KESSA_BIG_MIB:-256}
export LC_ALL=C GIT_CONFIG_NOSYSTEM=1 HOME=$scratch/home
mkdir -p "$HOME"

# Inputs: a tar of the tree's files in 20 folders, a tree to rsync and the pattern bytes for dd.
if [ ! -e "$scratch/ready" ]; then
  mkdir -p "$scratch/tree" "$scratch/sync"
  for d in $(seq 0 19); do
    mkdir -p "$scratch/tree/d$d" "$scratch/sync/s$((d % 5))"
    for f in $(seq 0 $((tree_files / 20 - 1))); do
      printf 'file %d/%d\n' "$d" "$f" >"$scratch/tree/d$d/f$f.txt"
    done
  done
  for f in $(seq 0 $((sync_files - 1))); do
    head -c $((f * 37)) /dev/zero | tr '\0' 'q' >"$scratch/sync/s$((f % 5))/r$f"
  done
  tar -C "$scratch" -cf "$scratch/tree.tar" tree
  # The cipher's stream never ends: it stops when head has its bytes.
  (openssl enc -aes-128-ctr -nosalt -pass pass:kessa -pbkdf2 </dev/zero 2>/dev/null || true) |
    head -c $((big_mib * 1048576)) >"$scratch/big.bin"
  touch "$scratch/ready"
fi

cd "$folder"
tar -xf "$scratch/tree.tar"
echo "tar: $(find tree -type f | wc -l) $(cd tree && find . -type f | sort | xargs sha256sum | sha256sum | cut -c1-16)"
diff -r "$scratch/tree" tree && echo "tar diff: same"

mkdir repo && cd repo
git init -q
cp -r ../tree/d0 ../tree/d1 .
git add .
git -c user.name=Tester -c user.email=t@example.com commit -q -m first
echo "git tree: $(git rev-parse 'HEAD^{tree}')"
if git fsck --no-progress --strict >/dev/null 2>&1; then echo "git fsck: ok"; else echo "git fsck: failed"; fi
echo "git reflog: $(git reflog | wc -l)"
cd ..

sqlite3 data.db 'CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);'
{
  echo 'BEGIN;'
  for i in $(seq 1 10000); do echo "INSERT INTO t(v) VALUES('row $i');"; done
  echo 'COMMIT;'
} | sqlite3 data.db
echo "sqlite: $(sqlite3 data.db 'PRAGMA integrity_check; SELECT count(*), sum(length(v)) FROM t;' | tr '\n' ' ')"
echo "sqlite second session: $(sqlite3 data.db "INSERT INTO t(v) VALUES('more'); SELECT count(*) FROM t;")"
wal=$(sqlite3 wal.db 'PRAGMA journal_mode=WAL;' 2>&1 || true)
echo "wal: $wal"
if [ "$wal" = wal ]; then
  sqlite3 wal.db 'CREATE TABLE w(x); INSERT INTO w VALUES(1),(2); PRAGMA wal_checkpoint;' >/dev/null
  echo "wal rows: $(sqlite3 wal.db 'SELECT count(*) FROM w; PRAGMA integrity_check;' | tr '\n' ' ')"
fi

rsync -a "$scratch/sync/" synced/
diff -r "$scratch/sync" synced && echo "rsync: $(find synced -type f | wc -l) same"

dd if="$scratch/big.bin" of=big.bin bs=1M conv=fsync status=none
echo "dd: $(sha256sum <big.bin | cut -c1-16) $(sha256sum <"$scratch/big.bin" | cut -c1-16)"

echo x >>appended && echo x >>appended
echo "append: $(od -An -c appended | tr -s ' ')"

echo old >target.txt && echo new >source.txt && mv source.txt target.txt
echo "rename over: $(cat target.txt) $(ls | grep -c source.txt || true)"

mkdir held && echo kept >held/open.txt
exec 7<held/open.txt
mv held moved
echo "rename while open: $(cat <&7) $(ls moved)"
exec 7<&-

rm -rf tree
echo "tree delete: $(ls | tr "\n" " ")"
