# Sourced by run_demo.sh and run_stack.sh: the check that keeps their inside
# half (which binds over /etc/hosts, sets the host name and takes the fixed
# ports) from running anywhere but in the namespaces their outside half made.

# The network, host-name and mount namespaces of process $1.
ns_ids() { readlink "/proc/$1/ns/net" "/proc/$1/ns/uts" "/proc/$1/ns/mnt" 2>/dev/null | paste -sd' ' -; }

# True when this process's three namespaces are none of those the outside
# half recorded in QORN_OUTER_NS (set only by it), nor its parent's, nor
# those of the machine's first process (where they can be read).
private_namespaces() {
  local mine outer parent first i
  read -r -a mine <<<"$(ns_ids $$)"
  read -r -a outer <<<"${QORN_OUTER_NS:-}"
  read -r -a parent <<<"$(ns_ids "$PPID")"
  read -r -a first <<<"$(ns_ids 1)"
  [ ${#mine[@]} -eq 3 ] && [ ${#outer[@]} -eq 3 ] || return 1
  for i in 0 1 2; do
    [ "${mine[i]}" != "${outer[i]}" ] && [ "${mine[i]}" != "${parent[i]:-}" ] && [ "${mine[i]}" != "${first[i]:-}" ] ||
      return 1
  done
}
