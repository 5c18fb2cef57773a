#!/usr/bin/env bash
# Checks an installed Korvi as a desktop and a user would meet it: every file in its place,
# the launcher entry and the metadata valid and pointing at each other, the man page and
# the bash completion covering every command, the version the same everywhere, and the
# installed program opening its window with the class the launcher names.
#
#   check_installed.sh ROOT PREFIX
#
# ROOT is the directory the tree was installed into (a scratch root, or "" for none) and
# PREFIX the prefix inside it (/usr for the package). The window is started when DISPLAY
# is set, and closed again with the helper KORVI_CLOSE_WINDOW names.
set -uo pipefail
root=$1
prefix=$2
base="$root$prefix"
id=com.korvi.app
korvi="$base/bin/korvi"
desktop="$base/share/applications/$id.desktop"
metainfo="$base/share/metainfo/$id.metainfo.xml"
manpage="$base/share/man/man1/korvi.1.gz"
completion="$base/share/bash-completion/completions/korvi"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log="$scratch/log"
passed=0
failed=0

# (No `producer | grep -q` below: grep leaving early makes the producer die of SIGPIPE,
# which pipefail turns into a failure now and then.)

# check DESCRIPTION COMMAND...: runs COMMAND, reports it, keeps its output for the report.
check() {
  local what=$1
  shift
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "not ok - $what"
    sed 's/^/#   /' "$log"
  fi
}

# A key of the desktop entry's main group.
desktop_key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }

