#!/usr/bin/env bash
# Starts nginx with the WebDAV extension module for one test run in the folder $1 (made by the
# caller, removed by it): WebDAV on /dav/, served from $1/htdocs/dav. Prints PORT=, ROOT= (the
# folder that /dav/ serves), PREFIX= and then READY; stays in the foreground until killed (the
# caller kills the process group).
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
module=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 3; }
[ -f "$module" ] || { echo "the nginx WebDAV extension module is not installed" >&2; exit 3; }

port=$(python3 "$here/freeports.py" 1)
mkdir -p "$dir/htdocs/dav" "$dir/run" "$dir/temp/body" "$dir/temp/proxy" "$dir/temp/fastcgi" \
  "$dir/temp/uwsgi" "$dir/temp/scgi" "$dir/logs"

user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # The master stays root; the workers that read and write the files run as www-data.
  user_line="user www-data www-data;"
  chown -R www-data:www-data "$dir/htdocs" "$dir/temp"
  chmod 755 "$dir"
fi

cat >"$dir/nginx.conf" <<CONF
load_module $module;
$user_line
daemon off;
master_process on;
worker_processes 1;
pid $dir/run/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { }
  default_type application/octet-stream;
  keepalive_timeout 30s;
  keepalive_requests 1000;
  client_max_body_size 0;
  dav_ext_lock_zone zone=qk_dav_locks:1m;
  server {
    listen 127.0.0.1:$port;
    server_name 127.0.0.1;
    root $dir/htdocs;
    location /dav/ {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;
      dav_ext_lock zone=qk_dav_locks;
      dav_access user:rw group:rw all:r;
      create_full_put_path on;
    }
  }
}
CONF

nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null' TERM INT EXIT
if ! python3 "$here/waitport.py" "$port"; then
  cat "$dir/logs/error.log" >&2 || true
  exit 1
fi
echo "PORT=$port"
echo "ROOT=$dir/htdocs/dav"
echo "PREFIX=/dav/"
echo READY
wait $pid
