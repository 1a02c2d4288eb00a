# Sourced by the scripts that install, package and release the app (install.sh, deb.sh,
# release.sh): where the checkout is, the app's names as its configuration gives them, and
# the usage and failure messages they share.
#   here     the checkout
#   id       the application's identifier (its desktop entry, data directory, polkit actions)
#   name     the bundle's and the executable's name
#   product  the product's name, as messages say it
# config_value PATH prints one value of app/config/halvorine.json (a jq path, such as
# .updater.pubkey), or nothing when it has none.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script=${0##*/}
config_file=$here/app/config/halvorine.json

fail() { echo "$script: $*" >&2; exit 1; }
# The script's header: its first comment line and the synopsis lines indented below it.
usage() { sed -n '2{p;:more;n;/^#  /{p;b more};q}' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

command -v jq >/dev/null || fail "jq is needed to read $config_file (apt-get install jq)"
config_value() { jq -r "$1 // empty" "$config_file"; }
config_name() {  # config_name PATH: a value every script needs
  local value
  value=$(config_value "$1") && [ -n "$value" ] || fail "$config_file names no $1"
  printf '%s' "$value"
}
id=$(config_name .identity.identifier)
name=$(config_name .identity.buildPackageName)
product=$(config_name .identity.productName)
