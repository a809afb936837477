#!/bin/sh
# The loopback HTTPS server of the download tests, as a CTest fixture.
#   fixture.sh start FOLDER   makes a CA-less self-signed certificate for 127.0.0.1 and one
#                             of another authority, starts server.py (ending by itself after
#                             ten minutes) and waits for its port file
#   fixture.sh stop FOLDER    ends it
set -eu
action=$1
folder=$2
here=$(dirname "$0")
case $action in
start)
    rm -rf "$folder"
    mkdir -p "$folder/root"
    for name in server other; do
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
            -addext "subjectAltName=IP:127.0.0.1" \
            -keyout "$folder/$name-key.pem" -out "$folder/$name.pem" 2>/dev/null
    done
    : > "$folder/requests.log"
    /usr/bin/python3.11 "$here/server.py" --root "$folder/root" --cert "$folder/server.pem" \
        --key "$folder/server-key.pem" --log "$folder/requests.log" \
        --port-file "$folder/port" --lifetime 600 </dev/null >"$folder/server.out" 2>&1 &
    echo $! > "$folder/pid"
    for _ in $(seq 100); do
        [ -s "$folder/port" ] && exit 0
        sleep 0.1
    done
    echo "the loopback server did not start" >&2
    cat "$folder/server.out" >&2
    exit 1
    ;;
stop)
    [ -f "$folder/pid" ] && kill "$(cat "$folder/pid")" 2>/dev/null || true
    rm -f "$folder/pid"
    ;;
esac
