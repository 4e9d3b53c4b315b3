#!/usr/bin/env bash
# HTTPS download test: makes a test CA and a localhost certificate, starts the loopback HTTPS
# server natively (Python's ssl: Wine's WinHTTP talks to it like to any server), and runs the
# Windows test under Wine with the addresses, the body's digest and the CA in its environment.
# Usage: download_https.sh TEST_EXE WINE_RUNNER
set -euo pipefail
exe=$1
runner=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=TOLV-PC test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost"
openssl x509 -in ca.pem -outform DER -out ca.der
head -c 200000 /dev/urandom >body.bin
python3 "$here/tests/support/https_server.py" --body body.bin --cert server.pem --key server.key \
  --other-cert other.pem --other-key other.key --port-file ports.txt --log requests.log --max-seconds 120 &
server_pid=$!
for _ in $(seq 100); do [ -f ports.txt ] && break; sleep 0.1; done
read -r trusted untrusted plain <ports.txt
TOLV_HTTPS_URL="https://localhost:$trusted/file.bin" \
TOLV_HTTPS_UNTRUSTED_URL="https://localhost:$untrusted/file.bin" \
TOLV_HTTPS_MOVED_URL="https://localhost:$trusted/moved" \
TOLV_HTTPS_TO_HTTP_URL="https://localhost:$trusted/to-http" \
TOLV_HTTPS_SHA256=$(sha256sum body.bin | cut -d' ' -f1) \
TOLV_HTTPS_CA="Z:$(pwd)/ca.der" \
  "$runner" "$exe" --gtest_color=no
# A redirect from HTTPS down to plain HTTP is refused before anything is asked over HTTP.
if grep -q '^http ' requests.log; then
  echo "the plain HTTP server was asked:" >&2
  grep '^http ' requests.log >&2
  exit 1
fi
