#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on a pristine minimal Debian 12, as
# a new user would: whatever scripts/deps.sh forgets to install fails here.
#
#   scripts/fresh-check.sh      (as root; needs network to Debian's mirrors)
#
# The first run builds a minbase bookworm root with debootstrap (installed on
# this machine when missing) and keeps it in the cache folder; every run then
# tests a fresh copy of it, holding a clone of the current commit (HEAD, not
# uncommitted changes) with a copy of ../shared beside it, as CI lays them
# out. The run's processes and mounts live in their own namespaces, so none
# outlives the run even when it is killed; its copy of the root is removed
# afterwards. Debian's packages stay in the cache between runs.
#
# Once the tests pass, it builds the Debian packages there (scripts/package.sh):
# the demo disk's and the archive tool's, and those of the example disk
# examples/sunrise; and installs all three together into a second fresh copy
# that has none of the build's packages (scripts/package-check.sh): they must
# install side by side, pull their libraries, and each disk must play.
#
# Exit status: that of the test command, then of the packages' check; 1 when
# the fresh root cannot be built or its packages cannot be installed (no
# fallback to this machine).
#
# MUSICDISK_FRESH_CACHE   the cache folder (/var/cache/musicdisk-fresh)
set -euo pipefail

suite=bookworm
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
cache=$(realpath -m "${MUSICDISK_FRESH_CACHE:-/var/cache/musicdisk-fresh}")
base=$cache/root-$suite  # complete once it exists: built beside it, then renamed
debs=$cache/debs         # Debian's packages: debootstrap's and apt's
guest_work=/work         # the clone and ../shared, inside the root

say() { echo "fresh-check: $*"; }
die() { echo "fresh-check: $*" >&2; exit 1; }

install_debootstrap() {
  command -v debootstrap > /dev/null && return
  say "installing debootstrap on this machine"
  export DEBIAN_FRONTEND=noninteractive
  local install=(apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap)
  "${install[@]}" > /dev/null 2>&1 || { apt-get update -qq && "${install[@]}"; } ||
    die "cannot install debootstrap (apt-get install debootstrap failed, see above)"
}

# Sets up the run's copy of the root as an install would: apt reads the same
# mirror and suites as a Debian 12 install does (with updates and security),
# so it gets the same package versions.
configure_root() {  # root
  local root=${1:?}
  rm -f "$root/etc/apt/sources.list"
  cat > "$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security_mirror
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # A machine whose clock is off must not refuse the mirror's indexes.
  printf 'Acquire::Check-Valid-Until "false";\nAcquire::Check-Date "false";\n' \
    > "$root/etc/apt/apt.conf.d/99fresh-check"
  # A throw-away root needs no fsync after every file that dpkg unpacks.
  echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/fresh-check"
  # Nothing installed in the root starts a service.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  rm -f "$root/etc/resolv.conf"  # never write through a link into this machine
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# Builds the root beside its final place and renames it when complete, so that
# an interrupted build is never taken for a root. Called with the cache locked.
build_base() {
  [ -d "$base" ] && return
  install_debootstrap
  rm -rf --one-file-system "$cache"/root-*.partial
  local partial
  partial=$(mktemp -d "$base.XXXXXX.partial")
  chmod 755 "$partial"  # the root folder: apt's downloader runs as a user
  say "building a minimal Debian 12 root with debootstrap (once; kept in $cache)"
  # debootstrap's own mounts end with its mount namespace, even when it is killed.
  unshare --mount --propagation private \
    debootstrap --variant=minbase --cache-dir="$debs" "$suite" "$partial" "$mirror" \
    > "$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log" >&2
    rm -rf --one-file-system "$partial"
    die "debootstrap failed (log: $cache/debootstrap.log): no network to $mirror?"
  }
  mv "$partial" "$base"
}

# Only a folder without mounts under it may be removed.
remove_run() {  # folder
  if grep -qF " $1/" /proc/mounts; then
    echo "fresh-check: mounts left under $1; not removing it" >&2
  else
    rm -rf --one-file-system "$1"
  fi
}

# Every process of a run inherits the lock of the run's folder: once the lock
# is free, nothing of the run lives and writes there any more. A folder with a
# free lock that is still there was left by a run killed outright.
finish_run() {
  exec 7>&-
  if flock -w 60 "$run/lock" true; then
    remove_run "$run"
  else
    echo "fresh-check: processes of the run still live; leaving $run" >&2
  fi
}

remove_stale_runs() {
  local stale
  for stale in "$cache"/run.*/; do
    stale=${stale%/}
    [ -d "$stale" ] || continue
    flock -n "$stale/lock" true 2> /dev/null || continue
    remove_run "$stale" || true  # a run ending now may be removing it too
  done
}

# The run's copy of the root: set up, with the clone of the commit and
# ../shared beside it.
prepare_root() {  # root repo commit shared
  local root=${1:?} clone=$1$guest_work/musicdisk
  cp -a "$base" "$root"
  configure_root "$root"
  mkdir -p "$root$guest_work"
  git -c init.defaultBranch=main init -q "$clone"
  git -C "$clone" fetch -q --depth 1 "$2" "$3"  # works from a shallow clone too
  git -C "$clone" checkout -q --detach "$3"
  cp -a "$4" "$root$guest_work/shared"
}

