#!/usr/bin/env bash
# Runs a test with a home folder of its own:
#
#   private_home.sh COMMAND [ARGUMENT...]
#
# The tools take their one-copy lock in the home folder that the password
# database names, and no variable moves it. Tests that run the tools would
# otherwise share that lock with each other (ctest -j), with other build
# folders' test runs and with a tool the developer has open. COMMAND runs in a
# mount namespace of its own whose password database gives the user a new,
# empty home folder (QDX_TEST_PRIVATE_HOME names it), removed when COMMAND
# ends; the real home folder is never touched. Where no namespace can be made
# COMMAND runs as it is, beside everything else, without QDX_TEST_PRIVATE_HOME:
# tests that change the home folder's contents refuse to run then.
set -uo pipefail

if [ "${QDX_TEST_PRIVATE_HOME:-}" != inside ]; then
  export QDX_TEST_PRIVATE_HOME=inside
  # As root a mount namespace is enough; anyone else maps themselves to root
  # in a user namespace of their own.
  namespace=(unshare --mount --propagation private)
  [ "$(id -u)" = 0 ] || namespace=(unshare --user --map-root-user --mount)
  "${namespace[@]}" true 2>/dev/null && exec "${namespace[@]}" "$0" "$@"
  unset QDX_TEST_PRIVATE_HOME
  echo "private_home.sh: no mount namespace here; the test shares the user's lock" >&2
  exec "$@"
fi

uid=$(id -u)
home=$(mktemp -d "${TMPDIR:-/tmp}/qdx-test-home.XXXXXX") || exit 1
passwd=$(mktemp "${TMPDIR:-/tmp}/qdx-test-passwd.XXXXXX") || exit 1
trap 'rm -rf "$home" "$passwd"' EXIT
# The user's own line with the new home; a user the file does not hold (one
# from a directory service) gets a line of its own, which is read first.
awk -F: -v OFS=: -v uid="$uid" -v home="$home" -v name="$(id -un)" -v gid="$(id -g)" '
  $3 == uid { $6 = home; found = 1 }
  { print }
  END { if (!found) print name, "x", uid, gid, "", home, "/bin/sh" }' /etc/passwd >"$passwd" &&
  chmod 644 "$passwd" && mount --bind "$passwd" /etc/passwd || {
  echo "private_home.sh: cannot give user $uid the home folder $home" >&2
  exit 1
}
[ "$(getent passwd "$uid" | cut -d: -f6)" = "$home" ] || {
  echo "private_home.sh: the password database still names another home folder" >&2
  exit 1
}
export QDX_TEST_PRIVATE_HOME=$home
"$@"
