#!/usr/bin/env bash
# scripts/deps.sh with stand-ins for dpkg-query, apt-get and sudo first on
# the PATH: one dpkg-query answers for every package, only the packages it
# does not list as installed ("ii") are installed (a name with its
# architecture counts as installed too), and with everything there the
# script says nothing and installs nothing. Exit 0 when every check holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WORK=$work
mkdir "$work/bin"

# dpkg-query -W -f=FORMAT PACKAGE...: the packages named in $MISSING are
# not installed (zip is removed with its configuration left, any other one
# is unknown and prints nothing); every other one is installed.
cat > "$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
echo "$*" >> "$WORK/dpkg-query.calls"
shift 2
for p in "$@"; do
  name=${p%%:*}
  case " $MISSING " in
    *" $name "*) [ "$name" = zip ] && echo "zip zip rc " ;;
    *) echo "$name $name:amd64 ii " ;;
  esac
done
STANDIN
printf '#!/usr/bin/env bash\necho "$*" >> "$WORK/apt-get.calls"\n' > "$work/bin/apt-get"
printf '#!/usr/bin/env bash\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/"*

failed=0
check() { # what, got, want
  if [ "$2" != "$3" ]; then
    printf 'deps_test: %s\n  got:  %s\n  want: %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
calls() { [ -f "$work/$1.calls" ] && cat "$work/$1.calls" || true; }

MISSING="zip unzip missing-extra" PATH="$work/bin:$PATH" \
  "$root/scripts/deps.sh" extra-tool:amd64 missing-extra > "$work/out" 2> "$work/err"
check "dpkg-query runs once" "$(calls dpkg-query | wc -l)" 1
check "the installing line" "$(cat "$work/err")" "Installing: zip unzip missing-extra"
check "apt-get installs what is missing" "$(calls apt-get)" \
  "$(printf 'update -qq\ninstall -y -qq --no-install-recommends zip unzip missing-extra')"
check "nothing on standard output" "$(cat "$work/out")" ""

rm -f "$work"/*.calls
MISSING="" PATH="$work/bin:$PATH" "$root/scripts/deps.sh" extra-tool:amd64 > "$work/out" 2>&1
check "with everything there: dpkg-query once" "$(calls dpkg-query | wc -l)" 1
check "with everything there: no apt-get" "$(calls apt-get)" ""
check "with everything there: silent" "$(cat "$work/out")" ""
exit $failed
