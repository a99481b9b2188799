#!/usr/bin/env bash
# Makes the Debian packages from a built build tree, for the build's architecture:
#   corvane-payload       the programs, their manual pages, the services, the web console's
#                         page and the example settings
#   lib<name><soversion>  one per shared library (libtalisidl0, libtalisframework0, ...)
#   corvane-payload-dev   headers under /usr/include/corvane, the unversioned library links,
#                         the pkg-config files and the IDL
# The tree is staged with `cmake --install --strip`, laid out the Debian way (libraries in
# the multiarch directory, units in /lib/systemd/system, manuals compressed) and split by
# path; dpkg-shlibdeps gives each package its dependencies, dpkg-deb builds it.
# Usage: scripts/make-packages.sh BUILD_DIR [OUT_DIR]     (OUT_DIR: BUILD_DIR/packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath "${1:?usage: make-packages.sh BUILD_DIR [OUT_DIR]}")
out_dir=$(realpath -m "${2:-$build_dir/packages}")
env_file=$build_dir/packaging.env
[ -f "$env_file" ] || { echo "make-packages: $env_file missing: configure $build_dir first" >&2; exit 1; }
# shellcheck source=/dev/null
source "$env_file"
for tool in dpkg-deb dpkg-shlibdeps gzip readelf; do
  command -v "$tool" >/dev/null || { echo "make-packages: $tool is not installed" >&2; exit 1; }
done
if [ -n "$PACKAGE_SANITIZED" ]; then
  echo "make-packages: $build_dir is a sanitizer build (SANITIZE=$PACKAGE_SANITIZED); package a plain one" >&2
  exit 1
fi

maintainer="Corvane payload software <payload@corvane.invalid>"
version=$PACKAGE_VERSION-1
arch=$PACKAGE_ARCH
multiarch=usr/lib/$PACKAGE_TRIPLET
meta=$root/packaging/debian

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
DESTDIR=$stage cmake --install "$build_dir" --prefix /usr --strip >/dev/null

# Debian's layout: libraries and pkg-config files in the multiarch directory (the .pc
# files then name /usr as their prefix), units where systemd of Debian 12 reads them,
# manual pages compressed.
if [ "usr/$PACKAGE_LIBDIR" != "$multiarch" ]; then
  mkdir -p "$stage/$multiarch"
  mv "$stage/usr/$PACKAGE_LIBDIR"/lib*.so* "$stage/$multiarch/"
  if [ -d "$stage/usr/$PACKAGE_LIBDIR/pkgconfig" ]; then
    mv "$stage/usr/$PACKAGE_LIBDIR/pkgconfig" "$stage/$multiarch/"
  fi
