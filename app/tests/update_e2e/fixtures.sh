# Sourced by run.sh and run_deb.sh: the test signing key, the test CA and the update
# service's certificate, kept with the build tree so a second run builds the same 0.1.4 again
# (and its compiler cache hits).
#   update_fixtures DIR HOST    makes DIR/test.pub, test.sec, ca.pem, server.pem, server.key once
update_fixtures() {
  local fixtures=$1 host=$2
  mkdir -p "$fixtures"
  [ -f "$fixtures/server.pem" ] && return 0
  minisign -G -W -p "$fixtures/test.pub" -s "$fixtures/test.sec" >/dev/null
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$fixtures/ca.key" \
    -out "$fixtures/ca.pem" -days 3650 -subj "/CN=Halvorine update e2e CA" 2>/dev/null
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$fixtures/server.key" \
    -out "$fixtures/server.pem" -days 3650 -subj "/CN=$host" -CA "$fixtures/ca.pem" -CAkey "$fixtures/ca.key" \
    -addext "subjectAltName=DNS:$host" -addext "basicConstraints=critical,CA:FALSE" 2>/dev/null
}

# Serves ROOT over HTTPS on PORT as HOST's update service, in the background; sets $server.
#   update_service FIXTURES ROOT PORT WORK
update_service() {
  local fixtures=$1 root=$2 port=$3 work=$4
  node shell/tests/updater/https_server.mjs --cert "$fixtures/server.pem" --key "$fixtures/server.key" \
    --root "$root" --port "$port" > "$work/ports" &
  server=$!
  for _ in $(seq 100); do grep -q proxy "$work/ports" 2>/dev/null && break; sleep 0.1; done
  grep -q "^h1 $port$" "$work/ports" || { echo "the update service did not start on port $port" >&2; return 1; }
}
