# libFuzzer targets (clang only), built when VELTOPID_BUILD_FUZZERS is on; scripts/fuzz builds the
# aggregate target veltopid_fuzzers and runs every executable it leaves in <build>/fuzzers/.
option(VELTOPID_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

if(VELTOPID_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELTOPID_BUILD_FUZZERS needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_custom_target(veltopid_fuzzers)
  set(VELTOPID_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer -g)
  set(VELTOPID_FUZZ_OUTPUT ${CMAKE_BINARY_DIR}/fuzzers)
endif()

# veltopid_fuzz_library(NAME SOURCES...): a static library instrumented for the fuzzers.
function(veltopid_fuzz_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PUBLIC ${VELTOPID_FUZZ_FLAGS})
  target_link_options(${name} PUBLIC -fsanitize=address,undefined)
endfunction()

# veltopid_add_fuzzer(NAME SOURCES... [LIBRARIES libs...]): one fuzz executable named NAME (fuzz_*), its
# seed corpus in NAME_corpus/ next to its first source.
function(veltopid_add_fuzzer name)
  cmake_parse_arguments(FUZZ "" "" "LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VELTOPID_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELTOPID_FUZZ_OUTPUT})
  add_dependencies(veltopid_fuzzers ${name})
endfunction()
