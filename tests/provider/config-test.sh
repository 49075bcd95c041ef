#!/usr/bin/env bash
# dnssd-config.exe on a Windows host of its own (its own Wine prefix and
# registry): key files as tsig-keygen writes them (hmac-sha256 and
# hmac-sha512, a key name holding "secret"), a bare secret, and the ones it
# must refuse; the algorithm and name stored as the file says; a warning for
# a key not named after one computer, and for one named after another
# computer than this one; the advice to delete the key file;
# the key's own access list (SYSTEM and Administrators full, the writing
# account or the named readers read, nothing inherited; the inherited list
# again when the key goes); the secret in no output. Exits 77 (skipped)
# without root.
# shellcheck source=provider-lib.sh
source "$(dirname "$0")/provider-lib.sh" pcf
command -v tsig-keygen >/dev/null || { echo "tsig-keygen is missing (Debian bind9-dnsutils)"; exit 1; }
th_add_netns a
th_set_hostname a alpha-secret
th_add_wine a
th_install a "$TH_BUILD/bin/provider/dnssd-config.exe"
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$TH_DIR/out
config() {  # ARGS...: runs dnssd-config.exe, output in $out (without CRs), its status returned
  local status=0
  th_run a dnssd-config.exe "$@" >"$out.crlf" 2>&1 || status=$?
  tr -d '\r' <"$out.crlf" >"$out"
  return $status
}
secret_of() { sed -n 's/.*secret "\(.*\)".*/\1/p' "$1"; }
win() { th_winpath "$1"; }

tsig-keygen -a hmac-sha512 alpha-secret.lab.example >"$TH_DIR/sha512.key"
tsig-keygen -a hmac-sha256 vorqa-key >"$TH_DIR/site.key"
tsig-keygen -a hmac-md5 alpha.lab.example >"$TH_DIR/md5.key"
secret_of "$TH_DIR/sha512.key" >"$TH_DIR/bare.key"
printf 'key "a.lab.example" { algorithm hmac-sha256; };\n' >"$TH_DIR/nosecret.key"
cat "$TH_DIR/site.key" "$TH_DIR/sha512.key" >"$TH_DIR/two.key"
secrets=("$(secret_of "$TH_DIR/sha512.key")" "$(secret_of "$TH_DIR/site.key")" "$(secret_of "$TH_DIR/md5.key")")
no_secret() {  # the output holds none of the secrets
  local s
  for s in "${secrets[@]}"; do ! grep -qF "$s" "$out" || fail "the output holds a secret: $(cat "$out")"; done
}

echo "== a per-computer hmac-sha512 key whose name holds \"secret\""
config --domain lab.example. --server 10.81.1.1 --key-secret-file "$(win "$TH_DIR/sha512.key")" ||
  fail "refused: $(cat "$out")"
cat "$out"
grep -q "registering with the hmac-sha512 key alpha-secret.lab.example." "$out" || fail "$(cat "$out")"
grep -q "address record: alpha-secret.lab.example." "$out" || fail "no address record named: $(cat "$out")"
! grep -q "warning" "$out" || fail "a per-computer key is warned about: $(cat "$out")"
grep -q "^Delete .*sha512.key now" "$out" || fail "no advice to delete the key file: $(cat "$out")"
no_secret
config --show || fail "--show: $(cat "$out")"
cat "$out"
grep -qx "KeyName: alpha-secret.lab.example" "$out" && grep -qx "KeyAlgorithm: hmac-sha512" "$out" &&
  grep -q "^KeySecret: stored protected for this machine (64 bytes)" "$out" || fail "--show: $(cat "$out")"
readers=$(grep "^Readable by:" "$out")
for who in 'SYSTEM (full control)' 'Administrators (full control)' '(read)'; do
  grep -qF "$who" <<<"$readers" || fail "the access list lacks $who: $readers"
done
! grep -qiE 'Everyone|\\Users|inherited' <<<"$readers" || fail "the access list lets others read: $readers"
[ "$(grep -o '(' <<<"$readers" | wc -l)" = 3 ] || fail "the access list has other entries: $readers"
no_secret

echo "== a site key shared by several computers: stored, with a warning"
config --domain lab.example. --key-secret-file "$(win "$TH_DIR/site.key")" || fail "refused: $(cat "$out")"
grep -q 'warning: the key "vorqa-key" is not named after one computer' "$out" || fail "no warning: $(cat "$out")"
no_secret

echo "== a key of the site named inside the zone: stored, with a warning that names where the address goes"
tsig-keygen -a hmac-sha256 dnssd.lab.example >"$TH_DIR/inzone.key"
secrets+=("$(secret_of "$TH_DIR/inzone.key")")
config --domain lab.example. --key-secret-file "$(win "$TH_DIR/inzone.key")" || fail "refused: $(cat "$out")"
grep -q 'warning: the key "dnssd.lab.example" is not named after this computer (alpha-secret)' "$out" &&
  grep -q "address record goes to dnssd.lab.example" "$out" && grep -q "overwrite each other's" "$out" ||
  fail "no warning: $(cat "$out")"
no_secret

echo "== a bare secret with its name and algorithm, one reader named"
config --domain lab.example. --key-secret-file "$(win "$TH_DIR/bare.key")" --key-name bravo.lab.example \
  --key-algorithm hmac-sha512 --key-reader S-1-5-21-1-2-3-1001 || fail "refused: $(cat "$out")"
config --show
grep -qx "KeyName: bravo.lab.example" "$out" && grep -qx "KeyAlgorithm: hmac-sha512" "$out" || fail "$(cat "$out")"
readers=$(grep "^Readable by:" "$out")
echo "$readers"
grep -qF "S-1-5-21-1-2-3-1001 (read)" <<<"$readers" && [ "$(grep -o '(read)' <<<"$readers" | wc -l)" = 1 ] ||
  fail "the named reader is not the one reader: $readers"

echo "== refused: each leaves the stored key as it was"
while IFS='|' read -r what expect args; do
  # shellcheck disable=SC2086
  if config --domain lab.example. $args; then fail "$what: accepted: $(cat "$out")"; fi
  grep -q "$expect" "$out" || fail "$what: $(cat "$out")"
  no_secret
  echo "refused, $what: $(head -1 "$out")"
done <<CASES
an hmac-md5 key|not supported|--key-secret-file $(win "$TH_DIR/md5.key")
a key clause without a secret|holds no secret|--key-secret-file $(win "$TH_DIR/nosecret.key")
two keys in one file|more than one key|--key-secret-file $(win "$TH_DIR/two.key")
another name than the file's|holds the key|--key-secret-file $(win "$TH_DIR/site.key") --key-name other.lab.example
another algorithm than the file's|holds an hmac-sha256 key|--key-secret-file $(win "$TH_DIR/site.key") --key-algorithm hmac-sha512
a bare secret without a name|needs --key-name|--key-secret-file $(win "$TH_DIR/bare.key")
an unknown reader|no account|--key-secret-file $(win "$TH_DIR/site.key") --key-reader no-such-account-here
CASES
config --show
grep -qx "KeyName: bravo.lab.example" "$out" || fail "a refused write changed the key: $(cat "$out")"

echo "== browsing only after a keyed configuration: the inherited list again"
config --domain lab.example. || fail "refused: $(cat "$out")"
config --show
grep -qx "KeySecret: (none)" "$out" || fail "the secret stayed: $(cat "$out")"
grep "^Readable by:" "$out" | grep -q "inherited from HKLM" || fail "the list is still the key's own: $(cat "$out")"
config --clear && config --show && grep -q "off" "$out" || fail "--clear: $(cat "$out")"
echo "passed"
