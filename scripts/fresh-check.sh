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
# Exit status: that of the test command, or 1 when the fresh root cannot be
# built or its packages cannot be installed (no fallback to this machine).
#
# MUSICDISK_FRESH_CACHE   the cache folder (/var/cache/musicdisk-fresh)
set -euo pipefail

suite=bookworm
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security
cache=${MUSICDISK_FRESH_CACHE:-/var/cache/musicdisk-fresh}
base=$cache/root-$suite  # complete once it exists: built beside it, then renamed
debs=$cache/debs         # Debian's packages: debootstrap's and apt's
guest_work=/work         # the clone and ../shared, inside the root

say() { echo "fresh-check: $*"; }
die() { echo "fresh-check: $*" >&2; exit 1; }

# --- inside the run's own mount and pid namespaces -------------------------
# run_inside ROOT: mounts what the test command needs, runs deps.sh with the
# package cache bound (one run at a time), then the test command without it.
# Every mount vanishes with the namespace; the trap is for tidiness.
if [ "${1:-}" = --inside ]; then
  root=$2
  unmount_all() { umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true; }
  trap unmount_all EXIT
  # The root must be a mount point: the end-to-end tests make mount namespaces.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" "$@" < /dev/null
  }

  mount --bind "$debs" "$root/var/cache/apt/archives"
  say "installing the packages (scripts/deps.sh)"
  status=0
  exec 9> "$cache/debs.lock"
  flock -n 9 || { say "waiting for another run to finish installing"; flock 9; }
  in_root bash -c "cd $guest_work/musicdisk && scripts/deps.sh" || status=$?
  umount "$root/var/cache/apt/archives"
  exec 9>&-
  [ "$status" -eq 0 ] ||
    die "scripts/deps.sh failed in the fresh root (exit $status): a package name, or no network to $mirror?"

  say "running ./scripts/test.sh"
  status=0
  in_root bash -c "cd $guest_work/musicdisk && ./scripts/test.sh" || status=$?
  exit "$status"
fi

# --- on this machine ----------------------------------------------------------
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
repo=$(cd "$(dirname "$0")/.." && pwd)
shared=$(cd "$repo/.." && pwd)/shared
[ -d "$shared" ] || die "no $shared beside the clone: the tests read their data from there"
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes are not tested, only commit ${commit:0:12}"
start=$(date +%s)

install_debootstrap() {
  command -v debootstrap > /dev/null && return
  say "installing debootstrap on this machine"
  export DEBIAN_FRONTEND=noninteractive
  local install=(apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap)
  "${install[@]}" > /dev/null 2>&1 || { apt-get update -qq && "${install[@]}"; } ||
    die "cannot install debootstrap (apt-get install debootstrap failed, see above)"
}

# The root's apt reads the same mirror and suites as a Debian 12 install does
# (with updates and security), so it gets the same package versions.
configure_apt() {  # root
  rm -f "$1/etc/apt/sources.list"
  cat > "$1/etc/apt/sources.list.d/debian.sources" <<EOF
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
    > "$1/etc/apt/apt.conf.d/99fresh-check"
  # Nothing installed in the root starts a service.
  printf '#!/bin/sh\nexit 101\n' > "$1/usr/sbin/policy-rc.d"
  chmod 755 "$1/usr/sbin/policy-rc.d"
}

# Builds the root beside its final place and renames it when complete, so that
# an interrupted build is never taken for a root; one build at a time.
build_base() {
  [ -d "$base" ] && return
  mkdir -p "$cache" "$debs/partial"
  exec 8> "$cache/build.lock"
  flock 8
  if [ ! -d "$base" ]; then
    install_debootstrap
    rm -rf --one-file-system "$cache"/root-*.partial
    local partial
    partial=$(mktemp -d "$base.XXXXXX.partial")
    say "building a minimal Debian 12 root with debootstrap (once; kept in $cache)"
    unshare --mount --propagation private debootstrap --variant=minbase --cache-dir="$debs" "$suite" "$partial" "$mirror" \
      > "$cache/debootstrap.log" 2>&1 || {
      tail -n 20 "$cache/debootstrap.log" >&2
      rm -rf --one-file-system "$partial"
      die "debootstrap failed (log: $cache/debootstrap.log): no network to $mirror?"
    }
    configure_apt "$partial"
    mv "$partial" "$base"
  fi
  exec 8>&-
}

build_base
run=$(mktemp -d "$cache/run.XXXXXX")
# The namespaces are gone once unshare returns; only then is removing safe.
remove_run() {
  if grep -qF " $run/" /proc/mounts; then
    echo "fresh-check: mounts left under $run; not removing it" >&2
  else
    rm -rf --one-file-system "$run"
  fi
}
trap remove_run EXIT
root=$run/root
say "copying the root, cloning commit ${commit:0:12}"
cp -a "$base" "$root"
rm -f "$root/etc/resolv.conf"  # never write through a link into this machine
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root$guest_work"
git -c init.defaultBranch=main init -q "$root$guest_work/musicdisk"
git -C "$root$guest_work/musicdisk" fetch -q "$repo" "$commit"
git -C "$root$guest_work/musicdisk" checkout -q --detach "$commit"
cp -a "$shared" "$root$guest_work/shared"

status=0
unshare --mount --propagation private --pid --fork --kill-child \
  "$repo/scripts/fresh-check.sh" --inside "$root" || status=$?
elapsed=$(( $(date +%s) - start ))
say "exit status $status after $((elapsed / 60)) min $((elapsed % 60)) s"
exit "$status"
