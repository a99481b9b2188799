# Compile and link options for every program and shared library, for a smaller resident
# footprint on the board.
#
# Inline member functions (ours and the instances of Boost's and the standard library's
# templates) are not exported: every library and program that calls one has its own
# copy anyway, and the exported names filled the libraries' symbol tables, which the
# loader reads at every start. Static variables inside them keep default visibility, so
# there is still one of each per process.
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Link options:
#   - --as-needed: a library named on the link line but not used is not loaded (Debian's
#     gcc does this by default except under the sanitizers, whose run-time must stay;
#     clang does not);
#   - -O1: the linker's own optimisations (smaller symbol hash tables);
#   - -z pack-relative-relocs: relative relocations (vtables, typeinfo, the IDL stubs'
#     tables) as a compact bitmap instead of 24-byte entries, which the loader reads at
#     every start; only where the linker supports it (not for 32-bit ARM in binutils 2.40,
#     whose linker warns and ignores it) and the C library loads it.
include(CheckCXXSourceCompiles)

set(_link_flags -Wl,-O1)
if(NOT SANITIZE)
  list(APPEND _link_flags -Wl,--as-needed)
endif()

set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([=[
  int value;
  int* pointer = &value;
  int main() { return *pointer; }
]=] LINKER_PACKS_RELATIVE_RELOCS FAIL_REGEX "ignored" "unknown" "unrecognized")
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)
if(LINKER_PACKS_RELATIVE_RELOCS)
  list(APPEND _link_flags -Wl,-z,pack-relative-relocs)
endif()

add_link_options(${_link_flags})

# The project's shared libraries call their own functions directly rather than through
# the global symbol lookup: the loader resolves fewer symbols by name at start-up (the IDL
# stubs' vtables name thousands of them), and with packed relocations those entries take
# a bit each. Data (vtables, typeinfo, statics) keeps default binding, so a program that
# refers to a library's objects still shares one copy with it.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,-Bsymbolic-functions>)
