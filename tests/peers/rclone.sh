#!/usr/bin/env bash
# Starts `rclone serve webdav` for one test run in the folder $1 (made by the caller, removed by
# it): WebDAV on /dav/, served from $1/root without authentication. Prints PORT=, ROOT= (the
# folder that /dav/ serves), PREFIX= and then READY; stays in the foreground until killed (the
# caller kills the process group).
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v rclone >/dev/null || { echo "rclone is not installed" >&2; exit 3; }

port=$(python3 "$here/freeports.py" 1)
mkdir -p "$dir/root" "$dir/cache"
: >"$dir/rclone.conf"

# Tests write files on disk behind the server's back and read them through it at once, so the
# directory cache is off (no stale listings) and nothing is cached or written back later
# (--vfs-cache-mode off: a PUT is on disk when it is answered).
rclone serve webdav "$dir/root" --addr "127.0.0.1:$port" --baseurl /dav \
  --config "$dir/rclone.conf" --cache-dir "$dir/cache" \
  --dir-cache-time 0s --poll-interval 0 --vfs-cache-mode off \
  --log-file "$dir/rclone.log" --log-level INFO &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null' TERM INT EXIT
if ! python3 "$here/waitport.py" "$port"; then
  cat "$dir/rclone.log" >&2 || true
  exit 1
fi
echo "PORT=$port"
echo "ROOT=$dir/root"
echo "PREFIX=/dav/"
echo READY
wait $pid
