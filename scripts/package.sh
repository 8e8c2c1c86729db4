#!/usr/bin/env bash
# Builds the Debian package from the test build (scripts/test.sh), lints it, and meets it as an
# operator would: installs it, upgrades it in place, removes and purges it (each running the
# maintainer scripts), and installs it again.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
need=(dpkg-dev file systemd man-db lintian binutils)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

fail() { echo "package check failed: $*" >&2; exit 1; }
apt_q() { DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@" -y -qq >/dev/null; }

# The test build already has the package's flags (cmake/BuildFlags.cmake): nothing recompiles.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
rm -f build/plumeter_*.deb
(cd build && cpack >/dev/null)
deb=$(ls build/plumeter_*.deb)
echo "built $deb"

# Control fields and maintainer scripts.
info=$(dpkg-deb --info "$deb")
sed -n '/^ Version\|^ Depends\|^ Recommends\|^ Maintainer/p' <<<"$info"
grep -q '^ Version: [0-9.]*-[0-9]' <<<"$info" || fail "no Debian revision"
# The version built is the hand-kept changelog's, and the package ships that changelog.
want=$(dpkg-parsechangelog -l packaging/changelog -S Version)
got=$(dpkg-deb -f "$deb" Version)
[ "$got" = "$want" ] || fail "package version $got, packaging/changelog says $want"
grep -q '^ Recommends: .*ca-certificates' <<<"$info" || fail "no Recommends: ca-certificates"
grep -q '^ Maintainer: .*@localhost' <<<"$info" && fail "maintainer address on localhost"
# Debian's shared libraries, found by dpkg-shlibdeps, rather than copies inside the binary.
for lib in libyaml-0-2 libprotobuf32 libfmt9 libzstd1 libdeflate0 libutf8proc2 libstdc++6; do
  grep -q "^ Depends: .*\b$lib\b" <<<"$info" || fail "Depends does not name $lib"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -e "$deb" "$tmp/control"
for s in postinst prerm postrm; do test -x "$tmp/control/$s" || fail "no $s"; done
test -f "$tmp/control/conffiles" || fail "no conffiles"

# Hardening of the shipped binary: PIE, full RELRO with bind-now, stack protector, fortified
# calls.
dpkg-deb -x "$deb" "$tmp/root"
bin="$tmp/root/usr/bin/plumeter"
# (Each listing is read whole: grep -q stopping early would fail the pipe.)
elf=$(readelf -hlW "$bin")
dynamic=$(readelf -dW "$bin")
symbols=$(readelf --dyn-syms -W "$bin")
grep -q 'Type:.*DYN' <<<"$elf" || fail "not PIE"
grep -q GNU_RELRO <<<"$elf" || fail "no RELRO"
grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "no bind-now"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "no fortified calls"

# Lintian: no error and no warning left (overrides: packaging/lintian-overrides, with reasons).
lintian --fail-on error,warning --display-info "$deb"

# Install: postinst enables the service (without a running systemd only the link is made).
# A copy left by an earlier run is purged first, so that this is a first installation.
if dpkg-query -W -f='${db:Status-Status}' plumeter 2>/dev/null | grep -qv not-installed; then
  apt_q purge plumeter
fi
apt_q install "./$deb"
wants=/etc/systemd/system/multi-user.target.wants/plumeter.service
test -L "$wants" || fail "postinst did not enable the service"
grep -q '^usage: plumeter \[<flags>\]' <<<"$(/usr/bin/plumeter --help 2>&1)" || fail "no usage"
doc=/usr/share/doc/plumeter
for f in /etc/velk-exporter/plumeter.yaml /etc/default/plumeter /usr/bin/plumeter-check-config \
         $doc/{copyright,changelog.Debian.gz,README.md} \
         $doc/examples/{fluentd.rules.yml,fluentd-extended.rules.yml,plumeter.json} \
         $doc/examples/tests/{fluentd.rules.test.yml,fluentd-extended.rules.test.yml} \
         /usr/share/man/man1/{plumeter,plumeter-check-config}.1.gz \
         /usr/share/bash-completion/completions/{plumeter,plumeter-check-config} \
         /usr/share/zsh/vendor-completions/{_plumeter,_plumeter-check-config}; do
  test -f "$f" || fail "missing $f"
done
zcat $doc/changelog.Debian.gz | cmp -s - packaging/changelog || fail "changelog.Debian differs"
# Debian's zsh runs compinit itself; a completion that runs it again resets the others.
grep -Eq '(^|[^a-z])compinit' /usr/share/zsh/vendor-completions/_plumeter* &&
  fail "a zsh completion calls compinit"
. /etc/default/plumeter
[ "$ARGS" = "--enable-default-prom-reg" ] || fail "/etc/default/plumeter sets ARGS='$ARGS'"
# The rules' promtool tests run where they are installed, and the checker passes the
# shipped configuration.
(cd $doc/examples/tests && promtool test rules fluentd.rules.test.yml \
  fluentd-extended.rules.test.yml >/dev/null) || fail "the installed rule tests fail"
plumeter-check-config --strict /etc/velk-exporter/plumeter.yaml >/dev/null ||
  fail "plumeter-check-config rejects the shipped configuration"
dpkg-query -W -f='${Conffiles}\n' plumeter | grep -q ' /etc/default/plumeter ' ||
  fail "/etc/default/plumeter is not a conffile"
man -w plumeter >/dev/null
man -w plumeter-check-config >/dev/null
systemd-analyze verify /usr/lib/systemd/system/plumeter.service

# The installed completion offers candidates and lets nothing reach standard error.
err="$tmp/completion.err"
got=$(bash -c 'source /usr/share/bash-completion/completions/plumeter
  COMP_WORDS=(plumeter --rate_limit_s); COMP_CWORD=1; _plumeter_bash_autocomplete
  printf "%s\n" "${COMPREPLY[@]}"' 2>"$err")
[ "$got" = "--rate_limit_size" ] || fail "completion offered '$got'"
[ -s "$err" ] && fail "completion wrote to standard error: $(cat "$err")"
got=$(bash -c 'source /usr/share/bash-completion/completions/plumeter-check-config
  COMP_WORDS=(plumeter-check-config --st); COMP_CWORD=1; _plumeter_check_config
  printf "%s\n" "${COMPREPLY[@]}"' 2>"$err")
[ "$got" = "--strict" ] || fail "plumeter-check-config's completion offered '$got'"
[ -s "$err" ] && fail "completion wrote to standard error: $(cat "$err")"

# The installed daemon: manual page, completion and the journal path (a socket as stderr).
(cd tests/e2e && PLUMETER_BIN=/usr/bin/plumeter python3 -m unittest -q test_manual \
  test_logging.LogFile.test_dev_stderr_writes_to_a_socket_given_as_standard_error)

# Upgrade in place: postinst runs again (it restarts a running service) and keeps the link.
DEBIAN_FRONTEND=noninteractive $sudo dpkg -i "$deb" >/dev/null
test -L "$wants" || fail "the upgrade lost the enable link"

# Removal: the conffiles stay, the unit is masked; purge takes them, the links and the logs.
apt_q remove plumeter
test ! -e /usr/bin/plumeter || fail "binary left after removal"
test -f /etc/default/plumeter || fail "removal took the conffile"
[ "$(readlink /etc/systemd/system/plumeter.service)" = /dev/null ] || fail "postrm did not mask"
$sudo mkdir -p /var/log/private/plumeter
$sudo touch /var/log/private/plumeter/plumeter.log
apt_q purge plumeter
for f in /etc/default/plumeter /etc/velk-exporter/plumeter.yaml "$wants" \
         /etc/systemd/system/plumeter.service /var/log/private/plumeter; do
  test ! -e "$f" && test ! -L "$f" || fail "$f left after purge"
done

apt_q install "./$deb"
echo "package built, linted, installed, upgraded, removed, purged and installed again: $deb"
