# Sourced by the Wine harnesses: makes the prefix in $WINEPREFIX with wineboot, within a time
# limit. Making a prefix can hang or fail (seen under qemu: the emulator crashed and wineboot
# waited on), so a prefix counts as made only once wineboot ended well with its registry written;
# it is then marked. A first attempt that fails is said, with the end of what wineboot printed, the
# half-made prefix removed and the prefix made once more. Under qemu a helper process often dies
# while wineboot goes on to make a prefix that works: that is said, not taken for a failure; a
# prefix that then cannot run anything is made again by the caller (scripts/release-tests.sh).
#   make_wine_prefix WINE WINESERVER LOG
#   wine_prefix_made    (whether $WINEPREFIX is a whole prefix)

# What an emulator or Wine prints when a process dies under it.
wine_crash_pattern='uncaught target signal|Segmentation fault|core dumped|Unhandled page fault|Unhandled exception|assertion .* failed'

wine_prefix_made() {
  # Prefixes made before the mark existed have their registry to show for it.
  [ -f "$WINEPREFIX/.ra2fix-made" ] || { [ -f "$WINEPREFIX/system.reg" ] && [ ! -e "$WINEPREFIX/.ra2fix-making" ]; }
}

make_wine_prefix() {
  local wine="$1" server="$2" log="$3" attempt status
  for attempt in 1 2; do
    rm -rf "$WINEPREFIX"  # whatever is there is not a whole prefix
    mkdir -p "$WINEPREFIX"
    touch "$WINEPREFIX/.ra2fix-making"
    status=0
    timeout -k 10 300 "$wine" wineboot --init >"$log" 2>&1 || status=$?
    timeout -k 10 120 "$server" -w 2>/dev/null || true
    if [ "$status" = 0 ] && [ -f "$WINEPREFIX/system.reg" ]; then
      if grep -Eq "$wine_crash_pattern" "$log"; then
        echo "while the prefix was made, a process died under the emulator ($(grep -Em1 "$wine_crash_pattern" "$log")); wineboot finished all the same" >&2
      fi
      rm -f "$WINEPREFIX/.ra2fix-making"
      touch "$WINEPREFIX/.ra2fix-made"
      return 0
    fi
    "$server" -k 2>/dev/null || true
    if [ "$attempt" = 1 ]; then
      echo "making the Wine prefix failed (wineboot's status $status$([ "$status" = 124 ] && echo ': it ran past 5 minutes')); making it once more. What wineboot printed last:" >&2
      tail -n 10 "$log" >&2
    fi
  done
  echo "making the Wine prefix failed twice (wineboot's status $status). What it printed last:" >&2
  tail -n 20 "$log" >&2
  return 1
}

# Makes $WINEPREFIX a copy of the prefix TEMPLATE, which is made first where it is not whole yet
# (one harness at a time: the others wait for it). The copy links the template's files rather than
# copying them, so a copy costs no time and next to no disk, but for what Wine writes while it
# runs: the registry, the users' folders and the settings files, which each copy has of its own.
#   clone_wine_prefix TEMPLATE WINE WINESERVER LOG
clone_wine_prefix() {
  local template="$1" wine="$2" server="$3" log="$4"
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    export WINEPREFIX="$template"
    if ! wine_prefix_made; then
      echo "creating the template Wine prefix in $template (once)"
      make_wine_prefix "$wine" "$server" "$log" || exit 1
    fi
  ) 9>"$template.lock" || return 1
  rm -rf "$WINEPREFIX"
  cp -al "$template" "$WINEPREFIX"
  local own
  for own in "$WINEPREFIX"/*.reg "$WINEPREFIX"/drive_c/windows/*.ini; do
    [ -f "$own" ] && cp --remove-destination "$template/${own#"$WINEPREFIX"/}" "$own"
  done
  for own in drive_c/users drive_c/ProgramData drive_c/windows/temp; do
    if [ -d "$template/$own" ]; then
      rm -rf "${WINEPREFIX:?}/$own"
      cp -a "$template/$own" "$WINEPREFIX/$own"
    fi
  done
  rm -f "$WINEPREFIX/.ra2fix-making"
  touch "$WINEPREFIX/.ra2fix-made"
}
