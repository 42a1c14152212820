#!/usr/bin/env bash
# A throw-away Torva Server instance under var/demo/, set up with the real
# administration commands, and the server in the foreground on 127.0.0.1.
# Ctrl-C stops it. Run through `make demo`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
demo="$top/var/demo"

rm -rf "$demo"
mkdir -p "$demo"/{bin,conf,users,dclist,log,sys,ftproot/pub}
export TORVA_REGISTRY="$demo/registry.reg"
key='HKLM\SOFTWARE\MORVEK SOFTWARE\Torva Server'

# The installation directory, then the directories derived from it.
"$bin/tvreg" add "$key" /v Path /t REG_EXPAND_SZ /d "$demo" /f >/dev/null
"$bin/tvsetusers" -init
"$bin/tvsetcfg" -init
"$bin/tvsetban" -init

# Configuration and certificate from the shipped templates.
cp "$top/conf/torvad.conf.\$" "$top/conf/openssl.conf.\$" "$demo/conf/"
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

info() {
  cat <<INFO

Torva Server demo instance in $demo
  user demo, password demo, explicit FTPS (AUTH TLS, required) on 127.0.0.1:$port,
  self-signed certificate: $demo/conf/csr.pem
  registry: TORVA_REGISTRY=$TORVA_REGISTRY

Try, from another terminal:
  curl --ssl-reqd -k --disable-epsv ftp://demo:demo@127.0.0.1:$port/pub/
  curl --ssl-reqd -k --disable-epsv ftp://demo:demo@127.0.0.1:$port/pub/hello.txt
  curl --ssl-reqd -k --disable-epsv -T README.md ftp://demo:demo@127.0.0.1:$port/
  lftp -u demo,demo -p $port -e 'set ssl:verify-certificate no; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set xfer:clobber on; cd pub; ls; get hello.txt -o /tmp/hello.txt; bye' 127.0.0.1
  python3 -c "import ftplib,ssl; c=ssl.create_default_context(); c.check_hostname=False; c.verify_mode=ssl.CERT_NONE; f=ftplib.FTP_TLS(context=c); f.connect('127.0.0.1',$port); f.login('demo','demo'); f.prot_p(); f.cwd('pub'); f.retrlines('LIST'); f.quit()"

(A listing always shows the current directory: change into a directory first.)
The server log continues below; Ctrl-C stops the server.

INFO
}

# The server log streams through; the client commands follow its start-up
# lines (and the settings listing) instead of disappearing above them.
cd "$demo"
"$bin/torvad" "$demo/conf/torvad.conf" | while IFS= read -r line; do
  printf '%s\n' "$line"
  case $line in *"Torva server is started."*) info ;; esac
done
