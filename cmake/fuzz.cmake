# The fuzz build (scripts/fuzz.sh configures it with clang and VELTO_FUZZ).
# libFuzzer steers by coverage, so every library is instrumented, not only
# the fuzz targets; the sanitizers turn a silent fault into a crash.
# Without VELTO_FUZZ nothing here changes the build.
if(NOT VELTO_FUZZ)
  return()
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, std::size_t) { return 0; }"
  VELTO_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT VELTO_HAVE_LIBFUZZER)
  message(FATAL_ERROR "VELTO_FUZZ needs clang with libFuzzer (Debian: clang, libfuzzer-14-dev)")
endif()

set(VELTO_SANITIZE ON)
add_compile_options(-fsanitize=fuzzer-no-link)

# velto_fuzz_target(<name> DEPS <libraries>...)
#   <name>_fuzz from <name>_fuzz.cpp, with its seeds in corpus/<name>/ and,
#   when there is one, the dictionary <name>.dict beside it.
function(velto_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name}_fuzz ${name}_fuzz.cpp)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELTO_FUZZ_TARGETS ${name}_fuzz)
endfunction()
