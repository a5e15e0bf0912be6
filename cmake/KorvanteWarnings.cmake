# One interface target carries the warning set (and the sanitizers) for every target.
add_library(korvante_warnings INTERFACE)
target_compile_options(korvante_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
if(KORVANTE_WERROR)
  target_compile_options(korvante_warnings INTERFACE -Werror)
endif()

if(KORVANTE_SANITIZE AND KORVANTE_SANITIZE_THREAD)
  # The two runtimes each want the whole address space to themselves.
  message(FATAL_ERROR "KORVANTE_SANITIZE and KORVANTE_SANITIZE_THREAD cannot be combined")
endif()
if(KORVANTE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORVANTE_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KORVANTE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANTE_FUZZ needs clang for libFuzzer (cmake --preset fuzz)")
  endif()
  # Coverage feedback has to come from the libraries under test, not only from the fuzz
  # programs; only those link libFuzzer's main (tests/fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
