#!/usr/bin/env bash
# A throw-away Torva Server installation under var/demo/, run as a service of
# the service table: installed with `cmake --install`, registered with
# tvinstall -r, started with tvlaunch. The server log follows on the terminal;
# Ctrl-C stops the service (tvhalt) and removes it again (tvinstall -u).
# Run through `make demo`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/var/demo"
bin="$demo/bin"

# Everything of the demo lives below var/demo: the registry store, the
# service table's run-time files and the event log.
export TORVA_REGISTRY="$demo/registry.reg"
export TORVA_SERVICE_MANAGER=table
export TORVA_RUNTIME_DIR="$demo/run"
export TORVA_EVENTLOG="$demo/log/events.log"

# A demo left running by an earlier run is stopped and removed first.
if [ -x "$bin/tvhalt" ] && [ -f "$TORVA_RUNTIME_DIR/torvad.status" ]; then
  "$bin/tvhalt" >/dev/null || true
  "$bin/tvinstall" -u "$demo" >/dev/null || true
fi
rm -rf "$demo"
cmake --install "$top/build" --prefix "$demo" --component Unspecified >/dev/null
mkdir -p "$demo"/{users,dclist,log,sys,ftproot/pub}

# The service, its event source, the search-path entry and "Path"; then the
# directories derived from "Path".
"$bin/tvinstall" -r "$demo"
"$bin/tvsetusers" -init
"$bin/tvsetcfg" -init
"$bin/tvsetban" -init

# Configuration and certificate from the shipped templates (installed in conf/).
"$bin/tvgencfg"
(cd "$demo/conf" && openssl req -x509 -new -nodes -config openssl.conf \
   -keyout private.pem -out csr.pem -days 30 >/dev/null 2>&1)
chmod 600 "$demo/conf/private.pem"

# An unprivileged port: 2121 unless something listens there already.
port=2121
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

# The generated file is the production default; the demo overrides a few keys
# (the last line of a key wins). The passive range of the template is taken
# out first: pasv-port lines add up, and the demo's range replaces it.
sed -i '/^pasv-port=/d' "$demo/conf/torvad.conf"
cat >> "$demo/conf/torvad.conf" <<CONF

# ---- demo overrides ----
bind-host=127.0.0.1
bind-port=$port
pasv-port=52000-52049
auth-mechanism=TLS
log-level=3
access-log2=on
# The demo runs as whoever started it.
run-as=
# Python's ftplib cannot resume the TLS session on data connections.
require-ssl-reuse=off
CONF

"$bin/tvmkuser" -u demo -p demo -d "$demo/ftproot" -w
printf 'Hello from Torva Server.\n' > "$demo/ftproot/pub/hello.txt"
head -c 1048576 /dev/urandom > "$demo/ftproot/pub/random-1MiB.bin"

started=$("$bin/tvlaunch" || true)
echo "$started"
if [ "$started" != "Torva Server was started." ]; then
  "$bin/tvinstall" -u "$demo" >/dev/null || true
  echo "The service did not start; events:" >&2
  cat "$TORVA_EVENTLOG" >&2 || true
  exit 1
fi

info() {
  cat <<INFO

Torva Server demo installation in $demo, running as the service "torvad"
  user demo, password demo, explicit FTPS (AUTH TLS, required) on 127.0.0.1:$port,
  self-signed certificate: $demo/conf/csr.pem
  registry: TORVA_REGISTRY=$TORVA_REGISTRY
  logs: $demo/log/server.log, $demo/log/access.log; events: $TORVA_EVENTLOG

Try, from another terminal:
  curl --ssl-reqd -k ftp://demo:demo@127.0.0.1:$port/pub/
  curl --ssl-reqd -k -C - -o /tmp/random.bin ftp://demo:demo@127.0.0.1:$port/pub/random-1MiB.bin
  curl --ssl-reqd -k -T README.md ftp://demo:demo@127.0.0.1:$port/
  lftp -u demo,demo -p $port -e 'set ssl:verify-certificate no; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set xfer:clobber on; cls -l pub; mirror pub /tmp/demo-pub; bye' 127.0.0.1
  python3 -c "import ftplib,ssl; c=ssl.create_default_context(); c.check_hostname=False; c.verify_mode=ssl.CERT_NONE; f=ftplib.FTP_TLS(context=c); f.connect('127.0.0.1',$port); f.login('demo','demo'); f.prot_p(); print(list(f.mlsd('pub'))); f.quit()"

The server log continues below; Ctrl-C stops the service (tvhalt) and removes it
(tvinstall -u).

INFO
}

# The server log from its start; the client commands follow its start-up lines
# (and the settings listing) instead of disappearing above them.
show_log() {
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in *"Torva server is started."*) info ;; esac
  done
}

tail_pid=
finish() {
  trap - INT TERM
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
  echo
  "$bin/tvhalt" || true
  echo
  "$bin/tvinstall" -u "$demo" || true
  echo "Events of this run ($TORVA_EVENTLOG):"
  cat "$TORVA_EVENTLOG"
  exit 0
}
trap finish INT TERM
tail -n +1 -F "$demo/log/server.log" 2>/dev/null > >(show_log) &
tail_pid=$!
wait "$tail_pid" || true
finish
