# Test hosts on this machine: network namespaces joined by a bridge, each
# with its own address and (for what runs in it through host_run) its own
# hostname. Sourced by the cluster tests; needs root and iproute2.
#
#   hosts_start DIR NAME...   a head namespace holding the bridge (address
#                             .1), then one namespace per NAME (.11, .12, ...)
#   host_run NAME CMD...      CMD in host NAME's namespace with hostname NAME
#                             ("head" for the head)
#   host_ip NAME              its address
#   host_kill NAME            every process in NAME's namespace killed
#   hosts_stop                everything the test started, gone (also run by
#                             the watchdog when the test itself is killed)
#
# Nothing is made in this machine's own network namespace: the bridge and
# every veth pair live in the head namespace, so the hosts reach one another
# and nothing else. The names and process ids of everything started are kept
# in DIR/manifest, from which hosts_stop (or the watchdog) removes it all.

hosts_dir="" hosts_prefix="" hosts_subnet=""
declare -A hosts_addr=()

# hosts_ns NAME: the namespace of host NAME.
hosts_ns() { echo "$hosts_prefix-$1"; }

host_ip() { echo "${hosts_addr[$1]}"; }

# nsenter rather than `ip netns exec`, which mounts a sysfs of its own
# without the control group file system that slurmd looks for.
host_run() {
  local name=$1
  shift
  # shellcheck disable=SC2016 # the inner shell's arguments
  nsenter --net="/run/netns/$(hosts_ns "$name")" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$name" "$@"
}

# hosts_note KIND VALUE: one line of the manifest (ns NAME, pid PID, or dir
# PATH, an empty directory made outside DIR).
hosts_note() { echo "$1 $2" >>"$hosts_dir/manifest"; }

hosts_start() {
  local dir=$1 name i=11 ns
  shift
  hosts_dir=$dir
  mkdir -p "$dir"
  : >"$dir/manifest"
  # Names unique to this run; a subnet of 10.213.0.0/16 that only these
  # namespaces use (no route leads out of them).
  hosts_prefix=fvc$$
  hosts_subnet=10.213.$(($$ % 250 + 1))
  ns=$(hosts_ns head)
  hosts_note ns "$ns"
  ip netns add "$ns" || return 1
  ip -n "$ns" link set lo up &&
    ip -n "$ns" link add br0 type bridge &&
    ip -n "$ns" addr add "$hosts_subnet.1/24" dev br0 &&
    ip -n "$ns" link set br0 up || return 1
  hosts_addr[head]=$hosts_subnet.1
  for name in "$@"; do
    host_add "$name" "$hosts_subnet.$i" || return 1
    i=$((i + 1))
  done
}

# host_add NAME ADDRESS: a namespace with eth0 at ADDRESS, its peer on the bridge.
host_add() {
  local name=$1 addr=$2 ns head
  ns=$(hosts_ns "$name") head=$(hosts_ns head)
  hosts_note ns "$ns"
  ip netns add "$ns" || return 1
  ip -n "$ns" link set lo up &&
    ip -n "$head" link add "v-$name" type veth peer name eth0 netns "$ns" &&
    ip -n "$head" link set "v-$name" master br0 &&
    ip -n "$head" link set "v-$name" up &&
    ip -n "$ns" addr add "$addr/24" dev eth0 &&
    ip -n "$ns" link set eth0 up || return 1
  hosts_addr[$name]=$addr
}

# host_kill NAME: SIGKILL to every process in host NAME's namespace, until none is left.
host_kill() {
  local ns pids i
  ns=$(hosts_ns "$1")
  for i in $(seq 20); do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # process ids
    kill -KILL $pids 2>/dev/null
    sleep 0.2
  done
  return 1
}

# hosts_cleanup DIR: from DIR/manifest, the processes noted (their groups
# too) and those in each namespace are killed, then the namespaces removed
# (the bridge and veth pairs go with the head's). Safe to run twice.
hosts_cleanup() {
  local dir=$1 kind value pids i
  [ -f "$dir/manifest" ] || return 0
  while read -r kind value; do
    [ "$kind" = pid ] && kill -KILL "$value" 2>/dev/null
  done <"$dir/manifest"
  for i in 1 2 3; do
    while read -r kind value; do
      [ "$kind" = ns ] || continue
      pids=$(ip netns pids "$value" 2>/dev/null)
      # shellcheck disable=SC2086 # process ids
      [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    done <"$dir/manifest"
    sleep 0.2
  done
  while read -r kind value; do
    case $kind in
      ns) ip netns del "$value" 2>/dev/null ;;
      dir) rmdir "$value" 2>/dev/null ;;
    esac
  done <"$dir/manifest"
  rm -f "$dir/manifest"
}

hosts_stop() {
  [ -n "$hosts_dir" ] || return 0
  hosts_cleanup "$hosts_dir"
}

# hosts_alive PID: the process runs (a zombie, killed but not yet reaped by
# its parent, counts as ended).
hosts_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# hosts_watchdog SECONDS CLEANUP...: a process outside the namespaces that
# waits until this shell has ended (killed, say) or SECONDS have passed; in
# the second case it ends the shell (TERM, then KILL). Either way it then
# runs CLEANUP (a command that must be safe to run after the shell's own
# cleanup).
hosts_watchdog() {
  local limit=$1 owner=$$
  shift
  (
    trap '' INT HUP
    trap 'exit 0' TERM
    end=$((SECONDS + limit))
    while hosts_alive "$owner" && [ "$SECONDS" -lt "$end" ]; do sleep 1; done
    if hosts_alive "$owner"; then
      echo "watchdog: the test ran over ${limit} s; stopping it" >&2
      kill -TERM "$owner" 2>/dev/null
      for _ in $(seq 20); do hosts_alive "$owner" || break; sleep 0.5; done
      kill -KILL "$owner" 2>/dev/null
    fi
    "$@"
  ) </dev/null 9>&- &
}
