# Shared by start, stop and selftest: where things live under STATE_DIR and
# small process/port helpers. Sourced, never run.
# shellcheck disable=SC2034 # the variables are for the scripts sourcing this

MAILSERVERS_USERS=(alice bob carol dave erin)
MAILSERVERS_DOMAIN=yunxia.test
# Written into STATE_DIR so stop and start only ever clean up a folder of ours.
MAILSERVERS_MARKER=.yunxia-mailservers

mailservers_layout() {
    STATE_DIR=${1:-/tmp/yunxia-mailservers}
    STATE_DIR=$(realpath -m -- "$STATE_DIR")
    CONF_DIR=$STATE_DIR/postfix
    QUEUE_DIR=$STATE_DIR/queue
    DATA_DIR=$STATE_DIR/postfix-data
    DOVECOT_DIR=$STATE_DIR/dovecot
    DOVECOT_RUN_DIR=$DOVECOT_DIR/run
    DOVECOT_STATE_DIR=$DOVECOT_DIR/state
    DOVECOT_CONF=$DOVECOT_DIR/dovecot.conf
    USERS_FILE=$DOVECOT_DIR/users
    LOG_DIR=$STATE_DIR/log
    MAIL_ROOT=$STATE_DIR/mail
    ENV_FILE=$STATE_DIR/servers.env
    TLS_DIR=$STATE_DIR/tls
    CA_FILE=$TLS_DIR/ca.pem
    TLS_CERT=$TLS_DIR/server.pem
    TLS_KEY=$TLS_DIR/server.key
    POSTFIX_PID_FILE=$QUEUE_DIR/pid/master.pid
    DOVECOT_PID_FILE=$DOVECOT_RUN_DIR/master.pid
}

die() {
    echo "mailservers: $*" >&2
    exit 1
}

# Prints the last lines of a log file, if there is one, to stderr.
show_log_tail() {
    local file=$1
    [[ -s $file ]] || return 0
    echo "---- last lines of $file ----" >&2
    tail -n 25 -- "$file" >&2
}

# The PID in FILE when it names a live process running EXE; nothing otherwise.
# A stale file from an earlier boot may name an unrelated process.
live_pid() {
    local file=$1 exe=$2 pid
    [[ -r $file ]] || return 0
    pid=$(tr -dc '0-9' < "$file")
    [[ -n $pid ]] || return 0
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$exe" ]] && echo "$pid"
    return 0
}

# Sends TERM to each PID, waits up to about 8 s for all of them (Dovecot takes
# about 3 s to wind down), then KILL and up to 2 s more. Fails if one survives.
stop_pids() {
    local pid i alive
    (($#)) || return 0
    kill -TERM "$@" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
        alive=()
        for pid; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
        ((${#alive[@]})) || return 0
        if ((i == 80)); then
            echo "mailservers: pid ${alive[*]} ignored TERM; killing" >&2
            kill -KILL "${alive[@]}" 2>/dev/null
        fi
        sleep 0.1
    done
    echo "mailservers: pid ${alive[*]} is still running" >&2
    return 1
}

# A TCP port on 127.0.0.1 that nobody listens on right now.
free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Succeeds when PORT can be bound on 127.0.0.1 without port sharing. Postfix
# binds with SO_REUSEPORT and would otherwise share a busy port silently.
port_is_free() {
    python3 -c 'import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$1"
}

# Waits until PORT greets with a line starting with PREFIX; gives up after
# about TIMEOUT seconds. Each attempt is bounded by read -t.
wait_for_banner() {
    local port=$1 prefix=$2 timeout=$3 line deadline
    deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        if exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
            line=
            IFS= read -r -t 2 line <&3
            printf 'QUIT\r\n' >&3 2>/dev/null
            exec 3>&- 3<&-
            [[ $line == "$prefix"* ]] && return 0
        fi
        sleep 0.1
    done
    return 1
}

# The same over implicit TLS (openssl s_client, trusting the harness's CA).
wait_for_tls_banner() {
    local port=$1 prefix=$2 timeout=$3 line deadline
    deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        line=$(timeout 3 openssl s_client -quiet -connect "127.0.0.1:$port" -verify_return_error \
            -CAfile "$CA_FILE" </dev/null 2>/dev/null | head -n 1)
        [[ $line == "$prefix"* ]] && return 0
        sleep 0.1
    done
    return 1
}
