#!/usr/bin/env bash
# Makes the TLS material used by the local devservice and the integration tests.
#
#   devservice/make-certs.sh DIR
#
# Creates, only when missing or no longer usable:
#   DIR/ca.pem, DIR/ca.key             test CA that signs the server certificate
#   DIR/server.pem, DIR/server.key     server certificate for 127.0.0.1 / localhost
#   DIR/other-ca.pem, DIR/other-ca.key an unrelated CA that signed nothing
#   DIR/misnamed.pem, DIR/misnamed.key certificate of the test CA for another host name only
#                                      (misnamed.invalid): host name checks must refuse it
#
# Safe to run repeatedly and concurrently (guarded by a lock file when flock is available).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
command -v openssl >/dev/null 2>&1 || { echo "make-certs: openssl not found" >&2; exit 1; }

dir=$1
mkdir -p "$dir"
cd "$dir"

if command -v flock >/dev/null 2>&1; then
  exec 9>".make-certs.lock"
  flock 9
fi

umask 077
tmp=$(mktemp -d ".make-certs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Certificates stay valid for a day at least, otherwise they are remade.
usable_cert() { [ -s "$1" ] && [ -s "$2" ] && openssl x509 -in "$1" -noout -checkend 86400 >/dev/null 2>&1; }

make_ca() { # name subject
  local name=$1 subject=$2
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/$name.key" 2>/dev/null
  openssl req -x509 -new -key "$tmp/$name.key" -sha256 -days 3650 -subj "$subject" \
    -set_serial "0x$(openssl rand -hex 8)" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" \
    -out "$tmp/$name.pem" 2>/dev/null
  mv -f "$tmp/$name.key" "$name.key"
  mv -f "$tmp/$name.pem" "$name.pem"
}

ca_remade=0
if ! usable_cert ca.pem ca.key; then
  make_ca ca "/O=PaloraCore Dev/CN=PaloraCore Dev Test CA"
  ca_remade=1
fi

if ! usable_cert other-ca.pem other-ca.key; then
  make_ca other-ca "/O=PaloraCore Dev/CN=PaloraCore Unrelated Test CA"
fi

make_server() { # name common-name subjectAltName
  local name=$1 cn=$2 names=$3
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/$name.key" 2>/dev/null
  openssl req -new -key "$tmp/$name.key" -subj "/O=PaloraCore Dev/CN=$cn" -out "$tmp/$name.csr" 2>/dev/null
  cat > "$tmp/$name.ext" <<EXT
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $names
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  openssl x509 -req -in "$tmp/$name.csr" -CA ca.pem -CAkey ca.key \
    -set_serial "0x$(openssl rand -hex 8)" -days 825 -sha256 \
    -extfile "$tmp/$name.ext" -out "$tmp/$name.pem" 2>/dev/null
  mv -f "$tmp/$name.key" "$name.key"
  mv -f "$tmp/$name.pem" "$name.pem"
}

for entry in "server|127.0.0.1|IP:127.0.0.1, DNS:localhost" "misnamed|misnamed.invalid|DNS:misnamed.invalid"; do
  IFS='|' read -r name cn names <<<"$entry"
  if [ "$ca_remade" = 1 ] || ! usable_cert "$name.pem" "$name.key" \
     || ! openssl verify -CAfile ca.pem -purpose sslserver "$name.pem" >/dev/null 2>&1; then
    make_server "$name" "$cn" "$names"
  fi
done

# Certificates are public; keys stay private to the owner.
chmod 644 ca.pem other-ca.pem server.pem misnamed.pem
