# Shared by the scripts: what the build needs from Debian.
# tmux: the command line's console is tested (and shown by the demo) at a real terminal.
KVX_PACKAGES=(cmake ninja-build g++ libgtest-dev libbenchmark-dev ccache libssl-dev zlib1g-dev tmux)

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
