#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own, for the update test:
# - a loopback of its own, so that the test's https server takes 127.0.0.1:443, the update address the
#   test's programs are built with, whatever else runs on the machine;
# - the system's trust store (/etc/ssl/certs/ca-certificates.crt, the file libcurl reads) replaced, in
#   this view of the files only, by a certificate for 127.0.0.1 made here: the installed program
#   checks the server as it checks any other, against the system's store.
# The certificate and its key are handed on as QV_TLS_CERT and QV_TLS_KEY. Root is not needed where
# unprivileged user namespaces are allowed.
#   private_network.sh -- command args...
set -euo pipefail
[[ ${1:-} == -- ]] && shift

if [[ ${QV_PRIVATE_NETWORK:-} != 1 ]]; then
  as_user=()
  [[ $(id -u) -eq 0 ]] || as_user=(--user --map-root-user)
  exec env QV_PRIVATE_NETWORK=1 unshare "${as_user[@]}" --net --mount --propagation private -- "$0" -- "$@"
fi

ip link set lo up
tls=$(mktemp -d /tmp/qv-tls.XXXXXX)
trap 'umount /etc/ssl/certs/ca-certificates.crt 2>/dev/null; rm -rf "$tls"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$tls/key.pem" -out "$tls/cert.pem" >/dev/null 2>&1
mount --bind "$tls/cert.pem" /etc/ssl/certs/ca-certificates.crt
QV_TLS_CERT=$tls/cert.pem QV_TLS_KEY=$tls/key.pem "$@"
