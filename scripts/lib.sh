# Shared by the scripts: what the build needs from Debian.
# mold: the faster linker, used when present (the top CMakeLists.txt).
# tmux: the command line's console is tested (and shown by the demo) at a real terminal.
# Qt 6 Widgets under the GUI layer platform/corbel; its offscreen platform
# plugin and test library drive the GUI without a display server; DejaVu is
# the one font the GUI draws with.
KVX_PACKAGES=(cmake ninja-build g++ mold libgtest-dev libbenchmark-dev ccache libssl-dev zlib1g-dev tmux
  qt6-base-dev qt6-qpa-plugins libqt6test6 fonts-dejavu-core libpam0g-dev libpam-wrapper libnss-wrapper)

kvx_install_packages() {
  local missing=()
  for p in "${KVX_PACKAGES[@]}" "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  fi
}

# kvx_duration SECONDS: "12 min 5 s".
kvx_duration() {
  printf '%d min %d s' $(($1 / 60)) $(($1 % 60))
}

# kvx_trust_each_other DIR...: each installation takes the TLS certificates
# of the others (tls/own.pem, which kvxdbini made) into its tls/trusted.pem,
# as two installations that are to talk come to trust each other, each
# labelled with the role the other plays (an agent machine for CONFIGURATION
# CLIENT, a server otherwise; docs/security.md). Running programs read the
# file again at their next session.
kvx_trust_each_other() {
  local a b role
  for a in "$@"; do
    for b in "$@"; do
      [ "$a" = "$b" ] && continue
      role=server
      grep -Eq '^CONFIGURATION:[[:space:]]*CLIENT[[:space:]]*$' "$b/qlon.cfg" 2>/dev/null && role="agent machine"
      { printf 'role: %s\n' "$role"; cat "$b/tls/own.pem"; } >>"$a/tls/trusted.pem"
    done
  done
}

# has [GREP OPTION...] PATTERN TEXT: whether a line of TEXT matches PATTERN
# (grep's options and pattern). The text goes to grep whole, not through a
# pipe: under pipefail, a `printf ... | grep -q` whose grep has found its
# line and left ends with the writer's SIGPIPE (status 141), a failure where
# the line was there. A here-string is written out before grep starts.
has() {
  [ $# -ge 2 ] || { echo "has: needs a pattern and a text" >&2; return 2; }
  local text=${!#}
  grep -q "${@:1:$#-1}" <<<"$text"
}

# ... | first_bytes N: the first N characters of what comes in, which is
# read to its end (as `head -c` would not: its writer would meet SIGPIPE).
first_bytes() {
  local text
  text=$(cat)
  printf '%s' "${text:0:$1}"
}
