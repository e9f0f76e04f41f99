#!/usr/bin/env bash
# Starts tinyproxy for one test run in the folder $1, with Basic proxy authentication when
# $2 and $3 (user name, password) are given. Prints PORT= and READY, then stays in the
# foreground until killed.
set -euo pipefail
dir=$1
user=${2:-}
pass=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
command -v tinyproxy >/dev/null || { echo "tinyproxy is not installed" >&2; exit 3; }
port=$(python3 "$here/freeports.py" 1)
{
  echo "Port $port"
  echo "Listen 127.0.0.1"
  echo "Timeout 60"
  echo "LogFile \"$dir/tinyproxy.log\""
  echo "LogLevel Info"
  echo "PidFile \"$dir/tinyproxy.pid\""
  echo "MaxClients 64"
  echo "Allow 127.0.0.1"
  echo "DisableViaHeader Yes"
  if [ "$(id -u)" -eq 0 ]; then echo "User nobody"; echo "Group nogroup"; fi
  if [ -n "$user" ]; then echo "BasicAuth $user $pass"; fi
} >"$dir/tinyproxy.conf"
chmod 777 "$dir"
tinyproxy -d -c "$dir/tinyproxy.conf" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null' TERM INT EXIT
python3 "$here/waitport.py" "$port" || { cat "$dir/tinyproxy.log" >&2 || true; exit 1; }
echo "PORT=$port"
echo READY
wait $pid
