#!/bin/sh
# Times the first upload of COUNT new tasks (default 1000) against Radicale on a free local port
# and against the tests' fake list, with bench/sync_upload.cpp (build it first: ninja -C build sync_upload).
# Run by hand from the repository's root: bench/sync_upload.sh [COUNT]
set -eu
count=${1:-1000}
root=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$root"' EXIT
printf 'alice:bench-pw\n' > "$root/users"
printf 'bench-pw\n' > "$root/password"
printf 'machine 127.0.0.1 login alice password bench-pw\n' > "$root/netrc"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME=$root /usr/bin/python3 -m radicale --config= --server-hosts="127.0.0.1:$port" \
  --storage-filesystem-folder="$root/storage" --auth-type=htpasswd \
  --auth-htpasswd-filename="$root/users" --auth-htpasswd-encryption=plain --auth-delay=0 \
  --logging-level=warning 2>"$root/log" &
pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$url/" && break; sleep 0.2; done
curl -s -o /dev/null --netrc-file "$root/netrc" -X PROPFIND -H 'Depth: 0' "$url/alice/"
curl -s -o /dev/null -w 'MKCALENDAR: %{http_code}\n' --netrc-file "$root/netrc" -X MKCALENDAR \
  -H 'Content-Type: application/xml' "$url/alice/bench/" --data \
  '<?xml version="1.0"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><C:supported-calendar-component-set><C:comp name="VTODO"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>'
printf 'Radicale: '
build/sync_upload "$count" "$url/alice/bench/" alice < "$root/password"
printf 'fake list: '
build/sync_upload "$count"
