#!/usr/bin/env bash
# Fails when a program or shared library carries a search path the loader would resolve
# against the current directory: an empty element, ".", or any other relative element
# ($ORIGIN-based elements are fine). Checks every ELF file under the build directory, and
# with --install also installs the build into a scratch prefix and checks that.
# Usage: scripts/check-runpath.sh [--install] BUILD_DIR
set -euo pipefail
install=0
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
build_dir=${1:?usage: check-runpath.sh [--install] BUILD_DIR}
if ! command -v readelf >/dev/null; then
  echo "check-runpath: readelf is not installed, nothing checked" >&2
  exit 77
fi

bad=0
checked=0
check_tree() {
  local file paths element
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    # Lines like: 0x...1d (RUNPATH)  Library runpath: [/a:/b:]
    while IFS= read -r paths; do
      # A trailing ':' makes an empty last element; read -a would drop it.
      paths+=":#end"
      IFS=: read -r -a elements <<<"$paths"
      for element in "${elements[@]}"; do
        [ "$element" = "#end" ] && continue
        # shellcheck disable=SC2016  # the loader's literal $ORIGIN, not a shell variable
        case $element in
          /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
          *)
            echo "check-runpath: $file: search path element '$element' in [${paths%:#end}]" >&2
            bad=1
            ;;
        esac
      done
    done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*: \[\(.*\)\]$/\2/p')
  done < <(find "$1" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
}

check_tree "$build_dir"
if [ "$install" = 1 ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  cmake --install "$build_dir" --prefix "$stage" >/dev/null
  check_tree "$stage"
fi
echo "check-runpath: $checked ELF files checked"
[ "$checked" -gt 0 ] || { echo "check-runpath: no ELF files found under $build_dir" >&2; exit 1; }
exit "$bad"