# Runs in the run's own mount and pid namespaces: mounts what the test command
# needs, runs deps.sh with the package cache bound (one run at a time), then
# the test command without it. Every mount vanishes with the namespace; the
# trap only tidies up.
run_inside() {  # root
  root=$1  # not local: the exit trap outlives the function
  local status=0
  trap 'umount -R "$root" 2> /dev/null || umount -R -l "$root" 2> /dev/null || true' EXIT
  # The root must be a mount point: the end-to-end tests make mount namespaces.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" bash -c "cd $guest_work/musicdisk && $1" < /dev/null
  }

  say "installing the packages (scripts/deps.sh)"
  exec 9> "$cache/debs.lock"
  flock -n 9 || { say "waiting for another run to finish installing"; flock 9; }
  mount --bind "$debs" "$root/var/cache/apt/archives"
  in_root scripts/deps.sh || status=$?
  umount "$root/var/cache/apt/archives"
  exec 9>&-
  [ "$status" -eq 0 ] ||
    die "scripts/deps.sh failed in the fresh root (exit $status): a package name, or no network to $mirror?"

  say "running ./scripts/test.sh"
  in_root ./scripts/test.sh || status=$?
  [ "$status" -eq 0 ] || return "$status"

  say "building the Debian packages of the demo disk and dispack (scripts/package.sh)"
  in_root 'scripts/package.sh > /tmp/package.log 2>&1 || { tail -n 40 /tmp/package.log; exit 1; }' ||
    return 1
  say "building the Debian package of examples/sunrise (scripts/package.sh)"
  in_root 'scripts/package.sh build-package-sunrise examples/sunrise > /tmp/package-sunrise.log 2>&1 ||
    { tail -n 40 /tmp/package-sunrise.log; exit 1; }' || return 1
  check_packages "$root" "$(dirname "$root")/bare"
}

# Installs the packages built in the run's root, together, into a second
# fresh copy of the base root, which has none of the build's packages: apt
# must pull every library the programs need from the packages' own
# dependencies, and no two packages may hold one file.
check_packages() {  # built_root bare_root
  local clone=$1$guest_work/musicdisk bare=$2 package packages=() inside=()
  packages=("$clone"/build-package/musicdisk_*.deb "$clone"/build-package/dispack_*.deb
            "$clone"/build-package-sunrise/sunrise_*.deb)
  for package in "${packages[@]}"; do
    [ -f "$package" ] || die "no package $package"
    inside+=("/tmp/$(basename "$package")")
  done
  say "installing ${inside[*]#/tmp/} on a bare Debian 12 (scripts/package-check.sh)"
  cp -a "$base" "$bare"
  configure_root "$bare"
  cp "${packages[@]}" "$clone/scripts/package-check.sh" "$bare/tmp/"
  mount --bind "$bare" "$bare"
  mount -t proc proc "$bare/proc"
  mount --bind /dev "$bare/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$bare/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$bare/dev/pts"
  exec 9> "$cache/debs.lock"
  flock -n 9 || { say "waiting for another run to finish installing"; flock 9; }
  mount --bind "$debs" "$bare/var/cache/apt/archives"
  chroot "$bare" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root bash /tmp/package-check.sh "${inside[@]}" < /dev/null
}

main() {
  [ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
  local repo shared commit start
  repo=$(cd "$(dirname "$0")/.." && pwd)
  shared=$(cd "$repo/.." && pwd)/shared
  [ -d "$shared" ] || die "no $shared beside the clone: the tests read their data from there"
  commit=$(git -C "$repo" rev-parse HEAD)
  [ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
    say "note: uncommitted changes are not tested, only commit ${commit:0:12}"
  start=$(date +%s)

  mkdir -p "$cache" "$debs/partial"
  exec 8> "$cache/build.lock"
  flock -n 8 || { say "waiting for another run to build the root"; flock 8; }
  build_base
  remove_stale_runs
  run=$(mktemp -d "$cache/run.XXXXXX")
  exec 7> "$run/lock"
  flock 7
  exec 8>&-
  trap finish_run EXIT
  say "copying the root, cloning commit ${commit:0:12}"
  prepare_root "$run/root" "$repo" "$commit" "$shared"

  # Interrupted, the run ends unshare, which takes every process of the run
  # along (--kill-child ends the pid namespace, and with it the mounts);
  # killed outright, it ends unshare all the same (--pdeathsig).
  setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child bash -c \
    "set -euo pipefail; $(declare -p base cache debs guest_work mirror security_mirror suite)
     $(declare -f say die run_inside check_packages configure_root)
     run_inside \"\$1\"" fresh-check "$run/root" &
  local child=$! status=0 signalled=''
  # unshare leaves gentler signals to its child, which ignores them as the
  # namespace's first process.
  trap 'signalled=130; kill -KILL "$child" 2> /dev/null' INT
  trap 'signalled=143; kill -KILL "$child" 2> /dev/null' TERM
  trap 'signalled=129; kill -KILL "$child" 2> /dev/null' HUP
  wait "$child" 2> /dev/null || status=$?
  while kill -0 "$child" 2> /dev/null; do wait "$child" 2> /dev/null || status=$?; done
  if [ -n "$signalled" ]; then
    say "interrupted: the run's processes and mounts are gone"
    return "$signalled"
  fi
  local elapsed=$(($(date +%s) - start))
  say "exit status $status after $((elapsed / 60)) min $((elapsed % 60)) s"
  return "$status"
}

# Bash reads a script as it runs it: everything runs from this line, so an
# edit or checkout during a run cannot change what the run does.
main "$@"; exit
