# --- the tools that make a build faster, used when the machine has them.
# The presets cannot test for a program, and a launcher or linker named there
# that is not installed breaks the build (macOS runners, machines without
# ccache), so the test is made here, once per build tree.

# ccache, unless a compiler launcher was chosen. The presets set the
# sloppiness it needs to cache the files that use a precompiled header.
find_program(QUORVEL_CCACHE ccache)
mark_as_advanced(QUORVEL_CCACHE)
if(QUORVEL_CCACHE)
  foreach(language C CXX)
    if(NOT CMAKE_${language}_COMPILER_LAUNCHER)
      set(CMAKE_${language}_COMPILER_LAUNCHER ${QUORVEL_CCACHE})
    endif()
  endforeach()
endif()

# lld, where the compiler can use it (Debian's lld package). Every tree links
# a dozen large test executables, the sanitizer trees' largest of all: GNU ld
# takes about three times lld's processor time for each.
# -DQUORVEL_LLD=OFF keeps the toolchain's default linker.
option(QUORVEL_LLD "Link with lld when the compiler supports -fuse-ld=lld" ON)
if(QUORVEL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUORVEL_HAVE_LLD)
  if(QUORVEL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
