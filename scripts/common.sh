# Shared by the scripts: where things are and how one build is configured.
VELA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vela-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# configure_build DIR BUILD_TYPE [extra cmake args...]
# Under CI (CI=true) or with VELA_WERROR=1 every warning fails the build.
configure_build() {
  local dir=$1 type=$2 werror=OFF
  shift 2
  if [ "${CI:-}" = true ] || [ "${VELA_WERROR:-0}" = 1 ]; then werror=ON; fi
  cmake -S "$VELA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVELA_WERROR="$werror" "$@" >/dev/null
}
# Cache hits across build folders and fresh clones: paths below the tree are made relative.
export CCACHE_BASEDIR=$VELA_ROOT
export CCACHE_NOHASHDIR=1

# What scripts/run needs and nothing more: the client, the data service, the relay, the data package
# with the screen-sharing libraries, and the command-line tools the README uses beside the clients.
VELA_RUN_TARGETS=(Vela_Client vela-devservice vela-relay vela_data_package velactl vela-chat vela-sip)

# configure_run DIR UNITY [cmake args...]: the run's configuration (RelWithDebInfo, no tests), with each
# library compiled in unity batches (UNITY=ON: from an empty cache that takes about two thirds of the
# CPU time) or one file per unit.
configure_run() {
  local dir=$1 unity=$2
  shift 2
  configure_build "$dir" RelWithDebInfo -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_BENCH=OFF -DVELA_UNITY="$unity" "$@"
}

# run_build DIR [-jN] [cmake args...]: configures and builds the run's targets in DIR.
# VELA_RUN_ONLY=TARGET builds that one target instead.
run_build() {
  local dir=$1 jobs=${2:--j$(nproc)}
  shift $(($# < 2 ? $# : 2))
  configure_run "$dir" ON "$@"
  local targets=()
  for target in ${VELA_RUN_ONLY:-"${VELA_RUN_TARGETS[@]}"}; do
    # The data package needs the X11 test libraries; a build without them runs without sharing.
    if [ "$target" != vela_data_package ] || grep -q '^vela_data_package:' <(ninja -C "$dir" -t targets all 2>/dev/null); then
      targets+=("$target")
    fi
  done
  # A name two files of one library share at file scope breaks their batch; the run then still gets
  # built, one file per unit, and says why it took longer.
  if ! cmake --build "$dir" "$jobs" --target "${targets[@]}"; then
    echo "run_build: the batched (unity) build failed; building again one file per unit" >&2
    configure_run "$dir" OFF "$@"
    cmake --build "$dir" "$jobs" --target "${targets[@]}"
  fi
}

# ccache_misses: how many compilations the compiler cache could not supply so far.
ccache_misses() {
  ccache --print-stats 2>/dev/null | awk -F'\t' '$1 == "cache_miss" { print $2 }'
}
