# Sourced by the build scripts (from the checkout's root): one compiler cache for every checkout on
# this machine. Paths inside the checkout reach the cache relative to it, so a fresh clone reuses
# what the working copy compiled and the other way round; precompiled headers are cached too when
# their time stamps and defines are not hashed.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"
