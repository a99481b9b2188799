# Sourced by the scripts that start services on loopback.
# free_port VAR: sets VAR to a TCP port no socket uses and not handed out before.
# The port is taken below the kernel's ephemeral range where there is room: a port in
# that range may be given at any moment to an outgoing connection (another test's
# client), and a server started on it afterwards fails to bind.
free_port_taken=" "
free_port() {
  local port low=32768 high first=10000 count
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  count=$((low - first))
  [ "$count" -ge 1000 ] || count=50000
  while :; do
    port=$((first + RANDOM % count))
    case $free_port_taken in *" $port "*) continue ;; esac
    if ! ss -Htan "sport = :$port" | grep -q .; then
      free_port_taken+="$port "
      printf -v "$1" '%s' "$port"
      return
    fi
  done
}