fi
sed -i -e 's|^prefix=.*|prefix=/usr|' -e "s|^libdir=.*|libdir=\${prefix}/lib/$PACKAGE_TRIPLET|" \
  "$stage/$multiarch"/pkgconfig/*.pc
mkdir -p "$stage/lib"
mv "$stage/usr/lib/systemd" "$stage/lib/"
gzip -9n "$stage"/usr/share/man/man1/*.1
# What dh_strip leaves out as well: the compiler's notes on every file.
if [ -n "$PACKAGE_STRIP" ]; then
  find "$stage" -type f \( -path '*/bin/*' -o -name '*.so.*' \) -exec \
    "$PACKAGE_STRIP" --remove-section=.comment --remove-section=.note {} +
fi

# take PACKAGE PATH...: moves paths (relative to the stage) into the package's tree.
take() {
  local package=$1 path
  shift
  for path in "$@"; do
    mkdir -p "$work/$package/$(dirname "$path")"
    mv "$stage/$path" "$work/$package/$path"
  done
}

lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }

library_packages=()
shlibs_local=$work/shlibs.local
: >"$shlibs_local"
for library in $PACKAGE_LIBRARIES; do
  package=lib$(lower "$library")$PACKAGE_SOVERSION
  library_packages+=("$package")
  take "$package" "$multiarch/lib$library.so.$PACKAGE_SOVERSION" \
    "$multiarch/lib$library.so.$PACKAGE_VERSION"
  echo "lib$library $PACKAGE_SOVERSION $package (>= $version)" >>"$shlibs_local"
done
take corvane-payload-dev usr/include "$multiarch/pkgconfig" usr/share/idl
for library in $PACKAGE_LIBRARIES; do
  take corvane-payload-dev "$multiarch/lib$library.so"
done
take corvane-payload usr/bin usr/libexec usr/share/man usr/share/corvane lib/systemd
leftover=$(cd "$stage" && find . ! -type d)
if [ -n "$leftover" ]; then
  echo "make-packages: installed files that no package takes:" >&2
  echo "$leftover" >&2
  exit 1
fi

# Every package: its copyright and changelog in /usr/share/doc/PACKAGE.
gzip -9nc <(sed "s/@VERSION@/$PACKAGE_VERSION/" "$meta/changelog") >"$work/changelog.Debian.gz"
for package in corvane-payload corvane-payload-dev "${library_packages[@]}"; do
  doc=$work/$package/usr/share/doc/$package
  mkdir -p "$doc"
  cp "$meta/copyright" "$doc/copyright"
  cp "$work/changelog.Debian.gz" "$doc/changelog.Debian.gz"
done
doc=$work/corvane-payload/usr/share/doc/corvane-payload
cp "$meta/README" "$doc/README"
mkdir -p "$doc/examples" "$work/corvane-payload/etc/default"
cp "$root/specimen/Specimen-config.example.xml" "$doc/examples/Specimen-config.xml"
cp "$meta/corvane-specimen.default" "$work/corvane-payload/etc/default/corvane-specimen"
mkdir -p "$work/corvane-payload/usr/share/lintian/overrides"
cp "$meta/corvane-payload.lintian-overrides" "$work/corvane-payload/usr/share/lintian/overrides/corvane-payload"

# Dependencies on shared libraries, from the NEEDED entries of the package's ELF files:
# the system's from the dpkg database, ours from shlibs.local.
shlib_depends() {
  local package=$1 files
  mapfile -t files < <(find "$work/$package" -type f \( -path '*/bin/*' -o -name '*.so.*' \))
  [ "${#files[@]}" -gt 0 ] || return 0
  (cd "$work/shlibdeps" &&
    DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -L"$shlibs_local" "${library_dirs[@]}" \
      "${files[@]}" 2>"$work/shlibdeps.err") |
    sed -n 's/^shlibs:Depends=//p' || { cat "$work/shlibdeps.err" >&2; return 1; }
}
mkdir -p "$work/shlibdeps/debian"
printf 'Source: corvane-payload\n\nPackage: corvane-payload\nArchitecture: any\n' \
  >"$work/shlibdeps/debian/control"
# Where dpkg-shlibdeps finds our own libraries.
library_dirs=()
for package in "${library_packages[@]}"; do
  library_dirs+=(-l"$work/$package/$multiarch")
done

# control PACKAGE SECTION MULTIARCH DEPENDS SUMMARY DESCRIPTION
control() {
  local package=$1 section=$2 multi=$3 depends=$4 summary=$5 description=$6 dir
  dir=$work/$package
  mkdir -p "$dir/DEBIAN"
  # Owner root (dpkg-deb --root-owner-group); directories and programs 755, the rest 644.
  find "$dir" -type d -exec chmod 0755 {} +
  find "$dir" -type f -exec chmod 0644 {} +
  [ -d "$dir/usr/bin" ] && chmod 0755 "$dir"/usr/bin/* "$dir"/usr/libexec/corvane/*
  {
    echo "Package: $package"
    echo "Source: corvane-payload"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dir" | cut -f1)"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ "$package" = corvane-payload ] && echo "Recommends: omniorb-nameserver, omnievents"
    [ -n "$multi" ] && echo "Multi-Arch: $multi"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    fold -s -w 72 <<<"$description" | sed 's/ *$//; s/^/ /'
  } >"$dir/DEBIAN/control"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 -r md5sum >DEBIAN/md5sums)
}

join() {
  local IFS=,
  local text="$*"
  echo "${text//,/, }"
}

for library in $PACKAGE_LIBRARIES; do
  package=lib$(lower "$library")$PACKAGE_SOVERSION
  control "$package" libs same "$(shlib_depends "$package")" \
    "payload computer library $library" \
    "The shared library lib$library of the payload computer software, used by its programs (see the package corvane-payload)."
  grep "^lib$library " "$shlibs_local" >"$work/$package/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$work/$package/DEBIAN/triggers"
  chmod 0644 "$work/$package/DEBIAN/shlibs" "$work/$package/DEBIAN/triggers"
done

dev_depends=()
for package in "${library_packages[@]}"; do
  dev_depends+=("$package (= $version)")
done
dev_depends+=(libomniorb4-dev libcos4-dev libboost-dev libboost-thread-dev
  libboost-serialization-dev libboost-date-time-dev)
control corvane-payload-dev libdevel same "$(join "${dev_depends[@]}")" \
  "payload computer libraries: development files" \
  "Headers of the framework, event and sensor libraries under /usr/include/corvane, with the generated IDL header, the links to link against, the pkg-config files TalisFramework, Herald and Marisk, and the IDL of the driver interface."

runtime_depends=$(shlib_depends corvane-payload)
runtime_extra=adduser
[ -e "$work/corvane-payload/usr/bin/webconsole" ] && runtime_extra+=", libjs-dygraphs"
control corvane-payload misc "" "$runtime_depends, $runtime_extra" \
  "payload computer programs: sensor driver, control server, tools" \
  "The sample sensor driver specimen (a CORBA object that publishes events over an event channel), the control server warden, the serial terminal serialterm, the launchers librunner and ecohost, and the tools specimenctl, eventtool and the browser console webconsole. Systemd units run a driver per instance and the control server. The naming service and the event channel come from the packages omniorb-nameserver and omnievents."
for script in postinst postrm; do
  install -m 0755 "$meta/corvane-payload.$script" "$work/corvane-payload/DEBIAN/$script"
done
echo /etc/default/corvane-specimen >"$work/corvane-payload/DEBIAN/conffiles"
chmod 0644 "$work/corvane-payload/DEBIAN/conffiles"

mkdir -p "$out_dir"
rm -f "$out_dir"/*.deb
for package in corvane-payload corvane-payload-dev "${library_packages[@]}"; do
  dpkg-deb --root-owner-group -Zxz --build "$work/$package" \
    "$out_dir/${package}_${version}_$arch.deb" >/dev/null
  echo "$out_dir/${package}_${version}_$arch.deb"
done
