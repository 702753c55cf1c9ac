# ssh servers on test hosts (hosts.bash), for the tests of GNU parallel over
# real ssh: one sshd per host with a host key made for the test, a client
# key made for the test that every host accepts for root, and a client
# configuration that names the hosts and knows their keys.
#
#   ssh_hosts_start DIR HOST...  starts them; sets ssh_config
#   host_cut HOST                drops every packet in and out of HOST
#   host_delay HOST MS           delays HOST's link by MS in each direction
#   ssh_hosts_stop               everything gone (hosts_stop)
#
# Everything lives in DIR; nothing under /etc is read or changed. Needs root
# and the Debian packages openssh-server, openssh-client, nftables,
# vde-switch and vde-wirefilter.

ssh_dir="" ssh_config=""

ssh_hosts_start() {
  local dir=$1 host
  shift
  ssh_dir=$dir
  mkdir -p "$dir/run" "$dir/log" || return 1
  hosts_start "$dir/hosts" "$@" || { echo "ssh hosts: the hosts did not come up" >&2; return 1; }
  # sshd wants its privilege separation directory; made here only when missing.
  if [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd && hosts_note dir /run/sshd
  fi
  ssh-keygen -q -t ed25519 -N '' -C fv-test-client -f "$dir/client_key" || return 1
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  ssh_config=$dir/ssh_config
  {
    for host in "$@"; do
      printf 'Host %s\n  HostName %s\n' "$host" "$(host_ip "$host")"
    done
    cat <<CONF
Host *
  User root
  IdentityFile $dir/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  ServerAliveInterval 2
  ServerAliveCountMax 3
  LogLevel ERROR
CONF
  } >"$ssh_config"
  : >"$dir/known_hosts"
  for host in "$@"; do
    ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$dir/host_key_$host" || return 1
    echo "$host,$(host_ip "$host") $(cut -d' ' -f1,2 "$dir/host_key_$host.pub")" >>"$dir/known_hosts"
    cat >"$dir/sshd_config_$host" <<CONF
ListenAddress $(host_ip "$host")
HostKey $dir/host_key_$host
PidFile $dir/run/sshd-$host.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
# A client that stops answering is let go after about 6 s.
ClientAliveInterval 2
ClientAliveCountMax 3
CONF
    # shellcheck disable=SC2016 # the inner shell's arguments
    setsid nsenter --net="/run/netns/$(hosts_ns "$host")" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$host" \
      /usr/sbin/sshd -D -e -f "$dir/sshd_config_$host" </dev/null >>"$dir/log/sshd-$host.log" 2>&1 &
    hosts_note pid $!
    disown $!
  done
  for host in "$@"; do
    local i
    for ((i = 0; i < 100; i++)); do
      host_run head ssh -F "$ssh_config" "$host" true </dev/null >/dev/null 2>&1 && break
      sleep 0.1
    done
    [ "$i" -lt 100 ] || { echo "ssh hosts: cannot log into $host; see $dir/log/sshd-$host.log" >&2; return 1; }
  done
}

# host_cut HOST: every packet into and out of HOST's link dropped.
host_cut() {
  nsenter --net="/run/netns/$(hosts_ns "$1")" nft -f - <<'NFT'
table inet fvcut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
NFT
}

# host_delay HOST MS: HOST's link goes through a hub and a wirefilter that
# delays it by MS in each direction. Its veth peer moves from the network's
# bridge to a bridge of its own with tap A; tap B is on the network's bridge;
# the hub (vde_switch) holds A and wirefilter joins the hub to B. All of it
# in the head namespace.
host_delay() {
  local host=$1 ms=$2 head vde=$ssh_dir/vde-$1
  head=$(hosts_ns head)
  mkdir -p "$vde"
  ip -n "$head" tuntap add dev "ta-$host" mode tap &&
    ip -n "$head" tuntap add dev "tb-$host" mode tap &&
    ip -n "$head" link add "bd-$host" type bridge &&
    ip -n "$head" link set "v-$host" nomaster &&
    ip -n "$head" link set "v-$host" master "bd-$host" &&
    ip -n "$head" link set "ta-$host" master "bd-$host" &&
    ip -n "$head" link set "tb-$host" master br0 || return 1
  for dev in "ta-$host" "tb-$host" "bd-$host"; do ip -n "$head" link set "$dev" up || return 1; done
  # Both processes live in the head namespace and end with it.
  nsenter --net="/run/netns/$head" vde_switch --daemon --hub --tap "ta-$host" --sock "$vde/sock" \
    </dev/null >"$ssh_dir/log/vde-$host.log" 2>&1 || return 1
  # shellcheck disable=SC2016 # the inner shell's arguments
  nsenter --net="/run/netns/$head" setsid -f sh -c 'sleep infinity | exec wirefilter -v "$0:tap://$1" -d "$2"' \
    "$vde/sock" "tb-$host" "$ms" </dev/null >"$ssh_dir/log/wirefilter-$host.log" 2>&1
}

ssh_hosts_stop() {
  hosts_stop
}
