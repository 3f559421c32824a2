#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the installed tree as a
# desktop would read it: every file, the launcher and AppStream metadata
# through their validators, the manual pages with warnings on, the icons'
# sizes, the player finding its installed disk, and dispack's completion.
#   install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$(realpath "$1")
app_id=$2
source "$(dirname "$0")/check.sh"
start_work install_test

# A prefix nowhere near the build: the tree must not depend on where it lies.
prefix=$work/some/where/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

share=$prefix/share
expected=(
  bin/musicdisk bin/dispack libexec/dispack/dispack-check
  share/musicdisk/file_id.dis
  "share/applications/$app_id.desktop"
  "share/icons/hicolor/48x48/apps/$app_id.png"
  "share/icons/hicolor/128x128/apps/$app_id.png"
  "share/icons/hicolor/256x256/apps/$app_id.png"
  "share/metainfo/$app_id.metainfo.xml"
  share/man/man1/dispack.1.gz share/man/man6/musicdisk.6.gz
  share/bash-completion/completions/dispack
  share/doc/musicdisk/copyright share/doc/musicdisk/changelog.gz
  share/doc/musicdisk/screenshot.png
  share/doc/dispack/copyright share/doc/dispack/changelog.gz
)
for file in "${expected[@]}"; do
  [ -s "$prefix/$file" ] || fail "not installed (or empty): $file"
done
for program in musicdisk dispack; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort |
  comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "installed but not expected: $unexpected"