# The commands `korvi --help` lists: the first word of each line of its "Commands:" part.
subcommands() { "$korvi" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'; }

# The options a command's --help names (besides -h and --help).
options_of() {
  "$korvi" "$1" --help | grep -oE '(^|[[ ,])--?[a-z][a-z-]*' | tr -d '[ ,' | grep -vx -e --help -e -h |
    sort -u
}

files_in_place() {
  local missing=0 file
  for file in bin/korvi libexec/korvi/korvi-window share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/man/man1/korvi.1.gz \
    share/bash-completion/completions/korvi share/doc/korvi/copyright share/doc/korvi/changelog.gz \
    libexec/korvi/korvi-update-helper share/polkit-1/actions/$id.update.policy; do
    [ -f "$base/$file" ] || { echo "missing: $prefix/$file"; missing=1; }
  done
  for size in 16 22 24 32 48 64 128 256 512; do
    file=share/icons/hicolor/${size}x$size/apps/$id.png
    [ -f "$base/$file" ] || { echo "missing: $prefix/$file"; missing=1; continue; }
    [[ $(file "$base/$file") == *"PNG image data, $size x $size"* ]] || { echo "not $size x $size: $file"; missing=1; }
  done
  for file in bin/korvi libexec/korvi/korvi-window; do
    [ -x "$base/$file" ] || { echo "not executable: $prefix/$file"; missing=1; }
  done
  return $missing
}

# pkexec runs the update helper at the path the polkit action names, fixed when the program
# was configured: where that is this prefix, the helper must be there, owned by root and
# writable by root alone (the update service refuses it otherwise).
update_helper_where_polkit_looks() {
  local policy="$base/share/polkit-1/actions/$id.update.policy" path
  path=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$policy")
  echo "the polkit action runs $path"
  case $path in
    */libexec/korvi/korvi-update-helper) ;;
    *) return 1 ;;
  esac
  [[ $path == "$prefix"/* ]] || { echo "(configured for another prefix: not looked up here)"; return 0; }
  local helper="$root$path"
  [ -x "$helper" ] && [ "$(stat -c %U "$helper")" = root ] && [ -z "$(find "$helper" -perm /022)" ] ||
    { ls -l "$helper"; return 1; }
}

launcher_names_the_program() {
  local status=0
  [ "$(desktop_key Icon)" = "$id" ] || { echo "Icon=$(desktop_key Icon), not $id"; status=1; }
  [ "$(desktop_key StartupWMClass)" = "$id" ] || { echo "StartupWMClass=$(desktop_key StartupWMClass)"; status=1; }
  [ "$(desktop_key Exec)" = korvi ] || { echo "Exec=$(desktop_key Exec)"; status=1; }
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    { echo "the metadata does not launch $id.desktop"; status=1; }
  grep -q "<id>$id</id>" "$metainfo" || { echo "the metadata's id is not $id"; status=1; }
  return $status
}

one_version() {
  local version newest
  version=$("$korvi" --version) || return 1
  version=${version#korvi }
  newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
  echo "korvi --version: $version; metadata: $newest; man page: $(zcat "$manpage" | sed -n 1p)"
  [ "$version" = "$newest" ] && [[ $(zcat "$manpage" | sed -n 1p) == *"\"Korvi $version\""* ]]
}

man_page_clean() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  local text status=0 command
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manpage" 2>/dev/null)
  local option
  for command in $(subcommands); do
    grep -qe "^ *$command\b" -e "korvi $command\b" <<<"$text" || { echo "the man page misses $command"; status=1; }
    for option in $(options_of "$command"); do
      grep -q -- "$option\b" <<<"$text" || { echo "the man page misses $command $option"; status=1; }
    done
  done
  return $status
}

# What bash offers after the words given, with the installed completion loaded.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _korvi korvi "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' complete "$completion" "$@"
}

completion_covers_commands() {
  local offered status=0 command
  offered=$(complete_words korvi "")
  local option options
  for command in $(subcommands); do
    grep -qx -- "$command" <<<"$offered" || { echo "korvi <TAB> does not offer $command"; status=1; }
    options=$(complete_words korvi "$command" -)
    for option in $(options_of "$command"); do
      grep -qx -- "$option" <<<"$options" || { echo "korvi $command -<TAB> does not offer $option"; status=1; }
    done
  done
  [ "$(complete_words korvi convert --mode s | sort | tr '\n' ' ')" = "semantic settings syntactic " ] ||
    { echo "korvi convert --mode s<TAB>: $(complete_words korvi convert --mode s)"; status=1; }
  return $status
}

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

window_has_the_launchers_class() {
  local home="$scratch/home" pid status=0 class
  mkdir -p "$home/config" "$home/data" "$home/cache"
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    KORVI_EXTRACT_PORT=$(free_port) NO_AT_BRIDGE=1 "$korvi" >"$scratch/korvi.out" 2>&1 &
  pid=$!
  class=$("$KORVI_CLOSE_WINDOW" --class "$pid") || status=1
  echo "WM_CLASS: $class; the launcher's StartupWMClass: $(desktop_key StartupWMClass)"
  [ "$class" = "$(desktop_key StartupWMClass) $(desktop_key StartupWMClass)" ] || status=1
  "$KORVI_CLOSE_WINDOW" "$pid" || { kill "$pid"; status=1; }
  wait "$pid" || { echo "korvi ended with status $?"; status=1; }
  cat "$scratch/korvi.out"
  return $status
}

check "every file in its place under $prefix" files_in_place
check "the update helper is where its polkit action runs it" update_helper_where_polkit_looks
check "desktop-file-validate accepts the launcher entry" desktop-file-validate "$desktop"
check "appstreamcli validate accepts the metadata" appstreamcli validate --no-net --explain "$metainfo"
check "the launcher, the metadata and the icon name one application id" launcher_names_the_program
check "the program, the metadata and the man page give one version" one_version
check "the man page renders without warnings and covers every command and option" man_page_clean
check "bash completion offers every command, option and parser mode" completion_covers_commands
if [ -n "${DISPLAY:-}" ] && [ -n "${KORVI_CLOSE_WINDOW:-}" ]; then
  check "the installed program opens its window with the launcher's class, and closes" \
    window_has_the_launchers_class
else
  echo "ok - the installed window # SKIP needs DISPLAY and KORVI_CLOSE_WINDOW"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
