#!/usr/bin/env bash
# Starts Apache httpd for one test run in the folder $1 (made by the caller, removed by it):
# WebDAV on /dav, Basic on /basic, Digest on /digest (and /digest-stale with 1-second nonces),
# plain HTTP and TLS with a certificate authority and server certificate made for the run.
# Member areas as the storage service lays them out, on /members/<owner>/ (WebDAV, Digest realm
# "Kovra"): bob (password bobpass) with his secondary user ann@bob (annpass), carol (carolpass),
# and bob's /members/bob/Public/ open to "public" (password carolpass: carol, refused in
# bob's area, falls back to his public area as "public" with her own password). A HEAD of bob's
# Documents/ and Public/ answers 200 (an index page), of carol's Documents/ 404. Around them:
# /members-302/ answers 302, /members-503/ 503, and on TLS only /members-downgrade/ redirects to
# /members/ over plain HTTP. /members-basic/bob/ is bob's area once more behind Basic (realm
# "Kovra", bob / bobpass), for clients that do not speak Digest.
# Prints HTTP_PORT=, HTTPS_PORT=, CA_FILE=, OTHER_CA_FILE= and then READY; stays in the
# foreground until killed (the caller kills the process group).
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
modules=/usr/lib/apache2/modules
command -v apache2 >/dev/null || { echo "apache2 is not installed" >&2; exit 3; }
for m in mod_dav mod_dav_fs mod_auth_digest mod_auth_basic mod_ssl; do
  [ -f "$modules/$m.so" ] || { echo "$m is not installed" >&2; exit 3; }
done

read -r http_port https_port < <(python3 "$here/freeports.py" 2 | paste -sd' ')
mkdir -p "$dir/htdocs/dav" "$dir/htdocs/dav-digest" "$dir/htdocs/basic" "$dir/htdocs/digest" "$dir/htdocs/digest-stale" \
  "$dir/run" "$dir/lock" "$dir/tls"
echo "hello basic" >"$dir/htdocs/basic/index.txt"
echo "hello digest" >"$dir/htdocs/digest/index.txt"
echo "hello stale" >"$dir/htdocs/digest-stale/index.txt"
echo "hello" >"$dir/htdocs/hello.txt"
mkdir -p "$dir/htdocs/members/bob/Documents" "$dir/htdocs/members/bob/Public" "$dir/htdocs/members/carol/Documents"
echo "bob's documents" >"$dir/htdocs/members/bob/Documents/index.html"
echo "bob's public area" >"$dir/htdocs/members/bob/Public/index.html"
mkdir -p "$dir/htdocs/members-basic/bob"

# Users: alice / wonderland on both realms.
htpasswd -cbB "$dir/basic.passwd" alice wonderland >/dev/null 2>&1
printf 'alice:%s:%s\n' "digest realm" \
  "$(printf '%s' 'alice:digest realm:wonderland' | md5sum | cut -d' ' -f1)" >"$dir/digest.passwd"

