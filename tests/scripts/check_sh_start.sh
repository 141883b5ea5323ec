#!/bin/sh
# Users start the scripts as "sh scripts/run" too. Under a plain POSIX sh
# (dash on Debian) the script must hand itself to bash and reach the tool.
# A copy of scripts/run runs in a scratch tree whose "built tool" is a stand-in
# that reports its arguments, with a build stamp so that nothing is built.
#   check_sh_start.sh SOURCE_DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/build-release" "$tmp/work"
cp "$src/scripts/run" "$src/scripts/setup.sh" "$tmp/scripts/"
printf '#!/bin/sh\necho "tool started with: $*"\n' >"$tmp/build-release/tarvex"
chmod +x "$tmp/build-release/tarvex"
touch "$tmp/build-release/.tarvex-built"
cd "$tmp/work"
if ! out=$(sh ../scripts/run one two 2>&1); then
    echo "sh scripts/run failed: $out" >&2
    exit 1
fi
if [ "$out" != "tool started with: one two" ]; then
    echo "sh scripts/run printed «$out», not the stand-in tool's line" >&2
    exit 1
fi