# --- icons: square RGBA PNGs of their folder's size, the robot's steel face
# opaque in the middle and the corners transparent
for size in 48 128 256; do
  icon=$share/icons/hicolor/${size}x$size/apps/$app_id.png
  description=$(file -b "$icon")
  [[ $description == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
    fail "icon ${size}x$size: $description"
  middle=$((size / 2)) face=$((size * 100 / 256))
  pixels=$(convert "$icon" -format "%[hex:p{$middle,$face}] %[fx:p{0,0}.a]" info:)
  [[ $pixels =~ ^[0-9A-F]{6}FF\ 0$ && $pixels != 000000FF* ]] ||
    fail "icon ${size}x$size: middle and corner are '$pixels'"
done

# --- the launcher: valid, naming no folder of the prefix (so the tree may
# move), and running the player by name from the PATH
desktop=$share/applications/$app_id.desktop
desktop-file-validate "$desktop" > "$work/validate.out" 2>&1 ||
  fail "desktop-file-validate: $(cat "$work/validate.out")"
[ ! -s "$work/validate.out" ] || fail "desktop-file-validate warns: $(cat "$work/validate.out")"
grep -qxF "Exec=musicdisk" "$desktop" || fail "launcher Exec: $(grep Exec "$desktop")"
! grep -q '^Path=' "$desktop" || fail "launcher sets a folder: $(grep Path "$desktop")"
! grep -qF "$prefix" "$desktop" || fail "launcher names the prefix: $(cat "$desktop")"
grep -qxF "Icon=$app_id" "$desktop" || fail "launcher Icon: $(grep Icon "$desktop")"
grep -qxF "Categories=AudioVideo;Audio;Player;" "$desktop" || fail "launcher categories"

appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" > "$work/appstream.out" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.out")"

# --- manual pages: rendered with every warning on, and none given
for page in man1/dispack.1.gz man6/musicdisk.6.gz; do
  if ! man --warnings -l "$share/man/$page" > "$work/page.txt" 2> "$work/page.err" ||
     [ -s "$work/page.err" ]; then
    fail "man --warnings $page: $(cat "$work/page.err")"
  fi
  grep -q "SYNOPSIS" "$work/page.txt" || fail "$page renders without a synopsis"
done

# --- the installed player, started in an empty folder, plays its own disk
mkdir "$work/empty"
cd "$work/empty"
run_player_briefly "$prefix/bin/musicdisk"
[ "$player_cwd" = "$share/musicdisk" ] ||
  fail "installed player ran in '$player_cwd', not $share/musicdisk: $(cat "$work/player.err")"
! grep -q 'file_id.dis' "$work/player.err" ||
  fail "installed player missed its disk: $(cat "$work/player.err")"
# Started as the desktop starts the launcher (its Exec line, the player on
# the PATH, in the home folder), from a tree moved after installation.
mv "$prefix" "$work/moved"
moved_share=$work/moved/share
mkdir "$work/home"
cd "$work/home"
exec_line=$(sed -n 's/^Exec=//p' "$moved_share/applications/$app_id.desktop")
PATH=$work/moved/bin:$PATH HOME=$work/home run_player_briefly "$exec_line"
[ "$player_cwd" = "$moved_share/musicdisk" ] ||
  fail "launcher's player ran in '$player_cwd', not $moved_share/musicdisk: $(cat "$work/player.err")"
! grep -q 'file_id.dis' "$work/player.err" ||
  fail "launcher's player missed its disk: $(cat "$work/player.err")"
mv "$work/moved" "$prefix"
# A folder holding a disk of its own, even a broken one, keeps it there; a
# data folder without a track of the playlist (a home folder's) does not.
mkdir -p "$work/own-data/data" "$work/own-link" "$work/other-data/data"
touch "$work/own-data/data/qib-siner.xm"
ln -s nowhere "$work/own-link/file_id.dis"
cd "$work/other-data"
run_player_briefly "$prefix/bin/musicdisk"
[ "$player_cwd" = "$prefix/share/musicdisk" ] ||
  fail "installed player stayed in a folder whose data/ holds no track: '$player_cwd'"
for folder in own-data own-link; do
  cd "$work/$folder"
  run_player_briefly "$prefix/bin/musicdisk"
  [ "$player_cwd" = "$work/$folder" ] || fail "installed player left $folder for '$player_cwd'"
done
cd "$work"

# --- dispack check, which dispack hands to the program it installed in
# libexec/dispack/: the installed disk plays
"$prefix/bin/dispack" check "$share/musicdisk/file_id.dis" > "$work/check.out" 2>&1 ||
  fail "installed dispack check: $(cat "$work/check.out")"

# --- dispack's completion, as bash-completion loads it
# A test archive whose member names need quoting, one of them a command
# substitution that completing must never run.
printf 'x' > "$work/one"
"$prefix/bin/dispack" pack -p '' "$work/odd.dis" "odd name=$work/one" "odd-2=$work/one" \
  "\$(touch $work/ran)=$work/one" > /dev/null
complete_line() {  # LINE: prints the candidates for completing at its end
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/share/bash-completion/completions/dispack"
    PATH=$1/bin:$PATH
    COMP_LINE=$2 COMP_POINT=${#2}
    read -ra COMP_WORDS <<< "$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _dispack dispack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
  ' complete "$prefix" "$1"
}
expect_completion() {  # LINE EXPECTED (candidates, one a line)
  local got
  got=$(cd "$work" && complete_line "$1")
  [ "$got" = "$2" ] || fail "completing '$1': got '$got', expected '$2'"
}
disk=$share/musicdisk/file_id.dis
expect_completion "dispack " $'--help\n--version\ncheck\nextract\nlist\npack\ntest'
expect_completion "dispack e" "extract"
expect_completion "dispack pack -" $'--help\n--solid\n-f\n-m\n-p\n-q'
expect_completion "dispack pack -m b" "best"
expect_completion "dispack test -" $'--help\n-p\n-q'
expect_completion "dispack extract -p x -C /tmp $disk qib-robot4" $'qib-robot4.ogg\nqib-robot47.ogg'
expect_completion "dispack extract $disk qib-s" "qib-siner.xm"
expect_completion "dispack extract odd.dis odd" $'odd-2\nodd\\ name'
expect_completion "dispack extract odd.dis " $'\\$\\(touch\\ '"$work"$'/ran\\)\nodd-2\nodd\\ name'
[ ! -e "$work/ran" ] || fail "completing ran a member name as a command"

finish "install tree: all checks pass"