# The storage service's members, secondary user and public user on realm "Kovra".
for entry in bob:bobpass ann@bob:annpass carol:carolpass public:carolpass; do
  user=${entry%%:*} pass=${entry#*:}
  printf '%s:Kovra:%s\n' "$user" "$(printf '%s' "$user:Kovra:$pass" | md5sum | cut -d' ' -f1)"
done >"$dir/kovra.passwd"
# SHA-1, not bcrypt: Basic checks the password on every request, and the area takes many.
htpasswd -cbs "$dir/kovra-basic.passwd" bob bobpass >/dev/null 2>&1

# A CA for the run, a server certificate for 127.0.0.1 and localhost, and an unrelated CA.
tls=$dir/tls
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test Run CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" \
  -keyout "$tls/other.key" -out "$tls/other.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.pem" >/dev/null 2>&1

user_lines=""
if [ "$(id -u)" -eq 0 ]; then
  user_lines=$'User www-data\nGroup www-data'
  chown -R www-data:www-data "$dir/htdocs" "$dir/lock" "$dir/run"
  chmod 755 "$dir"
fi

cat >"$dir/httpd.conf" <<CONF
ServerRoot "$dir"
ServerName 127.0.0.1
$user_lines
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
LoadModule mime_module $modules/mod_mime.so
LoadModule socache_shmcb_module $modules/mod_socache_shmcb.so
LoadModule ssl_module $modules/mod_ssl.so
LoadModule alias_module $modules/mod_alias.so
LoadModule dir_module $modules/mod_dir.so
Listen 127.0.0.1:$http_port
Listen 127.0.0.1:$https_port
PidFile "$dir/run/httpd.pid"
DefaultRuntimeDir "$dir/run"
Mutex file:$dir/run default
ErrorLog "$dir/error.log"
LogLevel warn
LogFormat "%h %{remote}p \"%r\" %>s %b" conn
CustomLog "$dir/access.log" conn
TypesConfig /dev/null
KeepAlive On
MaxKeepAliveRequests 1000
KeepAliveTimeout 30
LimitRequestBody 0
DocumentRoot "$dir/htdocs"
DavLockDB "$dir/lock/DavLock"
SSLSessionCache "shmcb:$dir/run/ssl_scache(512000)"
<Directory "$dir/htdocs">
  Require all granted
  # mod_dir serves only the member areas' index pages: elsewhere a collection named without
  # its trailing slash is answered as it is, not redirected.
  DirectorySlash Off
  DirectoryIndex disabled
</Directory>
<Directory "$dir/htdocs/dav">
  Dav On
</Directory>
<Directory "$dir/htdocs/dav-digest">
  Dav On
  AuthType Digest
  AuthName "digest realm"
  AuthDigestDomain /dav-digest/
  AuthDigestProvider file
  AuthUserFile "$dir/digest.passwd"
  Require valid-user
</Directory>
<Directory "$dir/htdocs/basic">
  AuthType Basic
  AuthName "basic realm"
  AuthBasicProvider file
  AuthUserFile "$dir/basic.passwd"
  Require valid-user
</Directory>
<Directory "$dir/htdocs/digest">
  AuthType Digest
  AuthName "digest realm"
  AuthDigestDomain /digest/
  AuthDigestProvider file
  AuthUserFile "$dir/digest.passwd"
  Require valid-user
</Directory>
<Directory "$dir/htdocs/digest-stale">
  AuthType Digest
  AuthName "digest realm"
  AuthDigestDomain /digest-stale/
  AuthDigestProvider file
  AuthUserFile "$dir/digest.passwd"
  AuthDigestNonceLifetime 1
  Require valid-user
</Directory>
<Directory "$dir/htdocs/members">
  Dav On
  AuthType Digest
  AuthName "Kovra"
  AuthDigestDomain /members/
  AuthDigestProvider file
  AuthUserFile "$dir/kovra.passwd"
  Require all denied
  DirectoryIndex index.html
</Directory>
<Directory "$dir/htdocs/members/bob">
  Require user bob ann@bob
</Directory>
<Directory "$dir/htdocs/members/bob/Public">
  Require user bob ann@bob public
</Directory>
<Directory "$dir/htdocs/members/carol">
  Require user carol
</Directory>
<Directory "$dir/htdocs/members-basic">
  Dav On
  AuthType Basic
  AuthName "Kovra"
  AuthBasicProvider file
  AuthUserFile "$dir/kovra-basic.passwd"
  Require all denied
</Directory>
<Directory "$dir/htdocs/members-basic/bob">
  Require user bob
</Directory>
Redirect 302 /members-302 /members
Redirect 503 /members-503
# Redirect chains: /r301/N and /r307/N answer with /r.../N-1, and N = 0 with /hello.txt.
Redirect 301 /r301/0 /hello.txt
Redirect 307 /r307/0 /hello.txt
$(for n in 1 2 3 4 5 6 7 8; do echo "Redirect 301 /r301/$n /r301/$((n - 1))"; echo "Redirect 307 /r307/$n /r307/$((n - 1))"; done)
<VirtualHost 127.0.0.1:$https_port>
  SSLEngine on
  SSLCertificateFile "$tls/server.pem"
  SSLCertificateKeyFile "$tls/server.key"
  Redirect 301 /members-downgrade http://127.0.0.1:$http_port/members
</VirtualHost>
CONF

apache2 -f "$dir/httpd.conf" -DFOREGROUND &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null' TERM INT EXIT
if ! python3 "$here/waitport.py" "$http_port" "$https_port"; then
  cat "$dir/error.log" >&2 || true
  exit 1
fi
echo "HTTP_PORT=$http_port"
echo "HTTPS_PORT=$https_port"
echo "CA_FILE=$tls/ca.pem"
echo "OTHER_CA_FILE=$tls/other.pem"
echo "ROOT=$dir/htdocs"
echo READY
wait $pid
