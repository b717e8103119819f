#!/bin/bash
# Our stand-in for the console's change-switch script, installed as
# /opt/ufra/bin/chswqorn.bash (mode 0755) and run by chswqorn as the
# superuser with one option letter (-o -c -q -a -d -h). It changes no switch.
#
# Each run appends one record of how it was started to chswqorn.record
# beside itself:
#   run argc=N args=ARGS
#   ids euid=N ruid=N egid=N rgid=N groups=N...
#   umask=NNNN
#   proc pid=N pgid=N tpgid=N        (tpgid: the terminal's foreground group)
#   fds=N...                         (open descriptors; the shell's own
#                                     handle on this script left out)
#   env NAME=VALUE                   (one line each, as the script received it)
#   end
# Then it does what the lines of chswqorn.behaviour beside itself say, in
# order, noting each step in the record. The wrapper fixes the environment,
# so the behaviour comes from that file, not from variables:
#   child      start a child of its own, "sleep 300" ("child=PID")
#   read       read one line from standard input ("read=LINE")
#   trap       from now on end on SIGINT with status 7 ("trapped=INT")
#   sleep N    sleep N seconds ("sleeping" before it)
#   signal N   end by signal N
#   exit N     end with status N
# Without the file it ends with status 0. Standard error stays silent.

here=${0%/*}
record=$here/chswqorn.record
behaviour=$here/chswqorn.behaviour
self=$(readlink -f -- "$0")

# The descriptors first, before this script opens any. They are listed by
# a child, whose output file is opened in the child alone, so the listing
# holds none of the shell's own.
listing=$here/chswqorn.fds.$$
find /proc/$$/fd -mindepth 1 -maxdepth 1 -printf '%f %l\n' >"$listing"
fds=
while read -r n target; do
  [ "$target" = "$self" ] && continue
  fds+=" $n"
done < <(sort -n "$listing")
rm -f -- "$listing"

read -r stat </proc/$$/stat
read -r _state _ppid pgid _session _tty tpgid _rest <<<"${stat##*) }"

{
  echo "run argc=$# args=$*"
  echo "ids euid=$(id -u) ruid=$(id -ru) egid=$(id -g) rgid=$(id -rg) groups=$(id -G)"
  echo "umask=$(umask)"
  echo "proc pid=$$ pgid=$pgid tpgid=$tpgid"
  echo "fds=${fds# }"
  tr '\0' '\n' </proc/$$/environ | sed 's/^/env /'
  echo "end"
} >>"$record"

echo "chswqorn.bash: option $1"

[ -f "$behaviour" ] || exit 0
mapfile -t steps <"$behaviour"
number='^[0-9]+$'
for step in "${steps[@]}"; do
  read -r what arg <<<"$step"
  case $what in
    child)
      sleep 300 </dev/null >/dev/null 2>&1 &
      echo "child=$!" >>"$record"
      ;;
    read)
      IFS= read -r line
      echo "read=$line" >>"$record"
      ;;
    trap)
      trap 'echo "trapped=INT" >>"$record"; exit 7' INT
      ;;
    sleep)
      [[ $arg =~ $number ]] || continue
      echo "sleeping" >>"$record"
      sleep "$arg"
      ;;
    signal)
      [[ $arg =~ $number ]] && kill -n "$arg" $$
      ;;
    exit)
      [[ $arg =~ $number ]] && exit "$arg"
      ;;
  esac
done
exit 0
