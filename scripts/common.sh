# Shared by the scripts: where things are and how one build is configured.
VELA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vela-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# configure_build DIR BUILD_TYPE [extra cmake args...]
configure_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$VELA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}
# Cache hits across build folders and fresh clones: paths below the tree are made relative.
export CCACHE_BASEDIR=$VELA_ROOT
export CCACHE_NOHASHDIR=1
