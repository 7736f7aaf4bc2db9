# Debian's hardening flags for every build, the same as dpkg-buildflags gives a package built
# with hardening=+all: position-independent executables, the strong stack protector, checked
# string and memory functions (_FORTIFY_SOURCE=2), format-string warnings as errors, and a
# read-only relocation table resolved at start (RELRO, BIND_NOW).
# A package build passes the same flags through CXXFLAGS and LDFLAGS; repeating them is harmless.
option(RECORDER_HARDENING "Build with Debian's hardening flags" ON)
if(NOT RECORDER_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

# glibc's checked functions need the optimiser, and warn without it, so a Debug build goes
# without. A level given by the caller (a package build's CPPFLAGS, say) is left as it is.
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
